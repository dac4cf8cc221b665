#include "audio/PortAudioLibrary.h"

#include <QByteArray>
#include <QtGlobal>

#ifdef SONABRIK_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#ifdef SONABRIK_HAVE_JACK
#include <jack/jack.h>
#endif

namespace sonabrik {
namespace {

#ifdef SONABRIK_HAVE_ALSA
void IgnoreAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif
#ifdef SONABRIK_HAVE_JACK
void IgnoreJack(const char*) {}
#endif

}  // namespace

std::mutex& PortAudioLock() {
  static std::mutex lock;
  return lock;
}

// A hundred lines on a machine without a sound server; what matters to the user is whether a device
// opened, and the program says that itself.
void QuietAudioLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef SONABRIK_HAVE_ALSA
    snd_lib_error_set_handler(&IgnoreAlsa);
#endif
#ifdef SONABRIK_HAVE_JACK
    jack_set_error_function(&IgnoreJack);
    jack_set_info_function(&IgnoreJack);
#endif
    // Set here, on the thread that makes the device, not where the device is later probed: setenv
    // beside a running thread is a race.
    if (!qEnvironmentVariableIsSet("JACK_NO_START_SERVER")) qputenv("JACK_NO_START_SERVER", QByteArray("1"));
  });
}

}  // namespace sonabrik
