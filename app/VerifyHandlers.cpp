// The check of what the chip holds: the Verify button and its context menu, the Check column and the
// picture behind it. The verification itself is a VerifyRun below.
#include "app/PlaybackPicture.h"
#include "app/SettingsFile.h"
#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "device/Messages.h"
#include "device/SerialLink.h"

#include <QActionGroup>
#include <QDialog>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace sonabrik;

void Tfrm_Main::ConnectVerify() {
  input_ = CreateDefaultAudioInput();
  // Rows are named by a tag they carry: one moved or removed meanwhile is still found, or not at all.
  verify_ = std::make_unique<VerifyRun>(
      *board_, *input_, [this](int tag) { return RowFileName(*lstvw_Files, RowOfTag(*lstvw_Files, tag)); });
  connect(btbtn_Verify, &QPushButton::clicked, this, [this] { btbtn_VerifyClick(btbtn_Verify); });
  btbtn_Verify->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(btbtn_Verify, &QWidget::customContextMenuRequested, this,
          [this](QPoint at) { btbtn_VerifyContextPopup(btbtn_Verify, at); });
  connect(verify_.get(), &VerifyRun::RowPlayed, this,
          [this] { prgbr_Progress->setValue(verify_->Played()); });
  connect(verify_.get(), &VerifyRun::RowJudged, this,
          [this](int tag, std::shared_ptr<const PlaybackComparison> comparison) {
            SetRowComparison(*lstvw_Files, RowOfTag(*lstvw_Files, tag), std::move(comparison));
          });
  connect(verify_.get(), &VerifyRun::RowNotJudged, this, [this](int tag, const QString& why) {
    SetRowUnjudged(*lstvw_Files, RowOfTag(*lstvw_Files, tag), QStringLiteral("not heard"), why);
  });
  connect(verify_.get(), &VerifyRun::Ended, this,
          [this](VerifyRun::Outcome outcome) { VerifyEnded(outcome); });
  // Another board may play back where this one did not.
  connect(board_.get(), &BoardSession::Started, this, [this] { cannotPlayBack_ = false; });
  connect(lstvw_Files, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
    lstvw_FilesDblClick(lstvw_Files, lstvw_Files->indexOfTopLevelItem(item), column);
  });
}

void Tfrm_Main::btbtn_VerifyClick(QObject*) {
  const auto warn = [this](const QString& text) {
    ShowMessage(QString::fromLatin1(msg::kWarning), text, MessageKind::Warning);
  };
  if (download_->Running()) return warn(QString::fromLatin1(msg::kDownloadRunning));
  if (!board_->Active()) return warn(msg::PortNotActive(sdpo_Port->Device()));
  bool any = false;
  for (int row = 0; row < RowCount(*lstvw_Files) && !any; ++row) {
    const TrackRow numbers = RowAt(*lstvw_Files, row);
    any = numbers.start && numbers.end;
  }
  if (!any) return warn(QString::fromLatin1(msg::kNothingToVerify));
  StartVerify();
}

// The table as it stands: only rows with both addresses, which a download gave them; a download started
// since blanked every row's, so no row is checked against addresses it no longer has.
void Tfrm_Main::StartVerify() {
  QList<PlaybackRow> rows;
  for (int row = 0; row < RowCount(*lstvw_Files); ++row) {
    const TrackRow numbers = RowAt(*lstvw_Files, row);
    SetRowTag(*lstvw_Files, row, 0);
    if (!numbers.start || !numbers.end) continue;
    SetRowTag(*lstvw_Files, row, ++verifyTags_);
    SetRowComparison(*lstvw_Files, row, nullptr);
    rows.append({verifyTags_, *numbers.start, *numbers.end, row + 1});
  }
  if (rows.isEmpty()) return;
  prgbr_Progress->setValue(0);
  prgbr_Progress->setMaximum(static_cast<int>(rows.size()));
  verify_->Start(rows, inputDevice_);
}

void Tfrm_Main::VerifyEnded(VerifyRun::Outcome outcome) {
  prgbr_Progress->setValue(prgbr_Progress->maximum());
  MessageKind kind = MessageKind::Information;
  switch (outcome) {
    case VerifyRun::Outcome::Verified:
      break;
    case VerifyRun::Outcome::CannotPlayBack:
      cannotPlayBack_ = true;
      kind = MessageKind::Warning;
      break;
    case VerifyRun::Outcome::Failed:
    case VerifyRun::Outcome::CannotListen:
    case VerifyRun::Outcome::BoardFailed:
      kind = MessageKind::Error;
      break;
    case VerifyRun::Outcome::Stopped:
      // The board's answer to the stop says "Stopped" when it heard one; the log says it too.
      LogWrittenChip(CheckOf(*verify_, outcome), kind);
      return;
  }
  // The chip the download before it wrote, when a project is open.
  const QString text = verify_->Summary(outcome) + LogWrittenChip(CheckOf(*verify_, outcome), kind);
  PostMessage(CaptionOf(kind), text, kind);
}

void Tfrm_Main::btbtn_VerifyContextPopup(QObject*, QPoint at) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("menu_Verify"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* after = menu->addAction(QStringLiteral("Verify after each download"));
  after->setObjectName(QStringLiteral("act_VerifyAfterDownload"));
  after->setCheckable(true);
  after->setChecked(verifyAfterDownload_);
  connect(after, &QAction::toggled, this, [this](bool on) { verifyAfterDownload_ = on; });
  menu->addSection(QStringLiteral("Sound input"));
  auto* group = new QActionGroup(menu);
  const auto add = [&](const QString& text, const QString& device) {
    QAction* action = menu->addAction(text);
    action->setCheckable(true);
    action->setChecked(device == inputDevice_);
    action->setActionGroup(group);
    connect(action, &QAction::triggered, this, [this, device] { inputDevice_ = device; });
  };
  add(QStringLiteral("System default"), QString());
  QStringList devices;
  if (!input_->IsOpen())
    for (const std::string& name : input_->DeviceNames()) devices << QString::fromStdString(name);
  // A chosen device that is not there now stays in sight, so the user sees why verifying fails.
  if (!inputDevice_.isEmpty() && !devices.contains(inputDevice_)) devices.prepend(inputDevice_);
  for (const QString& device : devices) add(device, device);
  menu->popup(btbtn_Verify->mapToGlobal(at));
}

void Tfrm_Main::lstvw_FilesDblClick(QObject*, int row, int column) {
  if (column != static_cast<int>(TrackColumn::Check)) return;
  const std::shared_ptr<const PlaybackComparison> comparison = RowComparison(*lstvw_Files, row);
  if (!comparison) return;
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("diag_Playback"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(
      QStringLiteral("%1: %2").arg(RowText(*lstvw_Files, row, TrackColumn::Track), CheckText(*comparison)));
  auto* picture = new PlaybackPicture(dialog);
  picture->setObjectName(QStringLiteral("pict_Playback"));
  picture->SetComparison(*comparison);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(picture);
  dialog->show();
}
