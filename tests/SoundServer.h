#pragma once

#include <QByteArray>
#include <QtGlobal>

// The headless sound server that scripts/sound-server starts for the tests that listen to the output.
namespace fixtures {

// scripts/sound-server names its sink in the environment when it has started.
inline bool SoundServerRunning() {
  return !qEnvironmentVariableIsEmpty("SONABRIK_TEST_SINK");
}

inline bool InCi() {
  const QByteArray ci = qgetenv("CI");
  return !ci.isEmpty() && ci != "false" && ci != "0";
}

}  // namespace fixtures

// Ends a test that cannot run without the sound server: skipped on a developer's machine, failed in CI,
// where a missing server would otherwise pass unnoticed.
#define SONABRIK_REQUIRE_SOUND_SERVER(available)                                               \
  do {                                                                                         \
    if (!(available)) {                                                                        \
      if (fixtures::InCi()) QFAIL("no sound server in CI: source scripts/sound-server start"); \
      QSKIP("no sound server: source scripts/sound-server start");                             \
    }                                                                                          \
  } while (false)
