// The one message box: what the user sees, that it is modal over the window with a single OK, and the
// test seam that replaces it.
#include "WindowFixture.h"
#include "app/MessageBox.h"
#include "app/Unit1.h"
#include "device/Messages.h"

#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <optional>

using namespace sonabrik;

Q_DECLARE_METATYPE(sonabrik::MessageKind)

class TestMessageBox : public QObject {
  Q_OBJECT

 private slots:
  void realBox_data();
  void realBox();
  void seamReplacesBox();
};

void TestMessageBox::realBox_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("text");
  QTest::addColumn<MessageKind>("kind");
  QTest::addColumn<QMessageBox::Icon>("icon");
  QTest::newRow("warning") << msg::kWarning << msg::PortNotActive(QStringLiteral("/dev/ttyS0"))
                           << MessageKind::Warning << QMessageBox::Warning;
  QTest::newRow("error") << msg::kError << msg::FailedToStart(QStringLiteral("<b>COM1</b>"))
                         << MessageKind::Error << QMessageBox::Critical;
  QTest::newRow("information") << msg::kInfo << QString::fromLatin1(msg::kDownloaded)
                               << MessageKind::Information << QMessageBox::Information;
}

void TestMessageBox::realBox() {
  QFETCH(QString, caption);
  QFETCH(QString, text);
  QFETCH(MessageKind, kind);
  QFETCH(QMessageBox::Icon, icon);

  fixtures::WindowFixture fx;
  QVERIFY(fx.Show());

  // Read the box while it is up; the closer closes it whatever it holds, and the checks come after.
  struct Seen {
    Qt::TextFormat format;
    QMessageBox::Icon icon;
    qsizetype buttons;
    QMessageBox::StandardButtons standard;
    Qt::WindowModality modality;
    QWidget* parent;
  };
  std::optional<Seen> seen;
  fixtures::BoxCloser closer;
  closer.whileOpen = [&](QMessageBox& box) {
    seen = Seen{box.textFormat(),      box.icon(),           box.buttons().size(),
                box.standardButtons(), box.windowModality(), box.parentWidget()};
  };

  ShowModalMessage(&fx.window(), caption, text, kind);  // returns once the box is closed
  QCOMPARE(closer.boxes, QList<fixtures::Box>{fixtures::Box({caption, text, kind})});
  QVERIFY(seen.has_value());
  QCOMPARE(seen->format, Qt::PlainText);
  QCOMPARE(seen->icon, icon);
  QCOMPARE(seen->buttons, 1);
  QCOMPARE(seen->standard, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(seen->modality, Qt::ApplicationModal);
  QCOMPARE(seen->parent, &fx.window());
  QVERIFY(!QApplication::activeModalWidget());
}

void TestMessageBox::seamReplacesBox() {
  fixtures::WindowFixture fx;
  fx.RecordMessages();
  // Detect with no port open: the window has something to say.
  QTest::mouseClick(fx.window().btbtn_Detect, Qt::LeftButton);
  QCOMPARE(fx.messages, QList<fixtures::Box>{fixtures::Box(
                            {"Warning", msg::PortNotActive(fx.window().PortName()), MessageKind::Warning})});
  QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
