#include "SoundServer.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace fixtures {

bool PrivateSoundServer::Start() {
  if (!dir_.isValid() || !Run(QStringLiteral("start"))) return false;
  started_ = true;
  const QString server = dir_.filePath(QStringLiteral("pulse"));
  qputenv("PULSE_RUNTIME_PATH", server.toLocal8Bit());
  qputenv("PULSE_STATE_PATH", (server + "/state").toLocal8Bit());
  qputenv("PULSE_SERVER", ("unix:" + server + "/native").toLocal8Bit());
  return true;
}

bool PrivateSoundServer::Stop() {
  if (!started_) return true;
  return Run(QStringLiteral("stop"));
}

bool PrivateSoundServer::Run(const QString& verb) {
  QProcess script;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("SONABRIK_PULSE_DIR"), dir_.filePath(QStringLiteral("pulse")));
  script.setProcessEnvironment(env);
  script.setProcessChannelMode(QProcess::ForwardedChannels);
  script.start(QStringLiteral("bash"),
               {qEnvironmentVariable("SONABRIK_SOURCE_DIR") + "/scripts/sound-server", verb});
  return script.waitForFinished(30000) && script.exitStatus() == QProcess::NormalExit &&
         script.exitCode() == 0;
}

}  // namespace fixtures
