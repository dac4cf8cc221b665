// The About window, opened with the main window's About button as the user opens it: its look, its
// texts, the copy buttons against the clipboard and the links against the desktop's URL handlers.
#include "WindowFixture.h"
#include "app/Unit1.h"
#include "app/Unit3.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

enum class Look { Picture, Label, Link, CopyButton, Bevel };

// What the desktop was asked to open.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened << url; }
};

}  // namespace

class TestAbout : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void window();
  void components_data();
  void components();
  void textsFitTheirBoxes();
  void versionLine();
  void eachOpeningIsAFreshWindow();
  void closingLeavesNothing_data();
  void closingLeavesNothing();
  void copyButtons_data();
  void copyButtons();
  void linksOpenOnAnyButton_data();
  void linksOpenOnAnyButton();

 private:
  // Presses About and runs `act` on the window once it shows; then closes it, with its close box unless
  // `act` closed it.
  void WithAbout(const std::function<void(Tfrm_About&)>& act);

  UrlRecorder urls_;
  std::unique_ptr<fixtures::WindowFixture> fx_;
  Tfrm_Main* window_ = nullptr;
};

void TestAbout::initTestCase() {
  for (const char* scheme : {"https", "mailto"}) QDesktopServices::setUrlHandler(scheme, &urls_, "open");
}

void TestAbout::cleanupTestCase() {
  for (const char* scheme : {"https", "mailto"}) QDesktopServices::unsetUrlHandler(scheme);
}

void TestAbout::init() {
  fx_ = std::make_unique<fixtures::WindowFixture>();
  window_ = &fx_->window();
  QVERIFY(fx_->Show());
  urls_.opened.clear();
}

void TestAbout::cleanup() {
  fx_.reset();
  window_ = nullptr;
}

void TestAbout::WithAbout(const std::function<void(Tfrm_About&)>& act) {
  bool ran = false;
  QTimer poll;
  poll.setInterval(10);
  connect(&poll, &QTimer::timeout, this, [&] {
    auto* about = qobject_cast<Tfrm_About*>(QApplication::activeModalWidget());
    if (!about || ran) return;
    ran = true;
    QPointer<Tfrm_About> open = about;
    act(*about);
    if (open && open->isVisible()) open->close();
  });
  poll.start();
  QTest::mouseClick(window_->btbtn_About, Qt::LeftButton);
  QVERIFY(ran);
  // Nothing of the window is left once the button's handler has returned.
  QVERIFY(window_->findChildren<Tfrm_About*>().isEmpty());
}

void TestAbout::window() {
  WithAbout([this](Tfrm_About& about) {
    QCOMPARE(about.objectName(), QStringLiteral("frm_About"));
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QVERIFY(about.isModal());
    QCOMPARE(about.size(), QSize(326, 408));
    QCOMPARE(about.minimumSize(), about.maximumSize());
    const Qt::WindowFlags flags = about.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    const QPoint offCentre = about.geometry().center() - window_->geometry().center();  // rounding only
    QVERIFY(qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1);
    QCOMPARE(about.palette().color(QPalette::Window), QColor(192, 192, 192));
    QCOMPARE(about.font().pixelSize(), 13);
  });
}

void TestAbout::components_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("rect");
  QTest::addColumn<Look>("look");
  const auto row = [](const char* name, QRect rect, Look look) {
    QTest::newRow(name) << QString::fromLatin1(name) << rect << look;
  };
  row("img_DevEnv", {232, 120, 82, 82}, Look::Picture);
  row("lbl_About", {40, 8, 234, 67}, Look::Label);
  row("lbl_DevEnv", {8, 120, 214, 16}, Look::Label);
  row("lbl_AuthorMail", {56, 72, 172, 16}, Look::Link);
  row("spbtn_MailCopy", {234, 72, 16, 16}, Look::CopyButton);
  row("lbl_DevEnvLink", {48, 134, 115, 16}, Look::Link);
  row("spbtn_DevEnvLinkCopy", {168, 134, 16, 16}, Look::CopyButton);
  row("lbl_Sdpo", {8, 153, 214, 36}, Look::Label);
  row("lbl_SdpoLink", {14, 186, 185, 16}, Look::Link);
  row("spbtn_SdpoLinkCopy", {202, 186, 16, 16}, Look::CopyButton);
  row("Bevel1", {8, 96, 306, 8}, Look::Bevel);
  row("img_Bass", {232, 208, 82, 39}, Look::Picture);
  row("lbl_Bass", {8, 212, 214, 16}, Look::Label);
  row("lbl_BassLink", {26, 228, 169, 16}, Look::Link);
  row("spbtn_BassLinkCopy", {200, 228, 16, 16}, Look::CopyButton);
  row("Label1", {10, 272, 304, 128}, Look::Label);
}

void TestAbout::components() {
  QFETCH(QString, name);
  QFETCH(QRect, rect);
  QFETCH(Look, look);
  WithAbout([&](Tfrm_About& about) {
    auto* control = about.findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), rect);
    QVERIFY(control->isVisible());
    auto* label = qobject_cast<QLabel*>(control);
    switch (look) {
      case Look::Picture:
        QVERIFY(label && !label->pixmap().isNull());
        QVERIFY(label->pixmap().deviceIndependentSize().width() <= rect.width());
        QVERIFY(label->pixmap().deviceIndependentSize().height() <= rect.height());
        break;
      case Look::Label:
        QVERIFY(label && !label->text().isEmpty());
        QVERIFY(label->toolTip().isEmpty());
        QVERIFY(!label->font().underline());
        break;
      case Look::Link:
        QVERIFY(label && !label->text().isEmpty());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QVERIFY(label->font().underline());
        QCOMPARE(label->font().pixelSize(), 13);
        QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(label->toolTip().endsWith(label->text()));
        break;
      case Look::CopyButton: {
        auto* button = qobject_cast<QToolButton*>(control);
        QVERIFY(button);
        QVERIFY(button->text().isEmpty());
        QVERIFY(button->icon().isNull());
        QCOMPARE(button->toolTip(), QStringLiteral("Copy address to clipboard"));
        break;
      }
      case Look::Bevel:
        break;
    }
  });
}

void TestAbout::textsFitTheirBoxes() {
  // A text cut off at its label's edge is a credit or an address the user cannot read.
  WithAbout([](Tfrm_About& about) {
    for (const QLabel* label : about.findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;
      const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
      const QRect needed = label->fontMetrics().boundingRect(label->contentsRect(), flags, label->text());
      QVERIFY2(label->contentsRect().contains(needed), qPrintable(QStringLiteral("%1 needs %2 x %3")
                                                                      .arg(label->objectName())
                                                                      .arg(needed.width())
                                                                      .arg(needed.height())));
    }
  });
}

void TestAbout::versionLine() {
  WithAbout([](Tfrm_About& about) {
    const QStringList lines = about.lbl_About->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("Sonabrik"));
    const QRegularExpression version(
        QStringLiteral("^Version - %1 \\((January|February|March|April|May|June|July|August|September|"
                       "October|November|December), 20\\d\\d\\)$")
            .arg(QRegularExpression::escape(QStringLiteral(SONABRIK_PROJECT_VERSION))));
    QVERIFY2(version.match(lines[1]).hasMatch(), qPrintable(lines[1]));
    QCOMPARE(lines[2], QString());
    QVERIFY(!lines[3].isEmpty());
  });
}

void TestAbout::eachOpeningIsAFreshWindow() {
  QPointer<Tfrm_About> first;
  QString firstTexts;
  const auto texts = [](Tfrm_About& about) {
    QStringList all;
    for (const QLabel* label : about.findChildren<QLabel*>()) all << label->text() << label->toolTip();
    return all.join(QLatin1Char('|'));
  };
  WithAbout([&](Tfrm_About& about) {
    first = &about;
    firstTexts = texts(about);
  });
  QTRY_VERIFY(first.isNull());
  WithAbout([&](Tfrm_About& about) {
    QVERIFY(&about != first.data());
    QCOMPARE(texts(about), firstTexts);
  });
}

void TestAbout::closingLeavesNothing_data() {
  QTest::addColumn<bool>("escape");
  QTest::newRow("close box") << false;
  QTest::newRow("Escape") << true;
}

void TestAbout::closingLeavesNothing() {
  QFETCH(bool, escape);
  QPointer<Tfrm_About> about;
  WithAbout([&](Tfrm_About& shown) {
    about = &shown;
    if (escape)
      QTest::keyClick(&shown, Qt::Key_Escape);
    else
      shown.close();
    QVERIFY(!shown.isVisible());
  });
  QVERIFY(about.isNull());
  QVERIFY(window_->isEnabled());
}

void TestAbout::copyButtons_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("scheme");  // what the hint has and the shown text has not
  QTest::newRow("mail") << "spbtn_MailCopy"
                        << "lbl_AuthorMail"
                        << "mailto:";
  QTest::newRow("development environment") << "spbtn_DevEnvLinkCopy"
                                           << "lbl_DevEnvLink"
                                           << "https://";
  QTest::newRow("serial port") << "spbtn_SdpoLinkCopy"
                               << "lbl_SdpoLink"
                               << "https://";
  QTest::newRow("audio") << "spbtn_BassLinkCopy"
                         << "lbl_BassLink"
                         << "https://";
}

void TestAbout::copyButtons() {
  QFETCH(QString, button);
  QFETCH(QString, label);
  QFETCH(QString, scheme);
  QApplication::clipboard()->setText(QStringLiteral("held before"));
  WithAbout([&](Tfrm_About& about) {
    const QLabel* shown = about.findChild<QLabel*>(label);
    QCOMPARE(shown->toolTip(), scheme + shown->text());
    QTest::mouseClick(about.findChild<QToolButton*>(button), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), shown->text());
    QVERIFY(!QApplication::clipboard()->text().contains(QLatin1Char(':')));
    QVERIFY(urls_.opened.isEmpty());
  });
}

void TestAbout::linksOpenOnAnyButton_data() {
  QTest::addColumn<QString>("label");
  QTest::addColumn<Qt::MouseButton>("button");
  for (const char* label : {"lbl_AuthorMail", "lbl_DevEnvLink", "lbl_SdpoLink", "lbl_BassLink"}) {
    QTest::addRow("%s, left", label) << QString::fromLatin1(label) << Qt::LeftButton;
    QTest::addRow("%s, right", label) << QString::fromLatin1(label) << Qt::RightButton;
  }
  QTest::newRow("middle") << "lbl_BassLink" << Qt::MiddleButton;
}

void TestAbout::linksOpenOnAnyButton() {
  QFETCH(QString, label);
  QFETCH(Qt::MouseButton, button);
  WithAbout([&](Tfrm_About& about) {
    QLabel* link = about.findChild<QLabel*>(label);
    QTest::mousePress(link, button);
    QVERIFY(urls_.opened.isEmpty());  // on the release, not the press
    QTest::mouseRelease(link, button);
    QCOMPARE(urls_.opened, QList<QUrl>{QUrl(link->toolTip())});
    QVERIFY(about.isVisible());
  });
}

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
