// The track list in the real window: its rows, removing and moving them.
#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOutput.h"
#include "tracks/TrackRows.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace sonabrik;

class TestTrackList : public QObject {
  Q_OBJECT

 private slots:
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

 private:
  // Rows named by their Track texts, with the given Duration texts and addresses "0x1<i>".."0x2<i>".
  void AddRows(const QStringList& tracks, const QStringList& durations = {});
  QStringList Tracks() const;
  // A model known to the window but not yet to the summary line, so a refresh shows.
  void SetModelQuietly();

  std::unique_ptr<AudioEngine> audio_;
  std::unique_ptr<Tfrm_Main> window_;
  int messages_ = 0;
};

void TestTrackList::init() {
  audio_ = std::make_unique<AudioEngine>(CreateDefaultAudioOutput());
  window_ = std::make_unique<Tfrm_Main>(*audio_);
  messages_ = 0;
  window_->SetMessageBox([this](const QString&, const QString&, MessageKind) { ++messages_; });
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestTrackList::cleanup() {
  window_->close();
  window_.reset();
  audio_.reset();
}

void TestTrackList::AddRows(const QStringList& tracks, const QStringList& durations) {
  QTreeWidget& list = *window_->lstvw_Files;
  for (qsizetype i = 0; i < tracks.size(); ++i) {
    AppendRow(list, tracks[i], durations.value(i, QStringLiteral("1.00")), QStringLiteral("/sounds/"));
    const int row = RowCount(list) - 1;
    SetRowText(list, row, TrackColumn::Start, QStringLiteral("0x1%1").arg(row));
    SetRowText(list, row, TrackColumn::End, QStringLiteral("0x2%1").arg(row));
  }
}

QStringList TestTrackList::Tracks() const {
  QStringList tracks;
  for (int row = 0; row < RowCount(*window_->lstvw_Files); ++row)
    tracks << RowText(*window_->lstvw_Files, row, TrackColumn::Track);
  return tracks;
}

void TestTrackList::SetModelQuietly() {
  window_->str_Model = QStringLiteral("ISD1760");
  window_->dbl_Capacity = 60;
}

void TestTrackList::appendedRow() {
  QTreeWidget& list = *window_->lstvw_Files;
  AppendRow(list, QStringLiteral("bell.wav"), QStringLiteral("12.34"), QStringLiteral("C:\\Sounds\\"));
  QCOMPARE(RowCount(list), 1);
  QCOMPARE(RowText(list, 0, TrackColumn::Track), QStringLiteral("bell.wav"));
  QCOMPARE(RowText(list, 0, TrackColumn::Duration), QStringLiteral("12.34"));
  QCOMPARE(RowText(list, 0, TrackColumn::Path), QStringLiteral("C:\\Sounds\\"));
  QCOMPARE(RowFileName(list, 0), QStringLiteral("C:\\Sounds\\bell.wav"));
  // Start and End are there from the start, empty; the box is there, unchecked.
  QCOMPARE(list.topLevelItem(0)->columnCount(), 5);
  QVERIFY(RowText(list, 0, TrackColumn::Start).isEmpty());
  QVERIFY(RowText(list, 0, TrackColumn::End).isEmpty());
  QCOMPARE(list.topLevelItem(0)->data(0, Qt::CheckStateRole), QVariant(Qt::Unchecked));
  QVERIFY(!(list.topLevelItem(0)->flags() & Qt::ItemIsEditable));

  SetRowText(list, 0, TrackColumn::Start, QStringLiteral("0x10"));
  SetRowText(list, 0, TrackColumn::End, QStringLiteral("0x1F"));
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
    SetRowText(list, row, TrackColumn::Start, QStringLiteral("0x99"));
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
  AddRows({"A", "B", "C", "D"}, {"1.00", "2.00", "4.00", "8.00"});
  for (int row : checked) SetRowChecked(*w.lstvw_Files, row, true);
  w.int_Track = 3;
  SetModelQuietly();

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
  QCOMPARE(w.int_Track, 3);
  QCOMPARE(messages_, 0);
}

void TestTrackList::clearAddresses() {
  Tfrm_Main& w = *window_;
  QTreeWidget& list = *w.lstvw_Files;
  w.ClearAddresses();  // an empty list: nothing to do
  QCOMPARE(RowCount(list), 0);

  AddRows({"A", "B", "C"}, {"1.00", "2.00", "3.00"});
  SetRowChecked(list, 1, true);
  SelectRow(list, 2);
  w.UpdateSummary();
  SetModelQuietly();

  w.ClearAddresses();

  QCOMPARE(Tracks(), (QStringList{"A", "B", "C"}));
  for (int row = 0; row < 3; ++row) {
    QVERIFY(RowText(list, row, TrackColumn::Start).isEmpty());
    QVERIFY(RowText(list, row, TrackColumn::End).isEmpty());
    QCOMPARE(RowText(list, row, TrackColumn::Duration), QStringLiteral("%1.00").arg(row + 1));
    QCOMPARE(RowText(list, row, TrackColumn::Path), QStringLiteral("/sounds/"));
    QCOMPARE(IsRowChecked(list, row), row == 1);
  }
  QCOMPARE(SelectedRow(list), 2);
  QCOMPARE(w.sttxt_Dur->text(), QStringLiteral("6.00 / -"));  // not refreshed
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
  w.UpdateSummary();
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

QTEST_MAIN(TestTrackList)
#include "tst_tracklist.moc"
