// The main window as the user first sees it: places, sizes, hints, tab order, resizing, start-up state.
#include "WindowFixture.h"
#include "app/Unit1.h"
#include "audio/AudioEngine.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace sonabrik;

class TestMainWindow : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void windowSettings();
  void controls_data();
  void controls();
  void tabVisitsControlsInOrder();
  void resizeKeepsAnchors_data();
  void resizeKeepsAnchors();
  void startUpState();
  void listSettings();
  void openFileDialogSettings();
  void filesDroppedBesideTheListAreIgnored();

 private:
  std::unique_ptr<fixtures::WindowFixture> fx_;
  Tfrm_Main* window_ = nullptr;
  AudioEngine* audio_ = nullptr;
};

void TestMainWindow::init() {
  fx_ = std::make_unique<fixtures::WindowFixture>();
  window_ = &fx_->window();
  audio_ = &fx_->audio();
  QVERIFY(fx_->Show());
}

void TestMainWindow::cleanup() {
  fx_.reset();
}

void TestMainWindow::windowSettings() {
  Tfrm_Main& w = *window_;
  QCOMPARE(w.windowTitle(), QStringLiteral("Sonabrik"));
  QCOMPARE(w.size(), QSize(750, 300));
  QCOMPARE(w.minimumSize(), QSize(750, 300));
  QVERIFY(w.isWindow());
  QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
  QCOMPARE(w.palette().color(QPalette::Window), QColor(192, 192, 192));
  QCOMPARE(w.font().family(), QStringLiteral("Arial"));
  QCOMPARE(w.font().pixelSize(), 13);
  QVERIFY(w.toolTip().isEmpty());
  QVERIFY(!w.windowIcon().isNull());

  // The window cannot be made smaller than its start size.
  w.resize(500, 200);
  QCOMPARE(w.size(), QSize(750, 300));
}

void TestMainWindow::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("className");
  QTest::addColumn<QRect>("rect");
  QTest::addColumn<QString>("hint");

  auto row = [](const char* name, const char* cls, QRect rect, const char* hint) {
    QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls) << rect
                        << QString::fromLatin1(hint);
  };
  row("btbtn_Add", "QPushButton", {8, 8, 40, 40}, "Add files to list...");
  row("btbtn_Del", "QPushButton", {56, 8, 40, 40}, "Remove checked files from list");
  row("btbtn_Play", "QPushButton", {104, 8, 40, 40}, "Play/Stop");
  row("trkbr_Volume", "QSlider", {152, 16, 88, 25}, "Volume");
  row("btbtn_About", "QPushButton", {702, 8, 40, 40}, "About");
  row("lstvw_Files", "QTreeWidget", {8, 56, 734, 184}, "");
  row("cmbbx_Ports", "QComboBox", {8, 256, 88, 24}, "Select port");
  row("btbtn_Detect", "QPushButton", {104, 248, 40, 40}, "Detect ISD1700");
  row("sttxt_Model", "QLabel", {152, 256, 88, 24}, "ISD1700 model");
  row("sttxt_Dur", "QLabel", {366, 256, 88, 24}, "Total duration / ISD1700 capacity");
  row("btbtn_Start", "QPushButton", {462, 248, 40, 40}, "Start download");
  row("prgbr_Progress", "QProgressBar", {510, 256, 88, 24}, "");
  row("btbtn_Stop", "QPushButton", {606, 248, 40, 40}, "Stop download");
  row("btbtn_CopyRows", "QPushButton", {654, 248, 40, 40}, "Copy addresses row by row to clipboard");
  row("btbtn_CopyCols", "QPushButton", {702, 248, 40, 40}, "Copy addresses column by column to clipboard");
  row("btbtn_Verify", "QPushButton", {248, 8, 40, 40},
      "Verify: the chip plays its tracks back to compare them with their files");
}

void TestMainWindow::controls() {
  QFETCH(QString, name);
  QFETCH(QString, className);
  QFETCH(QRect, rect);
  QFETCH(QString, hint);

  auto* control = window_->findChild<QWidget*>(name);
  QVERIFY2(control, qPrintable(name));
  QVERIFY2(control->inherits(qPrintable(className)), control->metaObject()->className());
  QCOMPARE(control->geometry(), rect);
  QCOMPARE(control->toolTip(), hint);
  QVERIFY(control->isVisible());

  if (auto* button = qobject_cast<QPushButton*>(control)) {
    QVERIFY(button->text().isEmpty());
    QCOMPARE(button->iconSize(), QSize(24, 24));
    QVERIFY(!button->icon().isNull());
  }
}

void TestMainWindow::tabVisitsControlsInOrder() {
  const QStringList order = {"lstvw_Files", "btbtn_Detect",   "btbtn_Start",    "cmbbx_Ports", "btbtn_Stop",
                             "btbtn_About", "btbtn_CopyRows", "btbtn_CopyCols", "btbtn_Add",   "btbtn_Del",
                             "btbtn_Play",  "trkbr_Volume",   "btbtn_Verify"};
  window_->activateWindow();
  window_->lstvw_Files->setFocus(Qt::OtherFocusReason);
  QTRY_COMPARE(QApplication::focusWidget(), window_->lstvw_Files);
  for (int i = 1; i <= order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    const QString expected = order[i % order.size()];
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), expected);
  }
  // Nothing outside the thirteen is reachable: the texts and the bar take no focus.
  for (QWidget* w : {static_cast<QWidget*>(window_->sttxt_Model), static_cast<QWidget*>(window_->sttxt_Dur),
                     static_cast<QWidget*>(window_->prgbr_Progress)})
    QCOMPARE(w->focusPolicy(), Qt::NoFocus);
}

void TestMainWindow::resizeKeepsAnchors_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("rect");
  // At 900 x 400, that is 150 wider and 100 higher than the design size.
  QTest::newRow("list grows") << "lstvw_Files" << QRect(8, 56, 884, 284);
  QTest::newRow("add stays") << "btbtn_Add" << QRect(8, 8, 40, 40);
  QTest::newRow("slider stays") << "trkbr_Volume" << QRect(152, 16, 88, 25);
  QTest::newRow("about follows right") << "btbtn_About" << QRect(852, 8, 40, 40);
  QTest::newRow("ports follow bottom") << "cmbbx_Ports" << QRect(8, 356, 88, 24);
  QTest::newRow("detect follows bottom") << "btbtn_Detect" << QRect(104, 348, 40, 40);
  QTest::newRow("model follows bottom") << "sttxt_Model" << QRect(152, 356, 88, 24);
  QTest::newRow("total follows bottom right") << "sttxt_Dur" << QRect(516, 356, 88, 24);
  QTest::newRow("start follows bottom right") << "btbtn_Start" << QRect(612, 348, 40, 40);
  QTest::newRow("bar follows bottom right") << "prgbr_Progress" << QRect(660, 356, 88, 24);
  QTest::newRow("copy cols follows bottom right") << "btbtn_CopyCols" << QRect(852, 348, 40, 40);
}

void TestMainWindow::resizeKeepsAnchors() {
  QFETCH(QString, name);
  QFETCH(QRect, rect);
  window_->resize(900, 400);
  QTRY_COMPARE(window_->size(), QSize(900, 400));
  QCOMPARE(window_->findChild<QWidget*>(name)->geometry(), rect);
}

void TestMainWindow::startUpState() {
  Tfrm_Main& w = *window_;
  QCOMPARE(w.CurrentStream(), StreamHandle(0));
  QVERIFY(!w.DetectedChip());
  QVERIFY(!w.Playing());
  QCOMPARE(w.PreviewedRow(), -1);

  QCOMPARE(w.sttxt_Model->text(), QStringLiteral("UNKNOWN"));
  QCOMPARE(w.sttxt_Dur->text(), QStringLiteral("- / -"));
  QCOMPARE(w.sttxt_Dur->palette().color(QPalette::WindowText), QColor(0, 0, 0));
  QCOMPARE(w.cmbbx_Ports->count(), 0);
  QVERIFY(!w.cmbbx_Ports->isEditable());
  QCOMPARE(w.lstvw_Files->topLevelItemCount(), 0);
  QCOMPARE(w.prgbr_Progress->value(), 0);
  QVERIFY(!w.prgbr_Progress->isTextVisible());
  QCOMPARE(w.trkbr_Volume->minimum(), 0);
  QCOMPARE(w.trkbr_Volume->maximum(), 100);
  QCOMPARE(w.trkbr_Volume->value(), 50);
  QCOMPARE(w.trkbr_Volume->tickPosition(), QSlider::NoTicks);
  QCOMPARE(audio_->MasterVolume(), 1.0f);  // the slider's 50 is not applied at start-up
  QVERIFY(!w.ProgressTimer().isActive());
  QCOMPARE(w.ProgressTimer().interval(), 500);
}

void TestMainWindow::listSettings() {
  QTreeWidget& list = *window_->lstvw_Files;
  // Path gives up the room the Check column takes.
  const QStringList captions = {"Track", "Duration", "Path", "Start", "End", "Check"};
  const int widths[] = {200, 80, 230, 75, 75, 70};
  QCOMPARE(list.columnCount(), 6);
  for (int i = 0; i < 6; ++i) {
    QCOMPARE(list.headerItem()->text(i), captions[i]);
    QCOMPARE(list.columnWidth(i), widths[i]);
  }
  QVERIFY(!list.rootIsDecorated());
  QCOMPARE(list.selectionMode(), QAbstractItemView::SingleSelection);
  QCOMPARE(list.selectionBehavior(), QAbstractItemView::SelectRows);
  QCOMPARE(list.editTriggers(), QAbstractItemView::NoEditTriggers);
  QVERIFY(!list.isSortingEnabled());
  QCOMPARE(list.dragDropMode(), QAbstractItemView::NoDragDrop);
  const QPalette pal = list.palette();
  QCOMPARE(pal.color(QPalette::Inactive, QPalette::Highlight),
           pal.color(QPalette::Active, QPalette::Highlight));
}

void TestMainWindow::openFileDialogSettings() {
  QFileDialog& dialog = fx_->FileDialog();
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Открыть файл"));
  QCOMPARE(dialog.nameFilters(), QStringList{QStringLiteral("All files (*)")});
  QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFiles);
  QCOMPARE(dialog.viewMode(), QFileDialog::Detail);
  QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
  QVERIFY(dialog.isSizeGripEnabled());
}

void TestMainWindow::filesDroppedBesideTheListAreIgnored() {
  // The track list takes files (tst_tracklist); the rest of the window does not.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/bell.wav"))});
  for (QWidget* target : {static_cast<QWidget*>(window_), static_cast<QWidget*>(window_->btbtn_Add)}) {
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
  }
  QTest::qWait(50);
  QCOMPARE(window_->lstvw_Files->topLevelItemCount(), 0);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
