# `cpack` in the build folder: a Debian package on Linux, a zip of the install tree elsewhere.
set(CPACK_PACKAGE_NAME sonabrik)
set(CPACK_PACKAGE_VENDOR "the Sonabrik developers")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "Sonabrik developers <sonabrik@example.org>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record audio clips into ISD1700-series voice chips")
# Lines as the Debian control file shows them: cpack only indents them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Sonabrik fills an ISD1700-series voice record/playback chip (ISD1730 to"
  "ISD17240) with a sequence of audio clips, played through the sound output into"
  "the chip's analogue input while a microcontroller board on a serial port starts"
  "and stops the recording. It gives the table of Start and End row addresses"
  "that the gadget's own firmware needs to play the clips back."
  "."
  "sonabrik-mcu-sim plays the microcontroller board on a pseudo-terminal, to try"
  "the program without the hardware. The board's firmware, for an Arduino Uno or"
  "Nano, comes ready to flash with avrdude, and sonabrik-board-sim runs it on a"
  "simulated ATmega328P wired to a model of the chip.")
# The binaries are built with debug information for the tests; the package does without.
set(CPACK_STRIP_FILES ON)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the programs link, with the versions their symbols need, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  # Every Debian package carries its copyright and a compressed changelog.
  find_program(SONABRIK_GZIP gzip REQUIRED)
  string(TIMESTAMP SONABRIK_PACKAGE_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)  # stable within a day
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${SONABRIK_GZIP} -9nf -k ${PROJECT_BINARY_DIR}/packaging/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(sonabrik_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
else()
  set(CPACK_GENERATOR ZIP)
endif()

include(CPack)
