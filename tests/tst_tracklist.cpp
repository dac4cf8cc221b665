// The track list in the real window: its rows, their texts whole above the grid lines, removing and moving
// them, adding files through the open dialog, from the command line and by a drop from a file manager, with
// their exact lengths, and copying the address table to the clipboard.
#include "AudioFixtures.h"
#include "McuSim.h"
#include "WindowFixture.h"
#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "device/Messages.h"
#include "tracks/CommandLine.h"
#include "tracks/NumberText.h"

#include <sndfile.h>

#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

using namespace sonabrik;

class TestTrackList : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void appendedRow();
  void rowsOutOfRangeReachNothing();
  void removeChecked_data();
  void removeChecked();
  void clearAddresses();
  void moveRow_data();
  void moveRow();
  void selection();
  void wholeTextShows_data();
  void wholeTextShows();

  void importThroughDialog();
  void cancelledDialogStillRefreshesSummary();
  void importKeepsExistingRows();
  void refusedFiles_data();
  void refusedFiles();
  void filesOnTheCommandLine();
  void dropFromFileManager_data();
  void dropFromFileManager();
  void dropsThatAddNothing_data();
  void dropsThatAddNothing();

  void copyButtons_data();
  void copyButtons();

 private:
  QString Wav(const QString& name, int rate, std::int64_t frames);
  // Rows named by their Track texts, with the given Duration texts and addresses "0x1<i>".."0x2<i>".
  void AddRows(const QStringList& tracks, const QStringList& durations = {});
  QStringList Tracks() const;
  // Runs `act` on the open-file dialog once it shows, while the test waits in its modal loop.
  void OnDialog(std::function<void(QFileDialog&)> act);
  // A model known to the window but not yet to the summary line, so a refresh shows.
  // A chip of 60 s on a simulated board, detected before rows are added, so that the summary shows
  // the rows only once something refreshes it.
  void DetectIsd1760();
  McuSim sim_;
  // Drags `data` from outside the program onto the list, offering `actions`, and drops it there, as a file
  // manager does; whether the list took the drag.
  bool DropOnList(const QMimeData& data, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction);

  QTemporaryDir dir_;
  std::unique_ptr<fixtures::WindowFixture> fx_;
  Tfrm_Main* window_ = nullptr;
};

void TestTrackList::initTestCase() {
  QVERIFY(dir_.isValid());
}

void TestTrackList::init() {
  fx_ = std::make_unique<fixtures::WindowFixture>();
  window_ = &fx_->window();
  fx_->RecordMessages();
  QVERIFY(fx_->Show());
}

void TestTrackList::cleanup() {
  fx_.reset();
}

QString TestTrackList::Wav(const QString& name, int rate, std::int64_t frames) {
  const QString path = dir_.filePath(name);
  const bool ok =
      fixtures::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 2, frames,
                           [rate](std::int64_t f, int) { return fixtures::Square(f, rate, 441.0, 0.5f); });
  return ok ? path : QString();
}

void TestTrackList::AddRows(const QStringList& tracks, const QStringList& durations) {
  QTreeWidget& list = *window_->lstvw_Files;
  for (qsizetype i = 0; i < tracks.size(); ++i) {
    const int row = RowCount(list);
    AppendRow(list, {.file = QStringLiteral("/sounds/") + tracks[i],
                     .hundredths = ParseHundredths(durations.value(i, QStringLiteral("1.00"))).value_or(0),
                     .start = 0x10 + row,
                     .end = 0x20 + row});
  }
}

QStringList TestTrackList::Tracks() const {
  QStringList tracks;
  for (int row = 0; row < RowCount(*window_->lstvw_Files); ++row)
    tracks << RowText(*window_->lstvw_Files, row, TrackColumn::Track);
  return tracks;
}

void TestTrackList::OnDialog(std::function<void(QFileDialog&)> act) {
  auto* poll = new QTimer(window_);
  QFileDialog* dialog = &fx_->FileDialog();
  connect(poll, &QTimer::timeout, poll, [poll, dialog, act = std::move(act)] {
    if (!dialog->isVisible()) return;
    poll->deleteLater();
    poll->stop();
    act(*dialog);
  });
  poll->start(10);
  // Should the dialog stay open (or put up a box of its own), the test fails instead of waiting forever.
  QTimer::singleShot(20000, window_, [] {
    for (int i = 0; i < 3 && QApplication::activeModalWidget(); ++i)
      QApplication::activeModalWidget()->close();
  });
}

void TestTrackList::DetectIsd1760() {
  QVERIFY(sim_.Start(QStringList{"--id", "58"} + McuSim::kAnnounces, McuSim::LinkPath()));
  QVERIFY(fx_->PickPort(sim_.Link()));
  QTest::mouseClick(window_->btbtn_Detect, Qt::LeftButton);
  QTRY_COMPARE(window_->sttxt_Model->text(), QStringLiteral("ISD1760"));
}

bool TestTrackList::DropOnList(const QMimeData& data, Qt::DropActions actions) {
  QWidget* viewport = window_->lstvw_Files->viewport();
  const QPoint at(20, 20);
  QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  const bool taken = enter.isAccepted() && move.isAccepted();
  QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  // The file manager is told "copied": its files stay where they are.
  return taken && drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

void TestTrackList::appendedRow() {
  QTreeWidget& list = *window_->lstvw_Files;
  AppendRow(list,
            {.file = QStringLiteral("C:\\Sounds\\bell.wav"), .hundredths = 1234, .start = {}, .end = {}});
  QCOMPARE(RowCount(list), 1);
  QCOMPARE(RowText(list, 0, TrackColumn::Track), QStringLiteral("bell.wav"));
  QCOMPARE(RowText(list, 0, TrackColumn::Duration), QStringLiteral("12.34"));
  QCOMPARE(RowText(list, 0, TrackColumn::Path), QStringLiteral("C:\\Sounds\\"));
  QCOMPARE(RowFileName(list, 0), QStringLiteral("C:\\Sounds\\bell.wav"));
  // Start, End and Check are there from the start, empty; the box is there, unchecked.
  QCOMPARE(list.topLevelItem(0)->columnCount(), 6);
  QVERIFY(RowText(list, 0, TrackColumn::Start).isEmpty());
  QVERIFY(RowText(list, 0, TrackColumn::End).isEmpty());
  QCOMPARE(list.topLevelItem(0)->data(0, Qt::CheckStateRole), QVariant(Qt::Unchecked));
  QVERIFY(!(list.topLevelItem(0)->flags() & Qt::ItemIsEditable));

  SetRowAddresses(list, 0, 0x10, 0x1F);
  QCOMPARE(RowText(list, 0, TrackColumn::Start), QStringLiteral("0x10"));
  QCOMPARE(RowText(list, 0, TrackColumn::End), QStringLiteral("0x1F"));
  QCOMPARE(list.topLevelItem(0)->text(3), QStringLiteral("0x10"));
  QCOMPARE(list.topLevelItem(0)->text(4), QStringLiteral("0x1F"));
}

void TestTrackList::rowsOutOfRangeReachNothing() {
  // A download or a preview may hold an index past the end after rows were removed.
  QTreeWidget& list = *window_->lstvw_Files;
  AddRows({"A", "B"});
  for (int row : {-1, 2, 99}) {
    QVERIFY(RowText(list, row, TrackColumn::Track).isEmpty());
    QVERIFY(RowFileName(list, row).isEmpty());
    QVERIFY(!IsRowChecked(list, row));
    SetRowAddresses(list, row, 0x99, 0x99);
    SetRowChecked(list, row, true);
    RemoveRow(list, row);
    MoveRow(list, row, 0);
    MoveRow(list, 0, row);
    SelectRow(list, row);
  }
  QCOMPARE(Tracks(), (QStringList{"A", "B"}));
  QCOMPARE(RowText(list, 0, TrackColumn::Start), QStringLiteral("0x10"));
  QCOMPARE(RowText(list, 1, TrackColumn::Start), QStringLiteral("0x11"));
  QVERIFY(!IsRowChecked(list, 0) && !IsRowChecked(list, 1));
  QCOMPARE(SelectedRow(list), -1);
}

void TestTrackList::removeChecked_data() {
  QTest::addColumn<QList<int>>("checked");
  QTest::addColumn<QStringList>("left");
  QTest::addColumn<QString>("summary");
  QTest::newRow("1st and 3rd of four") << QList<int>{0, 2} << QStringList{"B", "D"} << "10.00 / 60";
  QTest::newRow("nothing checked") << QList<int>{} << QStringList{"A", "B", "C", "D"} << "15.00 / 60";
  QTest::newRow("all") << QList<int>{0, 1, 2, 3} << QStringList{} << "- / 60";
}

void TestTrackList::removeChecked() {
  QFETCH(QList<int>, checked);
  QFETCH(QStringList, left);
  QFETCH(QString, summary);
  Tfrm_Main& w = *window_;
  DetectIsd1760();
  AddRows({"A", "B", "C", "D"}, {"1.00", "2.00", "4.00", "8.00"});
  for (int row : checked) SetRowChecked(*w.lstvw_Files, row, true);

  QTest::mouseClick(w.btbtn_Del, Qt::LeftButton);

  QCOMPARE(Tracks(), left);
  // What is left keeps its texts and boxes; the summary is refreshed; nothing else is touched.
  for (int row = 0; row < left.size(); ++row) {
    const int was = QStringLiteral("ABCD").indexOf(left[row]);
    QCOMPARE(RowText(*w.lstvw_Files, row, TrackColumn::Start), QStringLiteral("0x1%1").arg(was));
    QCOMPARE(RowText(*w.lstvw_Files, row, TrackColumn::End), QStringLiteral("0x2%1").arg(was));
    QVERIFY(!IsRowChecked(*w.lstvw_Files, row));
  }
  QCOMPARE(w.sttxt_Dur->text(), summary);
  QCOMPARE(w.PreviewedRow(), -1);  // a preview that plays goes on from its row: tst_preview
  QCOMPARE(fx_->messages, QList<fixtures::Box>{});
}

void TestTrackList::clearAddresses() {
  Tfrm_Main& w = *window_;
  QTreeWidget& list = *w.lstvw_Files;
  DetectIsd1760();
  // An empty list is refused before anything is cleared: nothing to do.
  QTest::mouseClick(w.btbtn_Start, Qt::LeftButton);
  QCOMPARE(RowCount(list), 0);
  QCOMPARE(fx_->messages, QList<fixtures::Box>{fixtures::Box(
                              {"Warning", QString::fromLatin1(msg::kTrackListEmpty), MessageKind::Warning})});
  fx_->messages.clear();

  AddRows({"A", "B", "C"}, {"1.00", "2.00", "3.00"});
  SetRowChecked(list, 1, true);
  SelectRow(list, 2);
  fx_->AddNothing();
  // Not summed yet: a refresh would show it.
  AddRows({"D"}, {"4.00"});

  // A download clears every row's addresses before it records the first.
  QTest::mouseClick(w.btbtn_Start, Qt::LeftButton);

  QCOMPARE(Tracks(), (QStringList{"A", "B", "C", "D"}));
  for (int row = 0; row < 3; ++row) {
    QVERIFY(RowText(list, row, TrackColumn::Start).isEmpty());
    QVERIFY(RowText(list, row, TrackColumn::End).isEmpty());
    QCOMPARE(RowText(list, row, TrackColumn::Duration), QStringLiteral("%1.00").arg(row + 1));
    QCOMPARE(RowText(list, row, TrackColumn::Path), QStringLiteral("/sounds/"));
    QCOMPARE(IsRowChecked(list, row), row == 1);
  }
  QCOMPARE(SelectedRow(list), 2);
  QCOMPARE(w.sttxt_Dur->text(), QStringLiteral("6.00 / 60"));  // not refreshed
}

void TestTrackList::moveRow_data() {
  QTest::addColumn<int>("from");
  QTest::addColumn<int>("to");
  QTest::addColumn<QStringList>("order");
  QTest::newRow("down, first to last") << 0 << 2 << QStringList{"B", "C", "A"};
  QTest::newRow("up, last to first") << 2 << 0 << QStringList{"C", "A", "B"};
  QTest::newRow("down by one") << 0 << 1 << QStringList{"B", "A", "C"};
  QTest::newRow("onto itself") << 1 << 1 << QStringList{"A", "B", "C"};
}

void TestTrackList::moveRow() {
  QFETCH(int, from);
  QFETCH(int, to);
  QFETCH(QStringList, order);
  Tfrm_Main& w = *window_;
  QTreeWidget& list = *w.lstvw_Files;
  AddRows({"A", "B", "C"}, {"1.00", "2.00", "3.00"});
  SetRowChecked(list, from, true);
  SelectRow(list, from);
  fx_->AddNothing();
  const QString summary = w.sttxt_Dur->text();

  MoveRow(list, from, to);

  QCOMPARE(Tracks(), order);
  for (int row = 0; row < 3; ++row) {
    const int was = QStringLiteral("ABC").indexOf(order[row]);
    QCOMPARE(RowText(list, row, TrackColumn::Duration), QStringLiteral("%1.00").arg(was + 1));
    QCOMPARE(RowText(list, row, TrackColumn::Start), QStringLiteral("0x1%1").arg(was));
    QCOMPARE(RowText(list, row, TrackColumn::End), QStringLiteral("0x2%1").arg(was));
    QCOMPARE(IsRowChecked(list, row), was == from);
  }
  QCOMPARE(SelectedRow(list), to);
  QCOMPARE(list.currentItem(), list.topLevelItem(to));
  QCOMPARE(w.sttxt_Dur->text(), summary);
}

void TestTrackList::selection() {
  QTreeWidget& list = *window_->lstvw_Files;
  AddRows({"A", "B", "C"});
  QCOMPARE(SelectedRow(list), -1);
  SelectRow(list, 1);
  QCOMPARE(SelectedRow(list), 1);
  SelectRow(list, 2);  // one at most
  QCOMPARE(SelectedRow(list), 2);
  QCOMPARE(list.selectedItems().size(), 1);
  ClearSelection(list);
  QCOMPARE(SelectedRow(list), -1);
  QVERIFY(list.selectedItems().isEmpty());
}

void TestTrackList::wholeTextShows_data() {
  QTest::addColumn<TrackColumn>("column");
  QTest::newRow("track, beside the check box") << TrackColumn::Track;
  QTest::newRow("path") << TrackColumn::Path;
}

void TestTrackList::wholeTextShows() {
  QFETCH(TrackColumn, column);
  // The same name twice, once with an underscore and once with a space. Neither has a descender, so ink
  // below the second's lowest is the underscore.
  QTreeWidget& list = *window_->lstvw_Files;
  AddRows({"A", "B"});
  list.topLevelItem(0)->setText(static_cast<int>(column), QStringLiteral("Front_Center.wav"));
  list.topLevelItem(1)->setText(static_cast<int>(column), QStringLiteral("Front Center.wav"));
  const QImage shot = list.viewport()->grab().toImage();
  const auto cell = [&](int row) {
    return shot.copy(list.visualRect(list.model()->index(row, static_cast<int>(column))));
  };
  const QImage underscore = cell(0);
  const QImage space = cell(1);
  QCOMPARE(underscore.size(), space.size());

  // Ink is the text's dark pixels; grid lines and the check box's frame are lighter.
  const auto lowestInk = [](const QImage& image) {
    for (int y = image.height() - 1; y >= 0; --y)
      for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, y)) < 128) return y;
    return -1;
  };
  QVERIFY(lowestInk(space) > 0);
  QVERIFY2(lowestInk(underscore) > lowestInk(space), "the underscore does not show");

  // The grid lines are still there, under and right of the cell.
  const QColor grid(0xc8, 0xc8, 0xc8);
  const QPoint corner(underscore.width() - 1, underscore.height() - 1);
  QCOMPARE(underscore.pixelColor(corner.x() / 2, corner.y()), grid);
  QCOMPARE(underscore.pixelColor(corner.x(), corner.y() / 2), grid);
}

void TestTrackList::importThroughDialog() {
  Tfrm_Main& w = *window_;
  // Named so that any order the dialog might list them in is the order typed.
  QVERIFY(!Wav("1-good.wav", 44100, 22050).isEmpty());
  QVERIFY(!Wav("4-short.wav", 44100, 132).isEmpty());  // 3 ms

  fx_->FileDialog().setDirectory(dir_.path());
  OnDialog([](QFileDialog& dialog) {
    auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
    edit->setText(R"("1-good.wav" "4-short.wav")");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  QTest::mouseClick(w.btbtn_Add, Qt::LeftButton);

  QVERIFY(!fx_->FileDialog().isVisible());
  QCOMPARE(Tracks(), (QStringList{"1-good.wav", "4-short.wav"}));
  const QString folder = QDir::toNativeSeparators(dir_.path() + u'/');
  QTreeWidget& list = *w.lstvw_Files;
  for (int row = 0; row < 2; ++row) {
    QCOMPARE(RowText(list, row, TrackColumn::Path), folder);
    QVERIFY(RowText(list, row, TrackColumn::Start).isEmpty());
    QVERIFY(RowText(list, row, TrackColumn::End).isEmpty());
    QVERIFY(!IsRowChecked(list, row));
  }
  QCOMPARE(RowText(list, 0, TrackColumn::Duration), QStringLiteral("0.50"));
  QCOMPARE(RowText(list, 1, TrackColumn::Duration), QStringLiteral("0.00"));
  QCOMPARE(RowFileName(list, 1), QDir::toNativeSeparators(dir_.filePath("4-short.wav")));
  QCOMPARE(w.sttxt_Dur->text(), QStringLiteral("0.50 / -"));
  QCOMPARE(fx_->messages, QList<fixtures::Box>{});
}

void TestTrackList::cancelledDialogStillRefreshesSummary() {
  Tfrm_Main& w = *window_;
  DetectIsd1760();
  AddRows({"A"}, {"2.50"});
  OnDialog([](QFileDialog& dialog) { dialog.reject(); });
  QTest::mouseClick(w.btbtn_Add, Qt::LeftButton);
  QCOMPARE(Tracks(), QStringList{"A"});
  QCOMPARE(w.sttxt_Dur->text(), QStringLiteral("2.50 / 60"));
}

void TestTrackList::importKeepsExistingRows() {
  Tfrm_Main& w = *window_;
  QTreeWidget& list = *w.lstvw_Files;
  AddRows({"recorded.wav"}, {"3.00"});
  SetRowChecked(list, 0, true);
  const QString good = Wav("good.wav", 22050, 11025);
  QVERIFY(!good.isEmpty());

  // The same file twice gives two rows.
  w.OpenFiles({good, good});

  QCOMPARE(Tracks(), (QStringList{"recorded.wav", "good.wav", "good.wav"}));
  QCOMPARE(RowText(list, 0, TrackColumn::Start), QStringLiteral("0x10"));
  QCOMPARE(RowText(list, 0, TrackColumn::End), QStringLiteral("0x20"));
  QVERIFY(IsRowChecked(list, 0));
  for (int row = 1; row < 3; ++row) {
    QCOMPARE(RowFileName(list, row), good);
    QCOMPARE(RowText(list, row, TrackColumn::Duration), QStringLiteral("0.50"));
  }
  QCOMPARE(fx_->messages, QList<fixtures::Box>{});
}

// A file that does not measure above 0 s is left out, whichever way it comes, without a word; the rest
// come in, in the order given, and the summary is summed afresh.
void TestTrackList::refusedFiles_data() {
  QTest::addColumn<QString>("way");
  QTest::addColumn<QString>("refused");
  QTest::newRow("dialog, not audio") << "dialog"
                                     << "2-notes.txt";
  QTest::newRow("dialog, empty") << "dialog"
                                 << "2-empty.wav";
  QTest::newRow("command line, not audio") << "command line"
                                           << "2-notes.txt";
  QTest::newRow("drop, not audio") << "drop"
                                   << "2-notes.txt";
  QTest::newRow("from outside the dialog, gone since") << "open"
                                                       << "2-missing.wav";
}

void TestTrackList::refusedFiles() {
  QFETCH(QString, way);
  QFETCH(QString, refused);
  Tfrm_Main& w = *window_;
  // Named so that the order given is also the order of names, which a drop goes by.
  QVERIFY(!Wav("1-good.wav", 44100, 22050).isEmpty());  // 0.50 s
  QVERIFY(fixtures::WriteBytes(dir_.filePath("2-notes.txt"), "Track list\n1-good.wav\n"));
  QVERIFY(!Wav("2-empty.wav", 44100, 0).isEmpty());
  QVERIFY(!Wav("3-good.wav", 8000, 8000).isEmpty());  // 1.00 s
  const QStringList names{"1-good.wav", refused, "3-good.wav"};

  if (way == "dialog") {
    fx_->FileDialog().setDirectory(dir_.path());
    OnDialog([&names](QFileDialog& dialog) {
      auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
      edit->setText(u'"' + names.join(QStringLiteral("\" \"")) + u'"');
      QTest::keyClick(edit, Qt::Key_Return);
    });
    QTest::mouseClick(w.btbtn_Add, Qt::LeftButton);
  } else if (way == "command line") {
    // As the program does at start, the names relative to the folder it was started in.
    const QString started = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
    const CommandLine line = ReadCommandLine(QStringList{"sonabrik"} + names, "0.1");
    QVERIFY(QDir::setCurrent(started));
    QCOMPARE(line.action, CommandLine::Action::Start);
    w.OpenFiles(line.files);
  } else {
    QList<QUrl> urls;
    QStringList paths;
    for (const QString& name : names) {
      urls << QUrl::fromLocalFile(dir_.filePath(name));
      paths << dir_.filePath(name);
    }
    if (way == "drop") {
      QMimeData data;
      data.setUrls(urls);
      QVERIFY(DropOnList(data));
    } else {
      w.OpenFiles(paths);
    }
  }

  QTRY_COMPARE(Tracks(), (QStringList{"1-good.wav", "3-good.wav"}));
  QCOMPARE(RowText(*w.lstvw_Files, 0, TrackColumn::Duration), QStringLiteral("0.50"));
  QCOMPARE(RowText(*w.lstvw_Files, 1, TrackColumn::Duration), QStringLiteral("1.00"));
  QCOMPARE(w.sttxt_Dur->text(), QStringLiteral("1.50 / -"));
  QCOMPARE(fx_->messages, QList<fixtures::Box>{});
}

void TestTrackList::filesOnTheCommandLine() {
  Tfrm_Main& w = *window_;
  QVERIFY(!Wav("good.wav", 44100, 22050).isEmpty());
  QVERIFY(fixtures::WriteAudio(dir_.filePath("bell.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, 60000,
                               [](std::int64_t f, int) { return fixtures::Square(f, 48000, 441.0, 0.5f); }));

  // As the program does at start, once Qt has taken its own options out; the names relative to the folder
  // the program was started in.
  const QString started = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir_.path()));
  const CommandLine line = ReadCommandLine({"sonabrik", "good.wav", "bell.flac"}, "0.1");
  QVERIFY(QDir::setCurrent(started));
  QCOMPARE(line.action, CommandLine::Action::Start);
  w.OpenFiles(line.files);

  QCOMPARE(Tracks(), (QStringList{"good.wav", "bell.flac"}));
  QTreeWidget& list = *w.lstvw_Files;
  for (int row = 0; row < 2; ++row)
    QCOMPARE(RowText(list, row, TrackColumn::Path), QDir::toNativeSeparators(dir_.path() + u'/'));
  QCOMPARE(RowText(list, 0, TrackColumn::Duration), QStringLiteral("0.50"));
  QCOMPARE(RowText(list, 1, TrackColumn::Duration), QStringLiteral("1.25"));
  QCOMPARE(w.sttxt_Dur->text(), QStringLiteral("1.75 / -"));
  QCOMPARE(fx_->messages, QList<fixtures::Box>{});
}

void TestTrackList::dropFromFileManager_data() {
  QTest::addColumn<QStringList>("dropped");  // under the test's folder
  QTest::addColumn<QStringList>("tracks");   // the rows after the one already there
  QTest::addColumn<QString>("total");
  QTest::newRow("files, in name order")
      << QStringList{"drop/b.wav", "drop/a.wav"} << QStringList{"a.wav", "b.wav"} << "4.75 / 60";
  QTest::newRow("a folder, one level") << QStringList{"drop"} << QStringList{"a.wav", "b.wav"} << "4.75 / 60";
}

void TestTrackList::dropFromFileManager() {
  QFETCH(QStringList, dropped);
  QFETCH(QStringList, tracks);
  QFETCH(QString, total);
  Tfrm_Main& w = *window_;
  const QDir drop(dir_.filePath("drop"));
  QVERIFY(drop.mkpath("inner"));
  QVERIFY(!Wav("drop/a.wav", 44100, 33075).isEmpty());  // 0.75 s
  QVERIFY(!Wav("drop/b.wav", 8000, 8000).isEmpty());    // 1.00 s
  QVERIFY(!Wav("drop/inner/c.wav", 8000, 8000).isEmpty());
  QVERIFY(fixtures::WriteBytes(drop.filePath("notes.txt"), "not audio\n"));
  DetectIsd1760();
  AddRows({"recorded.wav"}, {"3.00"});

  QMimeData data;
  QList<QUrl> urls;
  for (const QString& name : dropped) urls << QUrl::fromLocalFile(dir_.filePath(name));
  data.setUrls(urls);
  QVERIFY(DropOnList(data));

  QTRY_COMPARE(Tracks(), QStringList{"recorded.wav"} + tracks);
  QTreeWidget& list = *w.lstvw_Files;
  QCOMPARE(RowText(list, 0, TrackColumn::Start), QStringLiteral("0x10"));  // the rows there stay as they were
  QCOMPARE(RowFileName(list, 1), QDir::toNativeSeparators(drop.filePath("a.wav")));
  QCOMPARE(RowText(list, 1, TrackColumn::Duration), QStringLiteral("0.75"));
  QCOMPARE(RowText(list, 2, TrackColumn::Duration), QStringLiteral("1.00"));
  QVERIFY(RowText(list, 1, TrackColumn::Start).isEmpty());
  QCOMPARE(w.sttxt_Dur->text(), total);
  QCOMPARE(fx_->messages, QList<fixtures::Box>{});
}

void TestTrackList::dropsThatAddNothing_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<bool>("taken");  // whether the list takes the drag at all
  QTest::newRow("text, no files") << "text" << false;
  QTest::newRow("web addresses") << "web" << false;
  QTest::newRow("files offered only to be moved") << "move" << false;
  QTest::newRow("files that are not audio") << "notes" << true;
}

void TestTrackList::dropsThatAddNothing() {
  QFETCH(QString, kind);
  QFETCH(bool, taken);
  Tfrm_Main& w = *window_;
  QVERIFY(fixtures::WriteBytes(dir_.filePath("notes.txt"), "not audio\n"));
  QVERIFY(!Wav("good.wav", 8000, 8000).isEmpty());
  DetectIsd1760();
  AddRows({"one.wav", "two.wav"});
  const QString summary = w.sttxt_Dur->text();

  QMimeData data;
  if (kind == "text") data.setText(dir_.filePath("notes.txt"));
  if (kind == "web") data.setUrls({QUrl("https://example.org/bell.wav")});
  if (kind == "move") data.setUrls({QUrl::fromLocalFile(dir_.filePath("good.wav"))});
  if (kind == "notes") data.setUrls({QUrl::fromLocalFile(dir_.filePath("notes.txt"))});
  QCOMPARE(
      DropOnList(data, kind == "move" ? Qt::DropActions(Qt::MoveAction) : Qt::CopyAction | Qt::MoveAction),
      taken);

  QTest::qWait(50);  // a drop's files are read once the drop is over
  QCOMPARE(Tracks(), (QStringList{"one.wav", "two.wav"}));
  QCOMPARE(RowText(*w.lstvw_Files, 0, TrackColumn::Start), QStringLiteral("0x10"));
  // A drop that adds files refreshes the summary, as Add does, even when none of them is audio.
  QCOMPARE(w.sttxt_Dur->text() != summary, taken);
}

void TestTrackList::copyButtons_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("rows");
  QTest::addColumn<QString>("clipboard");
  // Rows get Start 0x10, 0x11, ... and End 0x20, 0x21, ...; the first is checked and goes out like any.
  QTest::newRow("by rows") << "btbtn_CopyRows" << 2 << "0x10\t0x20\n0x11\t0x21\n";
  QTest::newRow("by columns") << "btbtn_CopyCols" << 2 << "0x10\t0x11\t\n0x20\t0x21\t\n";
  QTest::newRow("by rows, empty list") << "btbtn_CopyRows" << 0 << "";
  QTest::newRow("by columns, empty list") << "btbtn_CopyCols" << 0 << "\n\n";
}

void TestTrackList::copyButtons() {
  QFETCH(QString, button);
  QFETCH(int, rows);
  QFETCH(QString, clipboard);
  Tfrm_Main& w = *window_;
  AddRows(QStringList{"A", "B"}.mid(0, rows));
  SetRowChecked(*w.lstvw_Files, 0, true);
  QGuiApplication::clipboard()->setText(QStringLiteral("what was there before"));
  QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::dataChanged);

  QTest::mouseClick(w.findChild<QPushButton*>(button), Qt::LeftButton);

  QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
  QCOMPARE(changes.size(), 1);
  QCOMPARE(RowCount(*w.lstvw_Files), rows);
  QCOMPARE(IsRowChecked(*w.lstvw_Files, 0), rows > 0);
  QCOMPARE(fx_->messages, QList<fixtures::Box>{});
}

QTEST_MAIN(TestTrackList)
#include "tst_tracklist.moc"
