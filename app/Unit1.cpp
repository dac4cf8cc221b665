#include "app/Unit1.h"

#include "app/Icons.h"
#include "app/PortTable.h"
#include "tracks/Summary.h"
#include "tracks/TrackRows.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>

using namespace sonabrik;

Tfrm_Main* frm_Main = nullptr;

namespace {

constexpr QSize kClientSize(750, 300);
constexpr int kProgressIntervalMs = 500;

constexpr Qt::Edges kTopLeft = Qt::TopEdge | Qt::LeftEdge;
constexpr Qt::Edges kTopRight = Qt::TopEdge | Qt::RightEdge;
constexpr Qt::Edges kBottomLeft = Qt::BottomEdge | Qt::LeftEdge;
constexpr Qt::Edges kBottomRight = Qt::BottomEdge | Qt::RightEdge;
constexpr Qt::Edges kAllEdges = Qt::TopEdge | Qt::LeftEdge | Qt::BottomEdge | Qt::RightEdge;

// The port list's rows are 16 pixels high whatever the style would make them.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

QPushButton* MakePictureButton(QWidget* parent, const char* name, const char* icon, const char* hint) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setIcon(LoadIcon(QString::fromLatin1(icon)));
  button->setIconSize(QSize(24, 24));
  button->setToolTip(QString::fromLatin1(hint));
  return button;
}

QLabel* MakeStaticText(QWidget* parent, const char* name, const char* text, const char* hint) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignCenter);
  label->setFrameStyle(QFrame::Box | QFrame::Plain);
  label->setLineWidth(1);
  label->setToolTip(QString::fromLatin1(hint));
  label->setFocusPolicy(Qt::NoFocus);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(pal);
  return label;
}

}  // namespace

Tfrm_Main::Tfrm_Main(AudioEngine& audio, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      audio_(audio),
      anchors_(kClientSize) {
  frm_Main = this;
  setObjectName(QStringLiteral("frm_Main"));
  setWindowTitle(QStringLiteral("Sonabrik"));
  setWindowIcon(LoadAppIcon());

  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(13);
  setFont(font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(192, 192, 192));
  setPalette(pal);
  setAutoFillBackground(true);
  setAcceptDrops(false);  // files dropped from outside change nothing

  CreateControls();

  // The track list's buttons.
  connect(btbtn_Add, &QPushButton::clicked, this, [this] { btbtn_AddClick(btbtn_Add); });
  connect(btbtn_Del, &QPushButton::clicked, this, [this] { btbtn_DelClick(btbtn_Del); });
  connect(btbtn_CopyRows, &QPushButton::clicked, this, [this] { btbtn_CopyRowsClick(btbtn_CopyRows); });
  connect(btbtn_CopyCols, &QPushButton::clicked, this, [this] { btbtn_CopyColsClick(btbtn_CopyCols); });

  resize(kClientSize);
  setMinimumSize(kClientSize);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desk = screen->availableGeometry();
    move(desk.center() - QPoint(kClientSize.width() / 2, kClientSize.height() / 2));
  }

  FormCreate(this);
}

Tfrm_Main::~Tfrm_Main() {
  if (frm_Main == this) frm_Main = nullptr;
}

void Tfrm_Main::CreateControls() {
  // Created in tab order, so Qt's focus chain is the tab order as well.
  lstvw_Files = new QTreeWidget(this);
  lstvw_Files->setObjectName(QStringLiteral("lstvw_Files"));
  ConfigureTrackList(*lstvw_Files);
  anchors_.Add(lstvw_Files, {8, 56, 734, 184}, kAllEdges);

  btbtn_Detect = MakePictureButton(this, "btbtn_Detect", "detect", "Detect ISD1700");
  anchors_.Add(btbtn_Detect, {104, 248, 40, 40}, kBottomLeft);
  btbtn_Start = MakePictureButton(this, "btbtn_Start", "start", "Start download");
  anchors_.Add(btbtn_Start, {462, 248, 40, 40}, kBottomRight);

  cmbbx_Ports = new QComboBox(this);
  cmbbx_Ports->setObjectName(QStringLiteral("cmbbx_Ports"));
  cmbbx_Ports->setEditable(false);
  cmbbx_Ports->setToolTip(QStringLiteral("Select port"));
  cmbbx_Ports->setItemDelegate(new FixedHeightDelegate(16, cmbbx_Ports));
  anchors_.Add(cmbbx_Ports, {8, 256, 88, 24}, kBottomLeft);

  sttxt_Model = MakeStaticText(this, "sttxt_Model", kUnknownModel, "ISD1700 model");
  anchors_.Add(sttxt_Model, {152, 256, 88, 24}, kBottomLeft);
  sttxt_Dur = MakeStaticText(this, "sttxt_Dur", "-", "Total duration / ISD1700 capacity");
  anchors_.Add(sttxt_Dur, {366, 256, 88, 24}, kBottomRight);

  prgbr_Progress = new QProgressBar(this);
  prgbr_Progress->setObjectName(QStringLiteral("prgbr_Progress"));
  prgbr_Progress->setTextVisible(false);
  prgbr_Progress->setFocusPolicy(Qt::NoFocus);
  prgbr_Progress->setRange(0, 100);
  prgbr_Progress->setValue(0);
  anchors_.Add(prgbr_Progress, {510, 256, 88, 24}, kBottomRight);

  btbtn_Stop = MakePictureButton(this, "btbtn_Stop", "stop", "Stop download");
  anchors_.Add(btbtn_Stop, {606, 248, 40, 40}, kBottomRight);
  btbtn_About = MakePictureButton(this, "btbtn_About", "about", "About");
  anchors_.Add(btbtn_About, {702, 8, 40, 40}, kTopRight);
  btbtn_CopyRows =
      MakePictureButton(this, "btbtn_CopyRows", "copyrows", "Copy addresses row by row to clipboard");
  anchors_.Add(btbtn_CopyRows, {654, 248, 40, 40}, kBottomRight);
  btbtn_CopyCols =
      MakePictureButton(this, "btbtn_CopyCols", "copycols", "Copy addresses column by column to clipboard");
  anchors_.Add(btbtn_CopyCols, {702, 248, 40, 40}, kBottomRight);
  btbtn_Add = MakePictureButton(this, "btbtn_Add", "add", "Add files to list...");
  anchors_.Add(btbtn_Add, {8, 8, 40, 40}, kTopLeft);
  btbtn_Del = MakePictureButton(this, "btbtn_Del", "del", "Remove checked files from list");
  anchors_.Add(btbtn_Del, {56, 8, 40, 40}, kTopLeft);
  btbtn_Play = MakePictureButton(this, "btbtn_Play", "play", "Play/Stop");
  anchors_.Add(btbtn_Play, {104, 8, 40, 40}, kTopLeft);

  trkbr_Volume = new QSlider(Qt::Horizontal, this);
  trkbr_Volume->setObjectName(QStringLiteral("trkbr_Volume"));
  trkbr_Volume->setRange(0, 100);
  trkbr_Volume->setTickPosition(QSlider::NoTicks);
  trkbr_Volume->setToolTip(QStringLiteral("Volume"));
  // Set before any change handler is connected: start-up leaves the output volume as it is.
  trkbr_Volume->setValue(50);
  anchors_.Add(trkbr_Volume, {152, 16, 88, 25}, kTopLeft);

  const QWidget* chain[] = {lstvw_Files, btbtn_Detect, btbtn_Start,    cmbbx_Ports,
                            btbtn_Stop,  btbtn_About,  btbtn_CopyRows, btbtn_CopyCols,
                            btbtn_Add,   btbtn_Del,    btbtn_Play,     trkbr_Volume};
  for (size_t i = 1; i < std::size(chain); ++i)
    setTabOrder(const_cast<QWidget*>(chain[i - 1]), const_cast<QWidget*>(chain[i]));

  tmr_Progress = new QTimer(this);
  tmr_Progress->setObjectName(QStringLiteral("tmr_Progress"));
  tmr_Progress->setInterval(kProgressIntervalMs);

  diag_OpenFile = new QFileDialog(this);
  diag_OpenFile->setObjectName(QStringLiteral("diag_OpenFile"));
  // Qt's own dialog everywhere, so the title, the filter and the detail view hold.
  diag_OpenFile->setOption(QFileDialog::DontUseNativeDialog);
  diag_OpenFile->setWindowTitle(QStringLiteral("Открыть файл"));
  // "*", not "*.*": on Linux the latter hides names without a dot.
  diag_OpenFile->setNameFilter(QStringLiteral("All files (*)"));
  diag_OpenFile->setFileMode(QFileDialog::ExistingFiles);
  diag_OpenFile->setAcceptMode(QFileDialog::AcceptOpen);
  diag_OpenFile->setViewMode(QFileDialog::Detail);
  diag_OpenFile->setSizeGripEnabled(true);

  // The device link: closed until the user picks a port.
  sdpo_Port = new SerialLink(this);
  sdpo_Port->setObjectName(QStringLiteral("sdpo_Port"));
  sdpo_Port->SetDevice(DefaultPortName());
  connect(sdpo_Port, &SerialLink::RxData, this, [this] { sdpo_PortRxData(sdpo_Port); });
  connect(btbtn_Detect, &QPushButton::clicked, this, [this] { btbtn_DetectClick(btbtn_Detect); });
  ConnectPortSelection();
}

void Tfrm_Main::FormCreate(QObject*) {
  str_Model = QString::fromLatin1(kUnknownModel);
  dbl_Capacity = 0;
  dbl_Duration = 0;
  int_Track = -1;
  // Number texts are written and read with "." through the C locale where they are made
  // (tracks/NumberText), so nothing process-wide changes here: that would also reach the file dialog.
  // Qt paints every widget double-buffered already, and the list keeps its highlight without focus
  // (ConfigureTrackList).
  InitAudio();
  UpdateSummary();
}

void Tfrm_Main::FormClose(QObject*) {
  ClosePort();
  FreeAudio();
}

void Tfrm_Main::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    closed_ = true;
    FormClose(this);
  }
  event->accept();
}

void Tfrm_Main::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  anchors_.Apply(size());
}

void Tfrm_Main::ShowMessage(const QString& caption, const QString& text, MessageKind kind) {
  if (messageBox_)
    messageBox_(caption, text, kind);
  else
    ShowModalMessage(this, caption, text, kind);
}

void Tfrm_Main::SetMessageBox(MessageBoxFn show) {
  messageBox_ = std::move(show);
}
