#pragma once

#include "app/MessageBox.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class FakeAudioOutput;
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
  // Fake: an output pulled like a device in real time by a thread of the fixture, which a test can make
  // fail; clips play and end without a sound server.
  enum class Sound { None, Real, Fake };

  explicit WindowFixture(Sound sound = Sound::None);
  ~WindowFixture();
  WindowFixture(const WindowFixture&) = delete;
  WindowFixture& operator=(const WindowFixture&) = delete;

  Tfrm_Main& window() { return *window_; }
  sonabrik::AudioEngine& audio() { return *audio_; }
  FakeAudioOutput* fakeOutput() { return fake_; }

  // Destroys the window without closing it first, as when the program ends some other way.
  void DestroyWindow() { window_.reset(); }

  // Shows the window and waits until it is on screen and active; false when it never got there.
  [[nodiscard]] bool Show();

  // In place of the real box: every message lands in `messages` and the handler goes straight on.
  void RecordMessages();
  QList<Box> messages;

  // Picks `port` in the port list as the user does: a click opens it, the keyboard chooses. False when
  // the list does not show it.
  [[nodiscard]] bool PickPort(const QString& port);

 private:
  FakeAudioOutput* fake_ = nullptr;  // owned by audio_; set while audio_ is made, so declared first
  std::unique_ptr<sonabrik::AudioEngine> audio_;
  std::unique_ptr<Tfrm_Main> window_;
  std::atomic<bool> pulling_{true};
  std::thread puller_;
};

}  // namespace fixtures
