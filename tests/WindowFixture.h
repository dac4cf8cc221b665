#pragma once

#include "app/MessageBox.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QComboBox;
class QMessageBox;
class Tfrm_Main;

namespace sonabrik {
class AudioEngine;
}

namespace fixtures {

// What a message box said.
struct Box {
  QString caption;
  QString text;
  sonabrik::MessageKind kind;
  bool operator==(const Box&) const = default;
};
// How QCOMPARE shows a box that differs.
char* toString(const Box& box);

// The entries a drop-down list shows, in order.
QStringList Entries(const QComboBox& combo);

// Closes every real message box as it appears, noting what it said; `whileOpen` runs first, under it.
class BoxCloser : public QObject {
 public:
  BoxCloser();
  std::function<void(QMessageBox& box)> whileOpen;
  QList<Box> boxes;

 private:
  void Poll();
  QTimer timer_;
  QPointer<QMessageBox> current_;
};

// The main window as the tests drive it, with its audio engine. Closed and gone with the fixture.
class WindowFixture {
 public:
  // Only a test that listens to what plays needs the real output; the others stay off the sound server.
  enum class Sound { None, Real };

  explicit WindowFixture(Sound sound = Sound::None);
  ~WindowFixture();
  WindowFixture(const WindowFixture&) = delete;
  WindowFixture& operator=(const WindowFixture&) = delete;

  Tfrm_Main& window() { return *window_; }
  sonabrik::AudioEngine& audio() { return *audio_; }

  // Destroys the window without closing it first, as when the program ends some other way.
  void DestroyWindow() { window_.reset(); }

  // Shows the window and waits until it is on screen and active; false when it never got there.
  [[nodiscard]] bool Show();

  // In place of the real box: every message lands in `messages` and the handler goes straight on.
  void RecordMessages();
  QList<Box> messages;

 private:
  std::unique_ptr<sonabrik::AudioEngine> audio_;
  std::unique_ptr<Tfrm_Main> window_;
};

}  // namespace fixtures
