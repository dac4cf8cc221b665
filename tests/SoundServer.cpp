#include "SoundServer.h"

#include "ChildProcess.h"

#include <QFile>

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
  ChildProcess::Options options;
  options.environment = {{"SONABRIK_PULSE_DIR", QFile::encodeName(dir_.filePath(QStringLiteral("pulse")))}};
  return RunProgram(QStringLiteral("bash"),
                    {qEnvironmentVariable("SONABRIK_SOURCE_DIR") + "/scripts/sound-server", verb}, 30000,
                    options);
}

}  // namespace fixtures
