// The port list in the real window: read again whenever its drop-down opens, deaf to the mouse wheel,
// and showing only the user's own terminals.

#include "McuSim.h"
#include "WindowFixture.h"

#include "app/Unit1.h"
#include "device/SerialPort.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

using namespace sonabrik;
using fixtures::Entries;

class TestPortList : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<fixtures::WindowFixture> fx_;
  Tfrm_Main* window_ = nullptr;
  McuSim sim_;

  QComboBox& Ports() { return *window_->cmbbx_Ports; }
  bool PopupShown() { return Ports().view()->isVisible(); }

  // Enters the list with a click, which opens its drop-down.
  void ClickList() {
    QTest::mouseClick(&Ports(), Qt::LeftButton);
    QTRY_VERIFY(PopupShown());
  }

  void PickWithKeys(const QString& port) {
    const int index = static_cast<int>(Entries(Ports()).indexOf(port));
    QVERIFY2(index >= 0, qPrintable(port));
    QAbstractItemView* view = Ports().view();
    view->setCurrentIndex(view->model()->index(index, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY(!PopupShown());
  }

  void CloseWithEsc() {
    QTest::keyClick(Ports().view(), Qt::Key_Escape);
    QTRY_VERIFY(!PopupShown());
  }

 private slots:
  void init() {
    fx_ = std::make_unique<fixtures::WindowFixture>();
    window_ = &fx_->window();
    fx_->RecordMessages();
    QVERIFY(fx_->Show());
    window_->lstvw_Files->setFocus();
  }
  void cleanup() {
    fx_.reset();
    sim_.Stop();
  }

  // Esc leaves the focus in the list, so no new focus comes in: the opening itself must read the table.
  void reopenedAfterEsc_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("click") << "click";
    QTest::newRow("Alt+Down") << "alt+down";
    QTest::newRow("F4") << "f4";
  }
  void reopenedAfterEsc() {
    QFETCH(QString, how);
    ClickList();
    CloseWithEsc();
    QVERIFY(Ports().hasFocus());

    QVERIFY(sim_.Start({}, McuSim::LinkPath("A")));
    QVERIFY(!Entries(Ports()).contains(sim_.Link()));
    if (how == "click")
      QTest::mouseClick(&Ports(), Qt::LeftButton);
    else if (how == "alt+down")
      QTest::keyClick(&Ports(), Qt::Key_Down, Qt::AltModifier);
    else
      QTest::keyClick(&Ports(), Qt::Key_F4);
    QTRY_VERIFY(PopupShown());
    QVERIFY(Entries(Ports()).contains(sim_.Link()));

    // And the pick from it opens that port.
    PickWithKeys(sim_.Link());
    QVERIFY(window_->PortOpen());
    QCOMPARE(window_->PortName(), sim_.Link());
    QCOMPARE(fx_->messages, QList<fixtures::Box>{});
  }

  // Tab and Backtab into the list read it too, without opening it.
  void enteredWithKeys_data() {
    QTest::addColumn<bool>("backwards");
    QTest::newRow("Tab") << false;
    QTest::newRow("Backtab") << true;
  }
  void enteredWithKeys() {
    QFETCH(bool, backwards);
    QVERIFY(sim_.Start({}, McuSim::LinkPath("A")));
    // The controls beside the list in the tab order.
    QWidget* from = backwards ? static_cast<QWidget*>(window_->btbtn_Stop) : window_->btbtn_Start;
    from->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(from->hasFocus());
    QTest::keyClick(from, backwards ? Qt::Key_Backtab : Qt::Key_Tab);
    QTRY_VERIFY(Ports().hasFocus());
    QVERIFY(!PopupShown());
    QVERIFY(Entries(Ports()).contains(sim_.Link()));
  }

  // One notch over the closed list used to close the open port and open the next one.
  void wheelSwitchesNothing_data() {
    QTest::addColumn<int>("delta");
    QTest::newRow("towards the next port") << -120;
    QTest::newRow("towards the previous port") << 120;
  }
  void wheelSwitchesNothing() {
    QFETCH(int, delta);
    McuSim before, after;
    QVERIFY(before.Start({}, McuSim::LinkPath("A")));
    QVERIFY(sim_.Start({"--id", "38"}, McuSim::LinkPath("B")));
    QVERIFY(after.Start({}, McuSim::LinkPath("C")));
    ClickList();
    PickWithKeys(sim_.Link());
    QVERIFY(window_->PortOpen());

    const QPointF centre = QRectF(Ports().rect()).center();
    for (int notch = 0; notch < 3; ++notch) {
      QWheelEvent wheel(centre, Ports().mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(&Ports(), &wheel);
    }
    QTest::qWait(100);

    QCOMPARE(Ports().currentText(), sim_.Link());
    QCOMPARE(window_->PortName(), sim_.Link());
    QVERIFY(window_->PortOpen());
    // Still the same line, never closed: what the board says now arrives.
    QVERIFY(sim_.Send("3128"));
    QTRY_COMPARE(window_->sttxt_Model->text(), QStringLiteral("ISD1730"));
    for (const McuSim* sim : {&before, &sim_, &after})
      QVERIFY2(!sim->Log().contains(QStringLiteral("in ")), qPrintable(sim->Log()));
    QCOMPARE(fx_->messages, QList<fixtures::Box>{});
  }

  // A link left by a bridge that died can lead to a terminal the kernel has since given to someone else:
  // only the user's own terminals are listed.
  void ownTerminalsOnly_data() {
    QTest::addColumn<bool>("ours");
    QTest::newRow("ours") << true;
    QTest::newRow("another user's") << false;
  }
  void ownTerminalsOnly() {
    QFETCH(bool, ours);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    const QByteArray pty = ptsname(master);
    if (!ours && chown(pty.constData(), getuid() + 4242, static_cast<gid_t>(-1)) != 0) {
      ::close(master);
      QSKIP("only root can give a terminal to another user");
    }
    const QString bridge = McuSim::LinkPath("Bridge");
    QFile::remove(bridge);
    QVERIFY(QFile::link(QString::fromLocal8Bit(pty), bridge));
    QVERIFY(sim_.Start({}, McuSim::LinkPath("A")));

    ClickList();
    const QStringList entries = Entries(Ports());
    QFile::remove(bridge);
    ::close(master);
    QVERIFY(entries.contains(sim_.Link()));
    QCOMPARE(entries.contains(bridge), ours);
  }
};

QTEST_MAIN(TestPortList)
#include "tst_portlist.moc"
