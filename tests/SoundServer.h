#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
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

// A sound server of a test's own, started by scripts/sound-server in a folder of its own: a test that
// stops it disturbs no other test's. Start also points this process's sound clients at it.
class PrivateSoundServer {
 public:
  PrivateSoundServer() = default;
  ~PrivateSoundServer() { Stop(); }
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  // Starts it, or finds it running; false when it does not come up.
  bool Start();
  bool Stop();

 private:
  bool Run(const QString& verb);

  QTemporaryDir dir_;
  bool started_ = false;
};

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
