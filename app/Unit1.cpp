#include "app/Unit1.h"

#include "app/Bind.h"
#include "app/FileDrop.h"
#include "app/Icons.h"
#include "app/PortList.h"
#include "app/TrackRows.h"
#include "app/WindowLook.h"
#include "device/ChipModels.h"
#include "device/DeviceCode.h"
#include "device/Messages.h"
#include "device/PortTable.h"
#include "device/ProgressEstimate.h"
#include "device/SerialLink.h"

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

constexpr Qt::Edges kTopLeft = Qt::TopEdge | Qt::LeftEdge;
constexpr Qt::Edges kTopRight = Qt::TopEdge | Qt::RightEdge;
constexpr Qt::Edges kBottomLeft = Qt::BottomEdge | Qt::LeftEdge;
constexpr Qt::Edges kBottomRight = Qt::BottomEdge | Qt::RightEdge;
constexpr Qt::Edges kAllEdges = Qt::TopEdge | Qt::LeftEdge | Qt::BottomEdge | Qt::RightEdge;

enum class Kind { PictureButton, Slider, TrackList, PortList, StaticText, ProgressBar };

struct ControlRow {
  void (*bind)(Tfrm_Main&, QWidget*);
  const char* name;
  Kind kind;
  QRect rect;  // in the client area at its design size
  const char* hint;
  Qt::Edges anchors;  // the edges it keeps its distance to
  const char* look;   // the picture, or the text shown first
};

using W = Tfrm_Main;

// Every control, in tab order: created in this order, Qt's focus chain is the tab order too.
// clang-format off
constexpr ControlRow kControls[] = {
  {Bind<&W::lstvw_Files>,    "lstvw_Files",    Kind::TrackList,     {8, 56, 734, 184},  "",                                             kAllEdges,    ""},
  {Bind<&W::btbtn_Detect>,   "btbtn_Detect",   Kind::PictureButton, {104, 248, 40, 40}, "Detect ISD1700",                               kBottomLeft,  "detect"},
  {Bind<&W::btbtn_Start>,    "btbtn_Start",    Kind::PictureButton, {462, 248, 40, 40}, "Start download",                               kBottomRight, "start"},
  {Bind<&W::cmbbx_Ports>,    "cmbbx_Ports",    Kind::PortList,      {8, 256, 88, 24},   "Select port",                                  kBottomLeft,  ""},
  {Bind<&W::sttxt_Model>,    "sttxt_Model",    Kind::StaticText,    {152, 256, 88, 24}, "ISD1700 model",                                kBottomLeft,  kUnknownModel},
  {Bind<&W::sttxt_Dur>,      "sttxt_Dur",      Kind::StaticText,    {366, 256, 88, 24}, "Total duration / ISD1700 capacity",            kBottomRight, "-"},
  {Bind<&W::prgbr_Progress>, "prgbr_Progress", Kind::ProgressBar,   {510, 256, 88, 24}, "",                                             kBottomRight, ""},
  {Bind<&W::btbtn_Stop>,     "btbtn_Stop",     Kind::PictureButton, {606, 248, 40, 40}, "Stop download",                                kBottomRight, "stop"},
  {Bind<&W::btbtn_About>,    "btbtn_About",    Kind::PictureButton, {702, 8, 40, 40},   "About",                                        kTopRight,    "about"},
  {Bind<&W::btbtn_CopyRows>, "btbtn_CopyRows", Kind::PictureButton, {654, 248, 40, 40}, "Copy addresses row by row to clipboard",       kBottomRight, "copyrows"},
  {Bind<&W::btbtn_CopyCols>, "btbtn_CopyCols", Kind::PictureButton, {702, 248, 40, 40}, "Copy addresses column by column to clipboard", kBottomRight, "copycols"},
  {Bind<&W::btbtn_Add>,      "btbtn_Add",      Kind::PictureButton, {8, 8, 40, 40},     "Add files to list...",                         kTopLeft,     "add"},
  {Bind<&W::btbtn_Del>,      "btbtn_Del",      Kind::PictureButton, {56, 8, 40, 40},    "Remove checked files from list",               kTopLeft,     "del"},
  {Bind<&W::btbtn_Play>,     "btbtn_Play",     Kind::PictureButton, {104, 8, 40, 40},   "Play/Stop",                                    kTopLeft,     "play"},
  {Bind<&W::trkbr_Volume>,   "trkbr_Volume",   Kind::Slider,        {152, 16, 88, 25},  "Volume",                                       kTopLeft,     ""},
  {Bind<&W::btbtn_Verify>,   "btbtn_Verify",   Kind::PictureButton, {248, 8, 40, 40},   "Verify: the chip plays its tracks back to compare them with their files", kTopLeft, "verify"},
};
// clang-format on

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

QWidget* MakeControl(Kind kind, const QString& look, QWidget* parent) {
  switch (kind) {
    case Kind::PictureButton: {
      auto* button = new QPushButton(parent);
      button->setIcon(LoadIcon(look));
      button->setIconSize(QSize(24, 24));
      return button;
    }
    case Kind::Slider: {
      auto* slider = new QSlider(Qt::Horizontal, parent);
      slider->setRange(0, 100);
      slider->setTickPosition(QSlider::NoTicks);
      // Set before any change handler is connected: start-up leaves the output volume as it is.
      slider->setValue(50);
      return slider;
    }
    case Kind::TrackList: {
      auto* list = new QTreeWidget(parent);
      ConfigureTrackList(*list);
      return list;
    }
    case Kind::PortList: {
      auto* ports = new PortList(parent);
      ports->setEditable(false);
      ports->setItemDelegate(new FixedHeightDelegate(16, ports));
      return ports;
    }
    case Kind::StaticText: {
      auto* label = new QLabel(look, parent);
      label->setAlignment(Qt::AlignCenter);
      label->setFrameStyle(QFrame::Box | QFrame::Plain);
      label->setLineWidth(1);
      label->setFocusPolicy(Qt::NoFocus);
      QPalette pal = label->palette();
      pal.setColor(QPalette::WindowText, Qt::black);
      label->setPalette(pal);
      return label;
    }
    case Kind::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setTextVisible(false);
      bar->setFocusPolicy(Qt::NoFocus);
      bar->setRange(0, 100);
      bar->setValue(0);
      return bar;
    }
  }
  Q_UNREACHABLE();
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

  ApplyWindowLook(*this);
  setAcceptDrops(false);  // files are taken on the track list alone

  CreateControls();
  ConnectEvents();

  resize(kClientSize);
  setMinimumSize(kClientSize);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desk = screen->availableGeometry();
    move(desk.center() - QPoint(kClientSize.width() / 2, kClientSize.height() / 2));
  }

  FormCreate(this);
}

Tfrm_Main::~Tfrm_Main() {
  // A window destroyed without closing leaves no stream playing with an end aimed at it.
  if (!closed_) StopPlayback();
  audio_.SetDeviceMissing({});
  if (frm_Main == this) frm_Main = nullptr;
}

void Tfrm_Main::CreateControls() {
  QWidget* previous = nullptr;
  for (const ControlRow& row : kControls) {
    QWidget* control = MakeControl(row.kind, QString::fromLatin1(row.look), this);
    control->setObjectName(QString::fromLatin1(row.name));
    control->setToolTip(QString::fromLatin1(row.hint));
    anchors_.Add(control, row.rect, row.anchors);
    row.bind(*this, control);
    if (control->focusPolicy() == Qt::NoFocus) continue;
    if (previous) setTabOrder(previous, control);
    previous = control;
  }

  tmr_Progress = new QTimer(this);
  tmr_Progress->setObjectName(QStringLiteral("tmr_Progress"));
  tmr_Progress->setInterval(kProgressTickMs);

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
  alarm_ = std::make_unique<TimerAlarm>(TimeSource::Steady());
  board_ = std::make_unique<BoardSession>(*sdpo_Port, TimeSource::Steady(), *alarm_);
  download_ = std::make_unique<Download>(*board_, rows_, player_);
}

// Every event of the window and its handler.
void Tfrm_Main::ConnectEvents() {
  connect(btbtn_Add, &QPushButton::clicked, this, [this] { btbtn_AddClick(btbtn_Add); });
  connect(btbtn_Del, &QPushButton::clicked, this, [this] { btbtn_DelClick(btbtn_Del); });
  connect(cmbbx_Ports, &PortList::Entered, this, [this] { cmbbx_PortsEnter(cmbbx_Ports); });
  connect(cmbbx_Ports, &QComboBox::activated, this, [this] { cmbbx_PortsSelect(cmbbx_Ports); });
  connect(sdpo_Port, &SerialLink::RxData, this, [this] { sdpo_PortRxData(sdpo_Port); });
  connect(btbtn_Detect, &QPushButton::clicked, this, [this] { btbtn_DetectClick(btbtn_Detect); });
  connect(btbtn_Start, &QPushButton::clicked, this, [this] { btbtn_StartClick(btbtn_Start); });
  connect(btbtn_Stop, &QPushButton::clicked, this, [this] { btbtn_StopClick(btbtn_Stop); });
  connect(tmr_Progress, &QTimer::timeout, this, [this] { tmr_ProgressTimer(tmr_Progress); });
  ConnectBoard();
  connect(download_.get(), &Download::Happened, this,
          [this](Download::Event event) { ProcessDeviceCode(event); });
  connect(download_.get(), &Download::RowRecorded, this,
          [this](int row, int start, int end) { SetRowAddresses(*lstvw_Files, row, start, end); });
  connect(download_.get(), &Download::CannotPlay, this, [this](const QString& file) {
    PostMessage(QString::fromLatin1(msg::kError), msg::CannotPlay(file), MessageKind::Error);
  });
  connect(btbtn_CopyRows, &QPushButton::clicked, this, [this] { btbtn_CopyRowsClick(btbtn_CopyRows); });
  connect(btbtn_CopyCols, &QPushButton::clicked, this, [this] { btbtn_CopyColsClick(btbtn_CopyCols); });
  connect(btbtn_Play, &QPushButton::clicked, this, [this] { btbtn_PlayClick(btbtn_Play); });
  connect(trkbr_Volume, &QSlider::valueChanged, this, [this] { trkbr_VolumeChange(trkbr_Volume); });
  trkbr_Volume->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(trkbr_Volume, &QWidget::customContextMenuRequested, this,
          [this](QPoint at) { trkbr_VolumeContextPopup(trkbr_Volume, at); });
  // Said on whichever thread opened the output, under the engine's lock: the box waits for the UI thread.
  audio_.SetDeviceMissing([this](const QString& device) {
    QMetaObject::invokeMethod(
        this, [this, device] { OutputMissing(device); }, Qt::QueuedConnection);
  });
  connect(btbtn_About, &QPushButton::clicked, this, [this] { btbtn_AboutClick(btbtn_About); });
  ConnectVerify();
  ConnectProject();
  new DragFilter(*lstvw_Files,
                 {[this](Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at) {
                    lstvw_FilesMouseDown(lstvw_Files, button, shift, at.x(), at.y());
                  },
                  [this](QPoint at, DragState state) {
                    bool accept = false;
                    lstvw_FilesDragOver(lstvw_Files, lstvw_Files, at.x(), at.y(), state, accept);
                    return accept;
                  },
                  [this](QPoint at) { lstvw_FilesDragDrop(lstvw_Files, lstvw_Files, at.x(), at.y()); }});
  new FileDrop(*lstvw_Files->viewport(),
               [this](const QList<QUrl>& urls) { lstvw_FilesDropFiles(lstvw_Files, urls); });
}

void Tfrm_Main::FormCreate(QObject*) {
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
  // Asked once: a window already closed is only closed again on its way out.
  if (!closed_ && !AskToSaveChanges()) {
    event->ignore();
    return;
  }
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

Answer Tfrm_Main::Ask(const QString& caption, const QString& text, const QList<Answer>& answers) {
  return questionBox_ ? questionBox_(caption, text, answers) : AskModalQuestion(this, caption, text, answers);
}

void Tfrm_Main::SetQuestionBox(QuestionBoxFn ask) {
  questionBox_ = std::move(ask);
}

bool Tfrm_Main::PortOpen() const {
  return sdpo_Port->Active();
}

QString Tfrm_Main::PortName() const {
  return sdpo_Port->Device();
}

bool Tfrm_Main::Playing() const {
  return audio_.IsPlaying(hndl_Stream);
}
