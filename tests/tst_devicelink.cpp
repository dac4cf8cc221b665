// The window on a real serial port: a pseudo-terminal with the MCU simulator at the other end.

#include "McuSim.h"
#include "SoonCheck.h"
#include "WindowFixture.h"

#include "app/Unit1.h"
#include "device/SerialPort.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>
#include <functional>
#include <memory>

using namespace sonabrik;
using fixtures::Box;
using fixtures::BoxCloser;
using fixtures::Entries;

namespace {

// Long enough for the bytes to be read and the line's silence to end the reply, many times over.
constexpr int kSettleMs = 200;
// Addresses and status codes sent here reach the download, whose commands this board leaves unanswered:
// the replies under test stay the only ones.
const QStringList kQuietDownload = {"--silent", "ERSXC"};

}  // namespace

class TestDeviceLink : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<fixtures::WindowFixture> fx_;
  Tfrm_Main* window_ = nullptr;
  McuSim sim_;

  // Enters the port list with the mouse, which refreshes it and opens its popup.
  void OpenList() {
    window_->lstvw_Files->setFocus();
    QTest::mouseClick(window_->cmbbx_Ports, Qt::LeftButton);
    SOON_VERIFY(window_->cmbbx_Ports->view()->isVisible());
  }

  // Picks `port` in the open popup with the keyboard.
  void Choose(const QString& port) {
    const int index = static_cast<int>(Entries(*window_->cmbbx_Ports).indexOf(port));
    QVERIFY2(index >= 0, qPrintable(port));
    QAbstractItemView* view = window_->cmbbx_Ports->view();
    view->setCurrentIndex(view->model()->index(index, 0));
    QTest::keyClick(view, Qt::Key_Return);
    SOON_VERIFY(!view->isVisible());
  }

  void Pick(const QString& port) {
    OpenList();
    Choose(port);
  }

  // The board on the port just opened has announced itself, or its time to start has passed.
  void AwaitBoard() { SOON_COMPARE(window_->windowTitle(), QStringLiteral("Sonabrik")); }

 private slots:
  void init() {
    fx_ = std::make_unique<fixtures::WindowFixture>();
    window_ = &fx_->window();
    fx_->RecordMessages();
    QVERIFY(fx_->Show());
  }
  void cleanup() {
    fx_.reset();
    window_ = nullptr;
    sim_.Stop();
  }

  // What the user sees of each reply: its box, the model, the summary. Where row addresses and status
  // codes go is the download's (tst_download, with its own boxes); tst_seriallink shows them framed and
  // in order.
  void replies_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("model");
    QTest::addColumn<double>("capacity");
    QTest::addColumn<int>("wrongFormatBoxes");
    const QString before = QStringLiteral("ISD1760");
    for (const char* reply :
         {"15", "16", "0016", "1935", "1936", "1937", "3001", "3002", "3007", "3008", "3127", "3241", "0"})
      QTest::newRow(reply) << QByteArray(reply) << before << 60.0 << 0;
    QTest::newRow("3128") << QByteArray("3128") << "ISD1730" << 30.0 << 0;
    QTest::newRow("3129 unknown id") << QByteArray("3129") << "UNKNOWN" << -1.0 << 0;
    QTest::newRow("3240") << QByteArray("3240") << "ISD17180" << 180.0 << 0;
    // A complete code ends at once; what follows it is a reply of its own.
    QTest::newRow("code then digits") << QByteArray("300316") << before << 60.0 << 0;
    QTest::newRow("id then digits") << QByteArray("324016") << "ISD17180" << 180.0 << 0;
    QTest::newRow("sign") << QByteArray("-16") << before << 60.0 << 1;
    QTest::newRow("space") << QByteArray(" 16") << before << 60.0 << 1;
    QTest::newRow("letters") << QByteArray("1a") << before << 60.0 << 1;
    QTest::newRow("no 32-bit value") << QByteArray("99999999999") << before << 60.0 << 1;
    QTest::newRow("CR LF after an address") << QByteArray("16\r\n") << before << 60.0 << 1;
    QTest::newRow("CR LF after a code") << QByteArray("3224\r\n") << "ISD17240" << 240.0 << 1;
  }
  void replies() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, model);
    QFETCH(double, capacity);
    QFETCH(int, wrongFormatBoxes);

    QVERIFY(
        sim_.Start(kQuietDownload + QStringList{"--id", "58"} + McuSim::kAnnounces, McuSim::LinkPath("A")));
    Pick(sim_.Link());
    QVERIFY(window_->PortOpen());
    AwaitBoard();
    QTest::mouseClick(window_->btbtn_Detect, Qt::LeftButton);
    SOON_COMPARE(window_->sttxt_Model->text(), QStringLiteral("ISD1760"));

    QVERIFY(sim_.Send(reply));
    const QString summary = capacity < 0 ? QStringLiteral("- / -") : QStringLiteral("- / %1").arg(capacity);
    SOON_COMPARE(window_->sttxt_Dur->text(), summary);
    SOON_COMPARE(window_->sttxt_Model->text(), model);
    QTest::qWait(kSettleMs);
    QCOMPARE(window_->sttxt_Model->text(), model);
    QCOMPARE(window_->sttxt_Dur->text(), summary);
    const Box wrongFormat{"Error", "Wrong data format from MCU", MessageKind::Error};
    QCOMPARE(fx_->messages.count(wrongFormat), wrongFormatBoxes);
    QVERIFY(window_->PortOpen());
  }

  // Bytes that trickle in, closer together than the silence that ends a reply, make one reply.
  void splitReply_data() {
    QTest::addColumn<int>("gapMs");
    QTest::newRow("2 ms") << 2;
    QTest::newRow("15 ms") << 15;
  }
  void splitReply() {
    QFETCH(int, gapMs);
    QVERIFY(sim_.Start(kQuietDownload, McuSim::LinkPath("A")));
    Pick(sim_.Link());
    QVERIFY(sim_.Split(gapMs, "3224"));
    SOON_COMPARE(window_->sttxt_Model->text(), QStringLiteral("ISD17240"));
    QVERIFY(sim_.Split(gapMs, "0016"));
    QTest::qWait(kSettleMs);
    QCOMPARE(window_->sttxt_Model->text(), QStringLiteral("ISD17240"));
    QVERIFY(fx_->messages.isEmpty());
  }

  // A device id in two pieces 8 ms apart, the UI thread blocked for 200 ms from between them: the
  // report still reads as one (tst_seriallink has the whole table).
  void framingWhileBusy() {
    QVERIFY(sim_.Start({}, McuSim::LinkPath("A")));
    Pick(sim_.Link());
    QVERIFY(sim_.Later({{50, "32"}, {8, "24"}}));
    QTest::qWait(54);
    QThread::msleep(200);
    SOON_COMPARE(window_->sttxt_Model->text(), QStringLiteral("ISD17240"));
    QTest::qWait(kSettleMs);
    QCOMPARE(window_->sttxt_Model->text(), QStringLiteral("ISD17240"));
    QVERIFY(fx_->messages.isEmpty());
  }

  void detect() {
    // Closed: a warning naming the port, and the model stays as it was.
    QCOMPARE(window_->PortName(), QStringLiteral("/dev/ttyS0"));
    QTest::mouseClick(window_->btbtn_Detect, Qt::LeftButton);
    QCOMPARE(fx_->messages, QList<Box>{Box({"Warning", "/dev/ttyS0 is not active", MessageKind::Warning})});
    QCOMPARE(window_->sttxt_Model->text(), QStringLiteral("UNKNOWN"));

    QVERIFY(sim_.Start(QStringList{"--id", "58"} + McuSim::kAnnounces, McuSim::LinkPath("A")));
    Pick(sim_.Link());
    AwaitBoard();
    fx_->messages.clear();
    QTest::mouseClick(window_->btbtn_Detect, Qt::LeftButton);
    SOON_COMPARE(window_->sttxt_Model->text(), QStringLiteral("ISD1760"));
    QVERIFY(window_->sttxt_Dur->text().endsWith(QStringLiteral("/ 60")));

    // Detect forgets the model at once; one that does not answer leaves it unknown, and says so when
    // its time is up.
    QVERIFY(sim_.Set("silent", "D"));
    QTest::mouseClick(window_->btbtn_Detect, Qt::LeftButton);
    QCOMPARE(window_->sttxt_Model->text(), QStringLiteral("UNKNOWN"));
    QVERIFY(!window_->DetectedChip());
    QTRY_COMPARE_WITH_TIMEOUT(fx_->messages,
                              QList<Box>{Box({"Warning", "No answer from MCU", MessageKind::Warning})}, 5000);
    QCOMPARE(window_->sttxt_Model->text(), QStringLiteral("UNKNOWN"));
    fx_->messages.clear();

    // A second report replaces the first.
    QVERIFY(sim_.Set("silent", "-"));
    QVERIFY(sim_.Set("id", "38"));
    QTest::mouseClick(window_->btbtn_Detect, Qt::LeftButton);
    SOON_COMPARE(window_->sttxt_Model->text(), QStringLiteral("ISD1730"));
    QVERIFY(window_->sttxt_Dur->text().endsWith(QStringLiteral("/ 30")));
    QVERIFY(fx_->messages.isEmpty());
    QVERIFY(sim_.Log().count(QStringLiteral("in  \"D\"")) == 3);

    // Closing the window closes the port without a word to the MCU.
    window_->close();
    QVERIFY(!window_->PortOpen());
    QCOMPARE(sim_.Log().count(QStringLiteral(" in ")), 3);
  }

  // The other end hangs up: Qt then reports read errors over and over while the port stays open.
  void hangUp() {
    window_->SetMessageBox({});
    BoxCloser closer;
    QVERIFY(sim_.Start({}, McuSim::LinkPath("A")));
    Pick(sim_.Link());
    QVERIFY(sim_.HangUp());
    SOON_VERIFY(!window_->PortOpen());
    SOON_COMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0], Box({"Error", sim_.Link() + " read error. Port stopped", MessageKind::Error}));
    QTest::qWait(kSettleMs);
    QCOMPARE(closer.boxes.size(), 1);

    QTest::mouseClick(window_->btbtn_Detect, Qt::LeftButton);
    SOON_COMPARE(closer.boxes.size(), 2);
    QCOMPARE(closer.boxes[1], Box({"Warning", sim_.Link() + " is not active", MessageKind::Warning}));
  }

  // While a reply's box is open, later replies are read and acted on in order, whoever reads the box:
  // the open box speaks for the malformed ones among them.
  void repliesUnderBox() {
    window_->SetMessageBox({});
    BoxCloser closer;
    QString modelUnderBox;
    closer.whileOpen = [&](QMessageBox&) {
      const auto seen = closer.boxes.size();
      if (seen != 1) return;
      QVERIFY(sim_.Send("3240"));
      QVERIFY(sim_.Send("1a"));
      QTest::qWait(kSettleMs);
      QVERIFY(sim_.Send("3128"));
      QVERIFY(sim_.Send("0016"));
      QTest::qWait(kSettleMs);
      modelUnderBox = window_->sttxt_Model->text();
    };
    QVERIFY(sim_.Start(kQuietDownload, McuSim::LinkPath("A")));
    Pick(sim_.Link());
    QVERIFY(sim_.Send("x"));
    SOON_COMPARE(window_->sttxt_Model->text(), QStringLiteral("ISD1730"));
    QCOMPARE(modelUnderBox, QStringLiteral("ISD1730"));
    QVERIFY(window_->sttxt_Dur->text().endsWith(QStringLiteral("/ 30")));
    QTest::qWait(kSettleMs);
    QCOMPARE(closer.boxes, QList<Box>{Box({"Error", "Wrong data format from MCU", MessageKind::Error})});

    // Once all is handled, the next malformed reply has a box of its own.
    QVERIFY(sim_.Send("?"));
    SOON_COMPARE(closer.boxes.size(), 2);
    QCOMPARE(closer.boxes[1].text, QStringLiteral("Wrong data format from MCU"));
  }

  // A port that babbles (a GPS module, the wrong baud rate) while the user reads the first box: no
  // queue of boxes once it is closed, and the one real report among the lines still counts.
  void garbageFlood() {
    window_->SetMessageBox({});
    BoxCloser closer;
    constexpr int kLines = 40;
    constexpr int kLineGapMs = 25;
    McuSim::Pieces flood(kLines,
                         {kLineGapMs, "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M*76\r\n"});
    flood[kLines / 2].second = "3224";
    closer.whileOpen = [&](QMessageBox&) {
      const auto seen = closer.boxes.size();
      if (seen == 1) QTest::qWait(kLines * kLineGapMs + kSettleMs);
    };
    QVERIFY(sim_.Start({}, McuSim::LinkPath("A")));
    Pick(sim_.Link());
    QVERIFY(sim_.Later(flood));
    SOON_COMPARE(window_->sttxt_Model->text(), QStringLiteral("ISD17240"));
    QTest::qWait(kSettleMs);
    QVERIFY2(closer.boxes.size() >= 1 && closer.boxes.size() <= 2,
             qPrintable(QString::number(closer.boxes.size())));
    for (const Box& box : closer.boxes) QCOMPARE(box.text, QStringLiteral("Wrong data format from MCU"));
    QVERIFY(window_->PortOpen());
  }

  void portList() {
    McuSim second;
    QVERIFY(sim_.Start({"--id", "38"}, McuSim::LinkPath("A")));
    QVERIFY(second.Start(QStringList{"--id", "A8"} + McuSim::kAnnounces, McuSim::LinkPath("B")));

    // Entering the list fills it: the system's ports, then the virtual ones, each group in order.
    OpenList();
    const QStringList entries = Entries(*window_->cmbbx_Ports);
    QVERIFY(entries.contains(sim_.Link()) && entries.contains(second.Link()));
    QCOMPARE(entries.indexOf(second.Link()), entries.indexOf(sim_.Link()) + 1);
    const qsizetype firstVirtual = entries.indexOf(QRegularExpression(QStringLiteral("/tmp/.*")));
    for (qsizetype i = 0; i < entries.size(); ++i)
      QCOMPARE(entries[i].startsWith(QLatin1String("/tmp/")), i >= firstVirtual);
    QCOMPARE(window_->cmbbx_Ports->currentIndex(), entries.indexOf(QStringLiteral("/dev/ttyS0")));

    // Picking the entry after the first simulator's opens that port, and the list gives up the focus.
    Choose(second.Link());
    QCOMPARE(window_->PortName(), second.Link());
    QVERIFY(window_->PortOpen());
    QVERIFY(window_->lstvw_Files->hasFocus());
    AwaitBoard();
    QTest::mouseClick(window_->btbtn_Detect, Qt::LeftButton);
    SOON_COMPARE(window_->sttxt_Model->text(), QStringLiteral("ISD17180"));
    QVERIFY(!sim_.Log().contains(QStringLiteral("in  \"D\"")));

    // Picking it again closes and reopens it; the list shows it as the one chosen.
    OpenList();
    QCOMPARE(window_->cmbbx_Ports->currentText(), second.Link());
    Choose(second.Link());
    QVERIFY(window_->PortOpen());
    AwaitBoard();
    QVERIFY(second.Send("3128"));
    SOON_COMPARE(window_->sttxt_Model->text(), QStringLiteral("ISD1730"));

    // The name is matched without regard to letter case: the port open under a name that the table, read
    // again, lists only in other letters.
    const QFileInfo link(second.Link());
    const QString upper = link.dir().filePath(link.fileName().toUpper());
    QVERIFY(QFile::link(link.canonicalFilePath(), upper));
    Pick(upper);
    QVERIFY(QFile::remove(upper));
    QCOMPARE(window_->PortName(), upper);
    QVERIFY(window_->PortOpen());
    OpenList();
    QVERIFY(!Entries(*window_->cmbbx_Ports).contains(upper));
    QCOMPARE(window_->cmbbx_Ports->currentText(), second.Link());
    QTest::keyClick(window_->cmbbx_Ports->view(), Qt::Key_Escape);
    QVERIFY(fx_->messages.isEmpty());
  }

  // Only the user entering the list refreshes it, not the focus coming back from a popup or a box.
  void refreshOnEnter_data() {
    QTest::addColumn<Qt::FocusReason>("reason");
    QTest::addColumn<bool>("refreshed");
    QTest::newRow("mouse") << Qt::MouseFocusReason << true;
    QTest::newRow("tab") << Qt::TabFocusReason << true;
    QTest::newRow("backtab") << Qt::BacktabFocusReason << true;
    QTest::newRow("shortcut") << Qt::ShortcutFocusReason << true;
    QTest::newRow("popup closed") << Qt::PopupFocusReason << false;
    QTest::newRow("box closed") << Qt::ActiveWindowFocusReason << false;
    QTest::newRow("other") << Qt::OtherFocusReason << false;
  }
  void refreshOnEnter() {
    QFETCH(Qt::FocusReason, reason);
    QFETCH(bool, refreshed);
    QVERIFY(sim_.Start({}, McuSim::LinkPath("A")));
    window_->lstvw_Files->setFocus();
    window_->cmbbx_Ports->setFocus(reason);
    QVERIFY(window_->cmbbx_Ports->hasFocus());
    QCOMPARE(Entries(*window_->cmbbx_Ports).contains(sim_.Link()), refreshed);
  }

  // A port that went away after the list was filled.
  void vanishedPort() {
    QVERIFY(sim_.Start({}, McuSim::LinkPath("A")));
    const QString link = sim_.Link();
    OpenList();
    sim_.Stop();
    Choose(link);
    QCOMPARE(fx_->messages, QList<Box>{Box({"Error", "Failed to start " + link, MessageKind::Error})});
    QVERIFY(!window_->PortOpen());
    QCOMPARE(window_->PortName(), link);
    QCOMPARE(window_->cmbbx_Ports->currentText(), link);
    QVERIFY(window_->lstvw_Files->hasFocus());

    OpenList();
    QVERIFY(!Entries(*window_->cmbbx_Ports).contains(link));
    QCOMPARE(window_->cmbbx_Ports->currentIndex(), -1);
  }

  // A port this user may not open: the box says how to get the right. Root may open any port, so as root
  // the test runs again in a process of its own without that power.
  void portDenied() {
    QVERIFY(sim_.Start({}, McuSim::LinkPath("A")));
    const QString link = sim_.Link();
    const QString pty = QFileInfo(link).canonicalFilePath();
    // Its group alone may use it, and the user is not in that group.
    QVERIFY(QFile::setPermissions(pty, QFile::ReadGroup | QFile::WriteGroup));
    if (::access(QFile::encodeName(pty).constData(), R_OK | W_OK) == 0) {
      const QStringList drop = {"--inh-caps=-dac_override,-dac_read_search",
                                "--bounding-set=-dac_override,-dac_read_search", "--clear-groups"};
      if (QProcess::execute(QStringLiteral("setpriv"), drop + QStringList{"true"}) != 0)
        QSKIP("this process may open any file and cannot give that up here");
      QProcess again;
      again.setProcessChannelMode(QProcess::ForwardedChannels);
      again.start(QStringLiteral("setpriv"),
                  drop + QStringList{"--", QCoreApplication::applicationFilePath(), "portDenied"});
      QVERIFY(again.waitForFinished(60000));
      QCOMPARE(again.exitCode(), 0);
      return;
    }
    Pick(link);
    QVERIFY(!window_->PortOpen());
    const QString group = QFileInfo(pty).group();
    QVERIFY(!group.isEmpty());
    const QString hint = QStringLiteral(
                             "This user may not use the port: join the group %1 (sudo adduser \"$USER\" %1), "
                             "then log out and in again.")
                             .arg(group);
    QCOMPARE(fx_->messages,
             QList<Box>{Box({"Error", "Failed to start " + link + "\n" + hint, MessageKind::Error})});
  }

  // What one run keeps, the next finds: the port opened again when the system still lists it, the
  // volume, the size and place.
  void settingsKept_data() {
    QTest::addColumn<bool>("portThere");
    QTest::newRow("port there") << true;
    QTest::newRow("port gone") << false;
  }
  void settingsKept() {
    QFETCH(bool, portThere);
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("sonabrik.conf")), QSettings::IniFormat);
    QVERIFY(sim_.Start(McuSim::kAnnounces, McuSim::LinkPath("A")));
    const QString link = sim_.Link();
    Pick(link);
    QVERIFY(window_->PortOpen());
    window_->trkbr_Volume->setValue(37);
    const QRect place = window_->geometry().adjusted(20, 10, 60, 40);
    window_->setGeometry(place);
    window_->close();
    window_->KeepSettings(settings);
    fx_.reset();
    if (!portThere) sim_.Stop();

    fx_ = std::make_unique<fixtures::WindowFixture>();
    window_ = &fx_->window();
    fx_->RecordMessages();
    window_->RestoreSettings(settings);
    QVERIFY(fx_->Show());
    QCOMPARE(window_->PortOpen(), portThere);
    QCOMPARE(window_->cmbbx_Ports->currentText(), portThere ? link : QString());
    QCOMPARE(fx_->messages, QList<Box>{});
    QCOMPARE(window_->trkbr_Volume->value(), 37);
    QCOMPARE(window_->geometry(), place);
    // The board answers on the port picked again.
    if (portThere) {
      AwaitBoard();
      QTest::mouseClick(window_->btbtn_Detect, Qt::LeftButton);
      SOON_VERIFY(window_->DetectedChip().has_value());
      SOON_COMPARE(sim_.Log().count(QStringLiteral("out \"3224\"")), 3);
    }
  }

  // Nothing kept, or what another program or a broken disk left there: the window as on a first start.
  void settingsUnreadable_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QString();
    QTest::newRow("garbage") << QStringLiteral(
        "[General]\nport=/nonexistent/tty\nvolume=loud\nwindow=@ByteArray(xyz)\n");
  }
  void settingsUnreadable() {
    QFETCH(QString, text);
    const QRect first = window_->geometry();
    const int volume = window_->trkbr_Volume->value();
    fx_.reset();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sonabrik.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();
    QSettings settings(path, QSettings::IniFormat);

    fx_ = std::make_unique<fixtures::WindowFixture>();
    window_ = &fx_->window();
    fx_->RecordMessages();
    window_->RestoreSettings(settings);
    QVERIFY(fx_->Show());
    QVERIFY(!window_->PortOpen());
    QCOMPARE(window_->cmbbx_Ports->currentIndex(), -1);
    QCOMPARE(fx_->messages, QList<Box>{});
    QCOMPARE(window_->trkbr_Volume->value(), volume);
    QCOMPARE(window_->geometry(), first);
  }
};

QTEST_MAIN(TestDeviceLink)
#include "tst_devicelink.moc"
