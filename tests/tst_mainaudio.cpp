// The window's side of the audio engine, as the preview shows it: the end-of-stream hand-over to the UI
// thread, ends that come after their stream was stopped or replaced (however that came about), closing,
// and the output that feeds the chip, picked in the volume slider's menu.
#include "AudioFixtures.h"
#include "McuSim.h"
#include "SoundServer.h"
#include "WindowFixture.h"
#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "device/Messages.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <sndfile.h>

#include <memory>

using namespace sonabrik;

class TestMainAudio : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void endOfStreamReachesUiThreadOnce();
  void staleEndIsDropped_data();
  void staleEndIsDropped();
  void closingStopsPlaybackAndReleasesOutput();
  void outputPickedFromVolumeMenu();
  void keptOutputGone();

 private:
  QString Clip(const QString& name, double seconds);
  // Previews `row` as the user does: the row selected, then Play.
  void Preview(int row);
  // Opens the volume slider's context menu as the menu key does; null when none appeared.
  QMenu* OpenOutputMenu();

  QTemporaryDir dir_;
  std::unique_ptr<fixtures::WindowFixture> fx_;
  Tfrm_Main* window_ = nullptr;
  AudioEngine* audio_ = nullptr;
};

// An ALSA device for the sound server's second sink, as a user makes one for the output wired to the chip:
// PortAudio lists it by this name. Read from the home folder the first time ALSA starts in this process.
constexpr char kChipOutput[] = "sonabrik_chip_out";

void TestMainAudio::initTestCase() {
  QVERIFY(dir_.isValid());
  QFile asoundrc(dir_.filePath(QStringLiteral(".asoundrc")));
  QVERIFY(asoundrc.open(QIODevice::WriteOnly));
  asoundrc.write(QStringLiteral("pcm.%1 { type pulse; device \"%2\" }\n")
                     .arg(QLatin1String(kChipOutput), qEnvironmentVariable("SONABRIK_TEST_CHIP_SINK"))
                     .toUtf8());
  asoundrc.close();
  qputenv("HOME", QFile::encodeName(dir_.path()));
}

void TestMainAudio::init() {
  fx_ = std::make_unique<fixtures::WindowFixture>(fixtures::WindowFixture::Sound::Real);
  window_ = &fx_->window();
  audio_ = &fx_->audio();
  // The tests run beside a headless sound server; without it they would prove nothing.
  SONABRIK_REQUIRE_SOUND_SERVER(fixtures::SoundServerRunning());
  QVERIFY(audio_->IsOutputOpen());
}

void TestMainAudio::cleanup() {
  fx_.reset();
}

QString TestMainAudio::Clip(const QString& name, double seconds) {
  const QString path = dir_.filePath(name);
  const auto frames = static_cast<std::int64_t>(seconds * 44100);
  const bool written =
      fixtures::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, frames,
                           [](std::int64_t f, int) { return fixtures::Square(f, 44100, 440, 0.3f); });
  return written ? path : QString();
}

void TestMainAudio::Preview(int row) {
  SelectRow(*window_->lstvw_Files, row);
  window_->btbtn_Play->click();
}

QMenu* TestMainAudio::OpenOutputMenu() {
  QSlider& slider = *window_->trkbr_Volume;
  QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(4, 4), slider.mapToGlobal(QPoint(4, 4)));
  QApplication::sendEvent(&slider, &event);
  if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; })) return nullptr;
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

void TestMainAudio::endOfStreamReachesUiThreadOnce() {
  Tfrm_Main& w = *window_;
  w.OpenFiles({Clip(QStringLiteral("short.wav"), 0.2), Clip(QStringLiteral("long.wav"), 2.0)});
  QCOMPARE(RowCount(*w.lstvw_Files), 2);

  Preview(0);
  QVERIFY(w.Playing());
  const StreamHandle first = w.CurrentStream();
  // The end is taken up where the list can be touched: the preview moves on to the next row.
  QTRY_COMPARE_WITH_TIMEOUT(w.PreviewedRow(), 1, 5000);
  QCOMPARE(SelectedRow(*w.lstvw_Files), 1);
  QVERIFY(!audio_->Exists(first));
  QVERIFY(w.Playing());
  QTest::qWait(300);  // one-time: a second end would have moved it past the last row
  QCOMPARE(w.PreviewedRow(), 1);
  QVERIFY(w.Playing());
}

void TestMainAudio::staleEndIsDropped_data() {
  QTest::addColumn<QString>("change");
  QTest::newRow("stream stopped and freed") << "stop";
  QTest::newRow("stream replaced") << "replace";
  QTest::newRow("replaced by another row") << "other row";
  QTest::newRow("stopped by a download's start") << "download";
}

void TestMainAudio::staleEndIsDropped() {
  QFETCH(QString, change);
  Tfrm_Main& w = *window_;
  McuSim board;
  if (change == "download") {
    fx_->RecordMessages();
    QVERIFY(board.Start(McuSim::kAnnounces, McuSim::LinkPath()));
    QVERIFY(fx_->PickPort(board.Link()));
    QTRY_COMPARE(w.windowTitle(), QStringLiteral("Sonabrik"));  // the board has announced itself
    QTest::mouseClick(w.btbtn_Detect, Qt::LeftButton);
    QTRY_VERIFY(w.DetectedChip().has_value());
  }
  w.OpenFiles({Clip(QStringLiteral("short.wav"), 0.2), Clip(QStringLiteral("long.wav"), 2.0)});
  Preview(0);
  QVERIFY(w.Playing());
  const StreamHandle first = w.CurrentStream();

  // The engine's thread hands the end over while the UI thread is busy; the UI thread changes the
  // stream before it takes the end up.
  QThread::msleep(800);
  QVERIFY(!w.Playing());
  int row = -1;  // where the preview is once the stream has changed
  if (change == "stop") {
    QVERIFY(w.close());
  } else if (change == "download") {
    w.btbtn_Start->click();
  } else {
    row = change == "other row" ? 1 : 0;
    Preview(row);  // on a stream of its own
    QVERIFY(w.CurrentStream() != first);
    QVERIFY(w.Playing());
  }
  QTest::qWait(50);
  // Taken up, the old end would have moved the preview on a row, and played that.
  QCOMPARE(w.PreviewedRow(), row);
  if (change != "download") QCOMPARE(w.Playing(), row >= 0);
}

void TestMainAudio::closingStopsPlaybackAndReleasesOutput() {
  Tfrm_Main& w = *window_;
  w.OpenFiles({Clip(QStringLiteral("playing.wav"), 3.0), Clip(QStringLiteral("next.wav"), 3.0)});
  Preview(0);
  QVERIFY(w.Playing());
  const StreamHandle stream = w.CurrentStream();

  QVERIFY(w.close());
  QVERIFY(!w.Playing());
  QVERIFY(!audio_->Exists(stream));
  QVERIFY(!audio_->IsOutputOpen());
  QCOMPARE(w.PreviewedRow(), -1);
  QTest::qWait(100);
  QCOMPARE(w.PreviewedRow(), -1);  // no end came to move it on
}

// The menu lists the system's default, checked at first, and every output; the clip then plays on the one
// picked, whose sink hears it whole while the default's hears nothing, and the pick is kept for the next run.
void TestMainAudio::outputPickedFromVolumeMenu() {
  Tfrm_Main& w = *window_;
  const QString clip = Clip(QStringLiteral("to-the-chip.wav"), 0.4);
  w.OpenFiles({clip});
  QMenu* menu = OpenOutputMenu();
  QVERIFY(menu);
  QStringList entries;
  QAction* chip = nullptr;
  for (QAction* action : menu->actions()) {
    if (!action->isCheckable()) continue;
    entries << action->text() + (action->isChecked() ? QStringLiteral(" (checked)") : QString());
    if (action->text() == QLatin1String(kChipOutput)) chip = action;
  }
  QCOMPARE(entries.front(), QStringLiteral("System default (checked)"));
  QVERIFY2(chip, qPrintable(entries.join(QStringLiteral(", "))));
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chip).center());
  QTRY_VERIFY(!QApplication::activePopupWidget());
  QCOMPARE(audio_->OutputDevice(), QLatin1String(kChipOutput));

  fixtures::MonitorCapture atChip, atDefault;
  QVERIFY(atChip.Start(qEnvironmentVariable("SONABRIK_TEST_CHIP_SINK") + ".monitor"));
  QVERIFY(atDefault.Start(qEnvironmentVariable("SONABRIK_TEST_SINK") + ".monitor"));
  const std::int64_t from = atChip.FramesRecorded();
  Preview(0);
  QVERIFY(w.Playing());
  QTRY_VERIFY_WITH_TIMEOUT(!w.Playing(), 5000);
  QVERIFY(atChip.WaitUntilRecorded(fixtures::Clock::now() + std::chrono::milliseconds(100),
                                   std::chrono::seconds(3)));
  QCOMPARE(atChip.FindSound(from, 1000).frames(), std::int64_t{17640});
  QVERIFY(!atDefault.FindSound(0, 1000).found());

  QSettings kept(dir_.filePath(QStringLiteral("kept.conf")), QSettings::IniFormat);
  w.KeepSettings(kept);
  fx_.reset();
  fx_ = std::make_unique<fixtures::WindowFixture>(fixtures::WindowFixture::Sound::Real);
  fx_->window().RestoreSettings(kept);
  QCOMPARE(fx_->audio().OutputDevice(), QLatin1String(kChipOutput));
}

// An output kept from an earlier run that is not there now: the system's default plays, and one box says
// why, however often the output opens again.
void TestMainAudio::keptOutputGone() {
  fx_->RecordMessages();
  Tfrm_Main& w = *window_;
  w.OpenFiles({Clip(QStringLiteral("anyway.wav"), 0.2)});
  QSettings kept(dir_.filePath(QStringLiteral("gone.conf")), QSettings::IniFormat);
  kept.setValue(QStringLiteral("output"), QStringLiteral("USB dongle, unplugged"));
  w.RestoreSettings(kept);
  const QList<fixtures::Box> warned = {{QStringLiteral("Warning"),
                                        msg::OutputMissing(QStringLiteral("USB dongle, unplugged")),
                                        MessageKind::Warning}};
  QTRY_COMPARE(fx_->messages, warned);
  for (int i = 0; i < 2; ++i) {
    Preview(0);
    QVERIFY(w.Playing());
    QTRY_VERIFY_WITH_TIMEOUT(!w.Playing(), 5000);
    audio_->CloseOutput();
    QVERIFY(audio_->OpenOutput());
  }
  QCOMPARE(fx_->messages, warned);
  // Still the user's pick, should the device come back.
  QCOMPARE(audio_->OutputDevice(), QStringLiteral("USB dongle, unplugged"));
}

QTEST_MAIN(TestMainAudio)
#include "tst_mainaudio.moc"
