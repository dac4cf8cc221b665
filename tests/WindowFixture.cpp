#include "WindowFixture.h"

#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOutput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTest>

namespace fixtures {

using sonabrik::MessageKind;

char* toString(const Box& box) {
  static const char* const kinds[] = {"warning", "error", "information"};
  return QTest::toString(QStringLiteral("%1 / %2 / %3")
                             .arg(box.caption, box.text, QLatin1String(kinds[static_cast<int>(box.kind)])));
}

QStringList Entries(const QComboBox& combo) {
  QStringList entries;
  for (int i = 0; i < combo.count(); ++i) entries << combo.itemText(i);
  return entries;
}

BoxCloser::BoxCloser() {
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
  timer_.start();
}

void BoxCloser::Poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || box == current_) return;
  current_ = box;
  const MessageKind kind = box->icon() == QMessageBox::Critical  ? MessageKind::Error
                           : box->icon() == QMessageBox::Warning ? MessageKind::Warning
                                                                 : MessageKind::Information;
  boxes << Box{box->windowTitle(), box->text(), kind};
  if (whileOpen) whileOpen(*box);
  // A box without its OK button is a fault the test reports; it must not stay open meanwhile.
  if (QAbstractButton* ok = box->button(QMessageBox::Ok))
    ok->click();
  else
    box->reject();
}

WindowFixture::WindowFixture(Sound sound)
    : audio_(std::make_unique<sonabrik::AudioEngine>(
          sound == Sound::Real ? sonabrik::CreateDefaultAudioOutput() : nullptr)),
      window_(std::make_unique<Tfrm_Main>(*audio_)) {}

WindowFixture::~WindowFixture() {
  if (window_) window_->close();
  window_.reset();
  audio_.reset();
}

bool WindowFixture::Show() {
  window_->show();
  window_->activateWindow();
  return QTest::qWaitForWindowActive(window_.get());
}

void WindowFixture::RecordMessages() {
  window_->SetMessageBox([this](const QString& caption, const QString& text, MessageKind kind) {
    messages << Box{caption, text, kind};
  });
}

}  // namespace fixtures
