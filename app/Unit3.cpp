#include "app/Unit3.h"

#include "app/Bind.h"
#include "app/Icons.h"
#include "app/WindowLook.h"

#include "SonabrikVersion.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolButton>
#include <QUrl>

using sonabrik::Bind;
using sonabrik::RenderSvg;

namespace {

constexpr QSize kClientSize(326, 408);

// The project's contact address, and the pages of what it is built with, as the labels show them.
constexpr char kMail[] = "sonabrik@example.org";
constexpr char kQtPage[] = "www.qt.io";
constexpr char kSerialPortPage[] = "doc.qt.io/qt-6/qserialport.html";
constexpr char kPortAudioPage[] = "www.portaudio.com";

constexpr char kCopyHint[] = "Copy address to clipboard";

// Our own line under the name and the version, and the disclaimer with the pages of the libraries that
// have no link of their own.
constexpr char kTagLine[] = "Audio clips into ISD1700 voice chips";
constexpr char kDisclaimer[] =
    "This program is provided \"as is\", without warranty of any kind, express or implied. In no event "
    "shall its authors be liable for any damage arising from its use, lost recordings and chips "
    "included. Sound is decoded, resampled and compared with libsndfile (libsndfile.github.io/libsndfile), "
    "libmpg123 (mpg123.de), libsoxr (sourceforge.net/projects/soxr), KissFFT and libebur128, each under "
    "its own licence.";

QString VersionLine() {
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  static_assert(SONABRIK_RELEASE_MONTH >= 1 && SONABRIK_RELEASE_MONTH <= 12);
  return QStringLiteral("Version - %1 (%2, %3)")
      .arg(QLatin1String(SONABRIK_VERSION), QLatin1String(months[SONABRIK_RELEASE_MONTH - 1]))
      .arg(SONABRIK_RELEASE_YEAR);
}

// A sunken line along the bottom edge of its box, between the program's name and its credits.
class BottomLine : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, height() - 2, width() - 1, height() - 2);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
  }
};

// `name` rendered into `box`: stretched to it, or at its own size when that fits, never enlarged.
QPixmap Picture(const QString& name, QSize box, bool stretch) {
  QSvgRenderer renderer(QStringLiteral(":/about/%1.svg").arg(name));
  const QSize size =
      stretch ? box
              : renderer.defaultSize().scaled(box.boundedTo(renderer.defaultSize()), Qt::KeepAspectRatio);
  return RenderSvg(renderer, size, qApp->devicePixelRatio());
}

enum class Kind { Picture, Label, LinkLabel, CopyButton, Bevel };

struct ControlRow {
  void (*bind)(Tfrm_About&, QWidget*);
  const char* name;
  Kind kind;
  QRect rect;
  Qt::Alignment align;  // of a label's text
  bool wrap;            // a label's words wrap at its edge
};

using A = Tfrm_About;
constexpr Qt::Alignment kCentred = Qt::AlignHCenter | Qt::AlignTop;
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignTop;

// Every component, in the order of the form.
// clang-format off
constexpr ControlRow kControls[] = {
  {Bind<&A::img_DevEnv>,           "img_DevEnv",           Kind::Picture,    {232, 120, 82, 82},  kCentred, false},
  {Bind<&A::lbl_About>,            "lbl_About",            Kind::Label,      {40, 8, 234, 67},    kCentred, false},
  {Bind<&A::lbl_DevEnv>,           "lbl_DevEnv",           Kind::Label,      {8, 120, 214, 16},   kCentred, true},
  {Bind<&A::lbl_AuthorMail>,       "lbl_AuthorMail",       Kind::LinkLabel,  {56, 72, 172, 16},   kCentred, false},
  {Bind<&A::spbtn_MailCopy>,       "spbtn_MailCopy",       Kind::CopyButton, {234, 72, 16, 16},   kLeft,    false},
  {Bind<&A::lbl_DevEnvLink>,       "lbl_DevEnvLink",       Kind::LinkLabel,  {48, 134, 115, 16},  kLeft,    false},
  {Bind<&A::spbtn_DevEnvLinkCopy>, "spbtn_DevEnvLinkCopy", Kind::CopyButton, {168, 134, 16, 16},  kLeft,    false},
  {Bind<&A::lbl_Sdpo>,             "lbl_Sdpo",             Kind::Label,      {8, 153, 214, 36},   kCentred, true},
  {Bind<&A::lbl_SdpoLink>,         "lbl_SdpoLink",         Kind::LinkLabel,  {14, 186, 185, 16},  kLeft,    false},
  {Bind<&A::spbtn_SdpoLinkCopy>,   "spbtn_SdpoLinkCopy",   Kind::CopyButton, {202, 186, 16, 16},  kLeft,    false},
  {Bind<&A::Bevel1>,               "Bevel1",               Kind::Bevel,      {8, 96, 306, 8},     kLeft,    false},
  {Bind<&A::img_Bass>,             "img_Bass",             Kind::Picture,    {232, 208, 82, 39},  kCentred, false},
  {Bind<&A::lbl_Bass>,             "lbl_Bass",             Kind::Label,      {8, 212, 214, 16},   kCentred, true},
  {Bind<&A::lbl_BassLink>,         "lbl_BassLink",         Kind::LinkLabel,  {26, 228, 169, 16},  kLeft,    false},
  {Bind<&A::spbtn_BassLinkCopy>,   "spbtn_BassLinkCopy",   Kind::CopyButton, {200, 228, 16, 16},  kLeft,    false},
  {Bind<&A::Label1>,               "Label1",               Kind::Label,      {10, 272, 304, 128}, kCentred, true},
};
// clang-format on

QWidget* MakeControl(const ControlRow& row, const QFont& font, QWidget* parent) {
  switch (row.kind) {
    case Kind::Picture:
    case Kind::Label: {
      auto* label = new QLabel(parent);
      label->setAlignment(row.align);
      label->setWordWrap(row.wrap);
      return label;
    }
    case Kind::LinkLabel: {
      auto* label = new QLabel(parent);
      label->setAlignment(row.align);
      QFont underlined = font;
      underlined.setUnderline(true);
      label->setFont(underlined);
      QPalette pal = label->palette();
      pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
      label->setPalette(pal);
      label->setCursor(Qt::PointingHandCursor);
      return label;
    }
    case Kind::CopyButton: {
      auto* button = new QToolButton(parent);
      button->setToolTip(QString::fromLatin1(kCopyHint));
      return button;
    }
    case Kind::Bevel:
      return new BottomLine(parent);
  }
  Q_UNREACHABLE();
}

// A link label shows `page` and opens it with its scheme, which its hint holds.
void SetLink(QLabel& label, const QString& shown, const QString& target) {
  label.setText(shown);
  label.setToolTip(target);
}

}  // namespace

Tfrm_About::Tfrm_About(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("frm_About"));
  setWindowTitle(QStringLiteral("About"));
  sonabrik::ApplyWindowLook(*this);
  setFixedSize(kClientSize);
  setSizeGripEnabled(false);

  CreateControls();
  ConnectEvents();

  if (owner) move(owner->geometry().center() - QPoint(kClientSize.width() / 2, kClientSize.height() / 2));
}

void Tfrm_About::CreateControls() {
  for (const ControlRow& row : kControls) {
    QWidget* control = MakeControl(row, font(), this);
    control->setObjectName(QString::fromLatin1(row.name));
    control->setGeometry(row.rect);
    row.bind(*this, control);
  }

  img_DevEnv->setPixmap(Picture(QStringLiteral("devenv"), img_DevEnv->size(), true));
  img_Bass->setPixmap(Picture(QStringLiteral("audio"), img_Bass->size(), false));
  img_Bass->setAlignment(Qt::AlignCenter);

  lbl_About->setText(QStringLiteral("Sonabrik\n%1\n\n%2").arg(VersionLine(), QLatin1String(kTagLine)));
  lbl_DevEnv->setText(QStringLiteral("This program was created with Qt"));
  lbl_Sdpo->setText(QStringLiteral("using the QSerialPort class from\nthe Qt Serial Port module"));
  lbl_Bass->setText(QStringLiteral("libsndfile, mpg123, soxr, PortAudio"));
  Label1->setText(QString::fromLatin1(kDisclaimer));

  const QString mail = QString::fromLatin1(kMail);
  SetLink(*lbl_AuthorMail, mail, QStringLiteral("mailto:") + mail);
  for (auto [label, page] : {std::pair{lbl_DevEnvLink, kQtPage}, std::pair{lbl_SdpoLink, kSerialPortPage},
                             std::pair{lbl_BassLink, kPortAudioPage}}) {
    SetLink(*label, QString::fromLatin1(page), QStringLiteral("https://") + QString::fromLatin1(page));
  }
}

void Tfrm_About::ConnectEvents() {
  for (QLabel* link : {lbl_AuthorMail, lbl_DevEnvLink, lbl_SdpoLink, lbl_BassLink})
    link->installEventFilter(this);
  connect(spbtn_MailCopy, &QToolButton::clicked, this, [this] { spbtn_MailCopyClick(spbtn_MailCopy); });
  connect(spbtn_DevEnvLinkCopy, &QToolButton::clicked, this,
          [this] { spbtn_DevEnvLinkCopyClick(spbtn_DevEnvLinkCopy); });
  connect(spbtn_SdpoLinkCopy, &QToolButton::clicked, this,
          [this] { spbtn_SdpoLinkCopyClick(spbtn_SdpoLinkCopy); });
  connect(spbtn_BassLinkCopy, &QToolButton::clicked, this,
          [this] { spbtn_BassLinkCopyClick(spbtn_BassLinkCopy); });
}

void Tfrm_About::closeEvent(QCloseEvent* event) {
  FormClose(this);
  QDialog::closeEvent(event);
}

bool Tfrm_About::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->position().toPoint();
    lbl_AuthorMailMouseUp(watched, mouse->button(), mouse->modifiers(), at.x(), at.y());
  }
  return QDialog::eventFilter(watched, event);
}

void Tfrm_About::FormClose(QObject*) {
  // Closing destroys the window; the About button, which waits for it, only checks that it is gone.
  setAttribute(Qt::WA_DeleteOnClose);
}

void Tfrm_About::lbl_AuthorMailMouseUp(QObject* sender, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
  // What the desktop does with the link is its own affair: a failure shows nothing.
  if (const auto* label = qobject_cast<QLabel*>(sender)) QDesktopServices::openUrl(QUrl(label->toolTip()));
}

void Tfrm_About::spbtn_MailCopyClick(QObject*) {
  QApplication::clipboard()->setText(lbl_AuthorMail->text());
}

void Tfrm_About::spbtn_DevEnvLinkCopyClick(QObject*) {
  QApplication::clipboard()->setText(lbl_DevEnvLink->text());
}

void Tfrm_About::spbtn_SdpoLinkCopyClick(QObject*) {
  QApplication::clipboard()->setText(lbl_SdpoLink->text());
}

void Tfrm_About::spbtn_BassLinkCopyClick(QObject*) {
  QApplication::clipboard()->setText(lbl_BassLink->text());
}
