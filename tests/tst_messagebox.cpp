// The one message box: what the user sees, that it is modal with a single OK, and the test seam.
#include "app/Messages.h"
#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOutput.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <memory>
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

  AudioEngine audio(CreateDefaultAudioOutput());
  Tfrm_Main window(audio);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));

  // Read the box while it is up, close it, and judge afterwards: a failed check must not leave it open.
  struct Seen {
    QString caption, text;
    Qt::TextFormat format;
    QMessageBox::Icon icon;
    qsizetype buttons;
    QMessageBox::StandardButtons standard;
    Qt::WindowModality modality;
    QWidget* parent;
  };
  std::optional<Seen> seen;
  QTimer closer;
  closer.setInterval(10);
  connect(&closer, &QTimer::timeout, this, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || seen) return;
    seen = Seen{box->windowTitle(),    box->text(),           box->textFormat(),
                box->icon(),           box->buttons().size(), box->standardButtons(),
                box->windowModality(), box->parentWidget()};
    if (auto* ok = box->button(QMessageBox::Ok))
      ok->click();
    else
      box->reject();
  });
  closer.start();

  window.ShowMessage(caption, text, kind);  // returns once the box is closed
  QVERIFY(seen.has_value());
  QCOMPARE(seen->caption, caption);
  QCOMPARE(seen->text, text);
  QCOMPARE(seen->format, Qt::PlainText);
  QCOMPARE(seen->icon, icon);
  QCOMPARE(seen->buttons, 1);
  QCOMPARE(seen->standard, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(seen->modality, Qt::ApplicationModal);
  QCOMPARE(seen->parent, &window);
  QVERIFY(!QApplication::activeModalWidget());
  window.close();
}

void TestMessageBox::seamReplacesBox() {
  AudioEngine audio(CreateDefaultAudioOutput());
  Tfrm_Main window(audio);
  struct Shown {
    QString caption, text;
    MessageKind kind;
  };
  QList<Shown> shown;
  window.SetMessageBox([&](const QString& caption, const QString& text, MessageKind kind) {
    shown.append({caption, text, kind});
  });

  window.ShowMessage(msg::kInfo, msg::kStopped, MessageKind::Information);
  QCOMPARE(shown.size(), 1);
  QCOMPARE(shown[0].caption, QStringLiteral("Info"));
  QCOMPARE(shown[0].text, QStringLiteral("Stopped"));
  QCOMPARE(shown[0].kind, MessageKind::Information);
  QVERIFY(!QApplication::activeModalWidget());
  window.close();
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
