# What `cmake --install` puts where: the program, both simulators, the board's firmware, and what a
# desktop needs to offer them (entry, icon, metainfo, the project's file type, man pages); on Windows the
# icon resource and the Qt libraries.
include(GNUInstallDirs)

set(SONABRIK_PICTURES_URL "https://sonabrik.example.org/docs" CACHE STRING
  "Web address of the published docs/ folder, where the metainfo's screenshots are found")

# The tests know the simulators by their short names in the build tree; among the system's programs they
# carry ours.
set(man_pages sonabrik.1)
foreach(sim mcu-sim board-sim)
  if(TARGET ${sim})
    install(TARGETS ${sim} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(CODE "
      set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(RENAME \"\${bin}/${sim}\" \"\${bin}/sonabrik-${sim}\")
    ")
    list(APPEND man_pages sonabrik-${sim}.1)
  endif()
endforeach()

# The board's firmware as the firmware project made it: the .hex to flash, the .elf board-sim runs. Built
# apart with the AVR cross compiler, so taken only when it is there.
get_filename_component(firmware_dir "${SONABRIK_FIRMWARE_ELF}" DIRECTORY)
get_filename_component(firmware_name "${SONABRIK_FIRMWARE_ELF}" NAME_WE)
set(firmware_hex "${firmware_dir}/${firmware_name}.hex")
if(EXISTS "${SONABRIK_FIRMWARE_ELF}" AND EXISTS "${firmware_hex}")
  install(FILES "${SONABRIK_FIRMWARE_ELF}" "${firmware_hex}" DESTINATION ${SONABRIK_FIRMWARE_INSTALL_DIR})
  if(UNIX AND NOT APPLE)
    # An AVR program is data to this machine: lintian is told why it finds a foreign ELF file there.
    install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
      RENAME sonabrik)
  endif()
else()
  message(STATUS "No board firmware at ${SONABRIK_FIRMWARE_ELF}: it is not installed (build firmware/ first)")
endif()

if(UNIX AND NOT APPLE)
  find_program(SONABRIK_RSVG_CONVERT rsvg-convert REQUIRED)
  find_program(SONABRIK_GZIP gzip REQUIRED)
  set(icon_svg ${PROJECT_SOURCE_DIR}/resources/icons/sonabrik.svg)
  set(packaging_dir ${PROJECT_BINARY_DIR}/packaging)

  set(made_files)
  # Menus and launchers that cannot draw SVG take these.
  foreach(size 48 128)
    set(png ${packaging_dir}/icons/${size}x${size}/sonabrik.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_dir}/icons/${size}x${size}
      COMMAND ${SONABRIK_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${icon_svg}
      DEPENDS ${icon_svg}
      VERBATIM)
    list(APPEND made_files ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()

  # Man pages carry the version; Debian wants them compressed without a time stamp (-n).
  foreach(page ${man_pages})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${page} ${packaging_dir}/${page} @ONLY)
    add_custom_command(OUTPUT ${packaging_dir}/${page}.gz
      COMMAND ${SONABRIK_GZIP} -9nf -k ${packaging_dir}/${page}
      DEPENDS ${packaging_dir}/${page}
      VERBATIM)
    list(APPEND made_files ${packaging_dir}/${page}.gz)
    install(FILES ${packaging_dir}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  add_custom_target(sonabrik_desktop_files ALL DEPENDS ${made_files})

  configure_file(${PROJECT_SOURCE_DIR}/packaging/org.sonabrik.Sonabrik.metainfo.xml.in
    ${packaging_dir}/org.sonabrik.Sonabrik.metainfo.xml @ONLY)
  install(FILES ${packaging_dir}/org.sonabrik.Sonabrik.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
  install(FILES packaging/sonabrik.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  # The project's file type, named after the package as shared-mime-info's packages are.
  install(FILES packaging/sonabrik-mime.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/mime/packages
    RENAME sonabrik.xml)
  install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
endif()

if(WIN32)
  # The icon Explorer and the task bar show; the .rc names it by its full path, which rc and windres
  # both resolve.
  set(SONABRIK_ICO ${PROJECT_SOURCE_DIR}/packaging/windows/sonabrik.ico)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/sonabrik.rc.in ${PROJECT_BINARY_DIR}/sonabrik.rc @ONLY)
  target_sources(sonabrik PRIVATE ${PROJECT_BINARY_DIR}/sonabrik.rc)

  # An installed sonabrik.exe finds its Qt libraries and plugins beside it.
  if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
    qt_generate_deploy_app_script(TARGET sonabrik OUTPUT_SCRIPT deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
  else()
    qt_generate_deploy_app_script(TARGET sonabrik FILENAME_VARIABLE deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
  endif()
  install(SCRIPT ${deploy_script})
endif()
