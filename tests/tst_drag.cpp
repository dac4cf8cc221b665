// Reordering the track list by dragging a row with the mouse, through real mouse events on the list's
// viewport of the real window: the order, check boxes, addresses and selection the user sees after.
#include "WindowFixture.h"
#include "app/TrackRows.h"
#include "app/Unit1.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace sonabrik;

namespace {

// Where a press or a release lands.
enum class Spot { Row0, Row1, Row2, Row3, Row2PastColumns, Empty, Header, OtherControl, OutsideWindow };

}  // namespace

class TestDrag : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void dropMovesRow_data();
  void dropMovesRow();
  void rowCarriesItsCheckBoxAndAddresses();
  void dropOnItself();
  void dropsThatChangeNothing_data();
  void dropsThatChangeNothing();
  void shortMoveIsAClick();
  void rightButtonStartsNoDrag();
  void escapeCancels();
  void clickAfterDragSelects();

 private:
  QWidget* Viewport() const { return window_->lstvw_Files->viewport(); }
  QPoint At(Spot spot) const;
  // Presses at `from`, moves in steps to `to` with the button held, releases there.
  void Drag(Spot from, Spot to, Qt::MouseButton button = Qt::LeftButton);
  QStringList Tracks() const;

  std::unique_ptr<fixtures::WindowFixture> fx_;
  Tfrm_Main* window_ = nullptr;
};

void TestDrag::init() {
  fx_ = std::make_unique<fixtures::WindowFixture>();
  window_ = &fx_->window();
  fx_->RecordMessages();
  QVERIFY(fx_->Show());
  for (const char* track : {"A", "B", "C", "D"})
    AppendRow(*window_->lstvw_Files, {.file = QStringLiteral("/clips/") + QLatin1String(track),
                                      .hundredths = 100,
                                      .start = {},
                                      .end = {}});
}

void TestDrag::cleanup() {
  QVERIFY(fx_->messages.isEmpty());
  fx_.reset();
  window_ = nullptr;
}

QPoint TestDrag::At(Spot spot) const {
  QTreeWidget& list = *window_->lstvw_Files;
  const auto row = [&](int i) { return list.visualItemRect(list.topLevelItem(i)).center(); };
  const auto fromWindow = [&](QPoint p) { return Viewport()->mapFrom(window_, p); };
  switch (spot) {
    case Spot::Row0:
    case Spot::Row1:
    case Spot::Row2:
    case Spot::Row3:
      return row(static_cast<int>(spot));
    case Spot::Row2PastColumns:  // the row's line goes on right of its last cell
      return QPoint(Viewport()->width() - 3, row(2).y());
    case Spot::Empty:
      return QPoint(row(3).x(), list.visualItemRect(list.topLevelItem(3)).bottom() + 40);
    case Spot::Header:
      return Viewport()->mapFromGlobal(list.header()->mapToGlobal(list.header()->rect().center()));
    case Spot::OtherControl:
      return fromWindow(window_->btbtn_Play->geometry().center());
    case Spot::OutsideWindow:
      return fromWindow(QPoint(window_->width() + 50, window_->height() / 2));
  }
  Q_UNREACHABLE();
}

void TestDrag::Drag(Spot from, Spot to, Qt::MouseButton button) {
  const QPoint start = At(from);
  const QPoint end = At(to);
  QTest::mousePress(Viewport(), button, {}, start);
  for (int step = 1; step <= 4; ++step) QTest::mouseMove(Viewport(), start + (end - start) * step / 4);
  QTest::mouseRelease(Viewport(), button, {}, end);
}

QStringList TestDrag::Tracks() const {
  QStringList tracks;
  for (int i = 0; i < RowCount(*window_->lstvw_Files); ++i)
    tracks << RowText(*window_->lstvw_Files, i, TrackColumn::Track);
  return tracks;
}

void TestDrag::dropMovesRow_data() {
  QTest::addColumn<Spot>("from");
  QTest::addColumn<Spot>("to");
  QTest::addColumn<QStringList>("order");
  QTest::newRow("A onto C") << Spot::Row0 << Spot::Row2 << QStringList{"B", "C", "A", "D"};
  QTest::newRow("D onto B") << Spot::Row3 << Spot::Row1 << QStringList{"A", "D", "B", "C"};
  QTest::newRow("B onto C") << Spot::Row1 << Spot::Row2 << QStringList{"A", "C", "B", "D"};
  QTest::newRow("A onto D") << Spot::Row0 << Spot::Row3 << QStringList{"B", "C", "D", "A"};
  QTest::newRow("A onto C, right of its cells")
      << Spot::Row0 << Spot::Row2PastColumns << QStringList{"B", "C", "A", "D"};
}

void TestDrag::dropMovesRow() {
  QFETCH(Spot, from);
  QFETCH(Spot, to);
  QFETCH(QStringList, order);
  Drag(from, to);
  QCOMPARE(Tracks(), order);
  QCOMPARE(SelectedRow(*window_->lstvw_Files), -1);
}

void TestDrag::rowCarriesItsCheckBoxAndAddresses() {
  QTreeWidget& list = *window_->lstvw_Files;
  SetRowChecked(list, 0, true);
  SetRowAddresses(list, 0, 0x10, 0x2F);
  QTreeWidgetItem* const dragged = list.topLevelItem(0);
  Drag(Spot::Row0, Spot::Row2);
  // The highlight is gone, but the focus mark stays with the row that had it.
  QCOMPARE(list.currentItem(), dragged);
  QCOMPARE(Tracks(), (QStringList{"B", "C", "A", "D"}));
  for (int row = 0; row < 4; ++row) QCOMPARE(IsRowChecked(list, row), row == 2);
  QCOMPARE(RowText(list, 2, TrackColumn::Start), QStringLiteral("0x10"));
  QCOMPARE(RowText(list, 2, TrackColumn::End), QStringLiteral("0x2F"));
  QCOMPARE(RowText(list, 0, TrackColumn::Start), QString());
}

void TestDrag::dropOnItself() {
  // Out along the row and back, far enough to start a drag.
  QTreeWidget& list = *window_->lstvw_Files;
  const QPoint row = At(Spot::Row1);
  QTest::mousePress(Viewport(), Qt::LeftButton, {}, row);
  QTest::mouseMove(Viewport(), row + QPoint(30, 0));
  QTest::mouseMove(Viewport(), row + QPoint(2, 0));
  QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, row + QPoint(2, 0));
  QCOMPARE(Tracks(), (QStringList{"A", "B", "C", "D"}));
  QCOMPARE(SelectedRow(list), -1);
}

void TestDrag::dropsThatChangeNothing_data() {
  QTest::addColumn<Spot>("from");
  QTest::addColumn<Spot>("to");
  QTest::addColumn<int>("selected");  // what the press left selected, and the drop must leave
  QTest::newRow("onto the empty area") << Spot::Row1 << Spot::Empty << 1;
  QTest::newRow("onto the header") << Spot::Row1 << Spot::Header << 1;
  QTest::newRow("onto another control") << Spot::Row1 << Spot::OtherControl << 1;
  QTest::newRow("outside the window") << Spot::Row1 << Spot::OutsideWindow << 1;
  QTest::newRow("from the empty area onto a row") << Spot::Empty << Spot::Row0 << -1;
  QTest::newRow("from the empty area onto the empty area") << Spot::Empty << Spot::Empty << -1;
}

void TestDrag::dropsThatChangeNothing() {
  QFETCH(Spot, from);
  QFETCH(Spot, to);
  QFETCH(int, selected);
  SetRowChecked(*window_->lstvw_Files, 0, true);
  Drag(from, to);
  QCOMPARE(Tracks(), (QStringList{"A", "B", "C", "D"}));
  QCOMPARE(SelectedRow(*window_->lstvw_Files), selected);
  QVERIFY(IsRowChecked(*window_->lstvw_Files, 0));
}

void TestDrag::shortMoveIsAClick() {
  const QPoint row = At(Spot::Row1);
  QTest::mousePress(Viewport(), Qt::LeftButton, {}, row);
  QTest::mouseMove(Viewport(), row + QPoint(4, 4));
  QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, row + QPoint(4, 4));
  QCOMPARE(Tracks(), (QStringList{"A", "B", "C", "D"}));
  QCOMPARE(SelectedRow(*window_->lstvw_Files), 1);
}

void TestDrag::rightButtonStartsNoDrag() {
  Drag(Spot::Row0, Spot::Row2, Qt::RightButton);
  QCOMPARE(Tracks(), (QStringList{"A", "B", "C", "D"}));
  // A left drag after it is a drag like any other.
  Drag(Spot::Row0, Spot::Row2);
  QCOMPARE(Tracks(), (QStringList{"B", "C", "A", "D"}));
}

void TestDrag::escapeCancels() {
  const QPoint from = At(Spot::Row0);
  const QPoint to = At(Spot::Row2);
  QTest::mousePress(Viewport(), Qt::LeftButton, {}, from);
  QTest::mouseMove(Viewport(), (from + to) / 2);
  QTest::mouseMove(Viewport(), to);
  QTest::keyClick(window_->lstvw_Files, Qt::Key_Escape);
  QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, to);
  QCOMPARE(Tracks(), (QStringList{"A", "B", "C", "D"}));
}

void TestDrag::clickAfterDragSelects() {
  // The list's own click handling is whole again after a drag it never saw the end of.
  Drag(Spot::Row0, Spot::Row2);
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, At(Spot::Row3));
  QCOMPARE(SelectedRow(*window_->lstvw_Files), 3);
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, At(Spot::Row0));
  QCOMPARE(SelectedRow(*window_->lstvw_Files), 0);
  QCOMPARE(Tracks(), (QStringList{"B", "C", "A", "D"}));
}

QTEST_MAIN(TestDrag)
#include "tst_drag.moc"
