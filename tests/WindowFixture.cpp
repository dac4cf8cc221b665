#include "WindowFixture.h"

#include "FakeAudioOutput.h"

#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOutput.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTest>
#include <QTreeWidget>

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

namespace {

std::unique_ptr<sonabrik::AudioOutput> MakeOutput(WindowFixture::Sound sound, FakeAudioOutput** fake) {
  switch (sound) {
    case WindowFixture::Sound::None:
      return nullptr;
    case WindowFixture::Sound::Real:
      return sonabrik::CreateDefaultAudioOutput();
    case WindowFixture::Sound::Fake: {
      auto output = std::make_unique<FakeAudioOutput>();
      *fake = output.get();
      return output;
    }
  }
  return nullptr;
}

}  // namespace

WindowFixture::WindowFixture(Sound sound)
    : audio_(std::make_unique<sonabrik::AudioEngine>(MakeOutput(sound, &fake_))),
      window_(std::make_unique<Tfrm_Main>(*audio_)) {
  if (!fake_) return;
  // 512 frames at 44.1 kHz every 11.6 ms, as a device asks for them.
  puller_ = std::thread([this] {
    constexpr auto kPeriod = std::chrono::microseconds(512 * 1000000LL / 44100);
    for (auto next = std::chrono::steady_clock::now(); pulling_; next += kPeriod) {
      fake_->Render(512);
      std::this_thread::sleep_until(next);
    }
  });
}

WindowFixture::~WindowFixture() {
  if (window_) window_->close();
  window_.reset();
  pulling_ = false;
  if (puller_.joinable()) puller_.join();
  audio_.reset();
}

bool WindowFixture::PickPort(const QString& port) {
  window_->lstvw_Files->setFocus();
  QTest::mouseClick(window_->cmbbx_Ports, Qt::LeftButton);
  QAbstractItemView* view = window_->cmbbx_Ports->view();
  if (!QTest::qWaitFor([view] { return view->isVisible(); })) return false;
  const int index = static_cast<int>(Entries(*window_->cmbbx_Ports).indexOf(port));
  if (index < 0) {
    QTest::keyClick(view, Qt::Key_Escape);
    return false;
  }
  view->setCurrentIndex(view->model()->index(index, 0));
  QTest::keyClick(view, Qt::Key_Return);
  return QTest::qWaitFor([view] { return !view->isVisible(); });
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
