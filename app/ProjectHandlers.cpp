// The project file: the track list's context menu, opening and saving the list, the question on changes
// not saved, and the address table exported as files. The file itself is tracks/Project below.
#include "app/ProjectRows.h"
#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "device/Messages.h"
#include "tracks/TableExport.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSaveFile>
#include <QSlider>
#include <QTreeWidget>

#include <utility>

using namespace sonabrik;

namespace {

// What one of the menu's file dialogs asks for.
struct FileChoice {
  QString title;
  QString filter;
  QString name;    // offered where the list has no project to be named after
  QString suffix;  // added to a name typed without one
  QFileDialog::AcceptMode mode;
};

const FileChoice kOpenProject{QStringLiteral("Open project"),
                              QStringLiteral("Sonabrik projects (*.sonabrik)"), QStringLiteral("tracks"),
                              QStringLiteral("sonabrik"), QFileDialog::AcceptOpen};
const FileChoice kSaveProject{QStringLiteral("Save project as"), kOpenProject.filter, kOpenProject.name,
                              kOpenProject.suffix, QFileDialog::AcceptSave};
const FileChoice kCHeader{QStringLiteral("Export table as C header"), QStringLiteral("C headers (*.h)"),
                          QStringLiteral("chip_messages"), QStringLiteral("h"), QFileDialog::AcceptSave};
const FileChoice kTabSeparated{
    QStringLiteral("Export table as text"), QStringLiteral("Tab-separated text (*.tsv *.txt)"),
    QStringLiteral("chip_messages"), QStringLiteral("tsv"), QFileDialog::AcceptSave};

const QString kQuestionCaption = QStringLiteral("Sonabrik");
const QString kSaveChanges = QStringLiteral("Save the changes to the track list?");

QString Absolute(const QString& path) {
  return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

// Where a file the list makes is offered to go: beside its project and named after it, or else beside the
// first clip, so that a new project moves with its clips.
QString SuggestedFile(const QString& projectFile, const QTreeWidget& list, const FileChoice& choice) {
  if (!projectFile.isEmpty()) {
    const QFileInfo project(projectFile);
    return QDir(project.absolutePath()).filePath(project.completeBaseName() + u'.' + choice.suffix);
  }
  const QString clip = RowFileName(list, 0);
  if (clip.isEmpty()) return {};
  return QDir(QFileInfo(clip).absolutePath()).filePath(choice.name + u'.' + choice.suffix);
}

// The file chosen, absolute and as the system writes it; empty when the dialog was cancelled.
QString ChooseFile(QWidget* parent, const FileChoice& choice, const QString& suggested) {
  QFileDialog dialog(parent, choice.title);
  dialog.setObjectName(QStringLiteral("diag_Project"));
  // Qt's own, as Add's is: the filter and the added suffix hold on every system.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(choice.mode);
  dialog.setFileMode(choice.mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                            : QFileDialog::AnyFile);
  dialog.setNameFilter(choice.filter);
  dialog.setDefaultSuffix(choice.suffix);
  if (!suggested.isEmpty()) {
    dialog.setDirectory(QFileInfo(suggested).absolutePath());
    if (choice.mode == QFileDialog::AcceptSave) dialog.selectFile(QFileInfo(suggested).fileName());
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return Absolute(dialog.selectedFiles().first());
}

// Whole or not at all, as a project is written: a firmware's build never includes half a table, and a
// file that was there stays until the new one is complete. Empty once written, else why not.
QString WriteWhole(const QString& path, const QString& text) {
  QSaveFile file(path);
  const QByteArray bytes = text.toUtf8();
  if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return {};
  QString why = file.errorString();
  if (why.endsWith(u'.')) why.chop(1);
  return QStringLiteral("\"%1\" cannot be saved: %2.").arg(Absolute(path), why);
}

}  // namespace

void Tfrm_Main::ConnectProject() {
  const auto make = [this](const char* name, const QString& text, QKeySequence::StandardKey key,
                           QKeySequence usual, void (Tfrm_Main::*handler)(QObject*)) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    // Windows has no key of its own for Save as, nor has a system without a desktop: then the one their
    // programs use.
    const QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    action->setShortcuts(keys.isEmpty() ? QList<QKeySequence>{usual} : keys);
    // On the window itself, the keys work wherever the focus is; the menu shows them beside its entries.
    addAction(action);
    connect(action, &QAction::triggered, this, [this, action, handler] { (this->*handler)(action); });
    return action;
  };
  act_OpenProject = make("act_OpenProject", QStringLiteral("Open project\u2026"), QKeySequence::Open,
                         QKeySequence(Qt::CTRL | Qt::Key_O), &Tfrm_Main::OpenProject);
  act_SaveProject = make("act_SaveProject", QStringLiteral("Save project"), QKeySequence::Save,
                         QKeySequence(Qt::CTRL | Qt::Key_S), &Tfrm_Main::SaveProject);
  act_SaveProjectAs = make("act_SaveProjectAs", QStringLiteral("Save project as\u2026"), QKeySequence::SaveAs,
                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), &Tfrm_Main::SaveProjectAs);
  lstvw_Files->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lstvw_Files, &QWidget::customContextMenuRequested, this,
          [this](QPoint at) { lstvw_FilesContextPopup(lstvw_Files, at); });
}

void Tfrm_Main::lstvw_FilesContextPopup(QObject*, QPoint at) {
  // Made anew at each opening: "Open recent" shows which of its projects are there now.
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("menu_Files"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(act_OpenProject);
  QMenu* recent = menu->addMenu(QStringLiteral("Open recent"));
  recent->setObjectName(QStringLiteral("menu_Recent"));
  recent->setEnabled(!recentProjects_.isEmpty());
  for (qsizetype i = 0; i < recentProjects_.size(); ++i) {
    const QString path = recentProjects_[i];
    QAction* entry = recent->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(
        QString(path).replace(QStringLiteral("&"), QStringLiteral("&&"))));
    // One that is gone stays in sight, greyed: it comes back with the drive it was on.
    entry->setEnabled(QFileInfo(path).isFile());
    connect(entry, &QAction::triggered, this, [this, path] { OpenProjectFile(path); });
  }
  menu->addAction(act_SaveProject);
  menu->addAction(act_SaveProjectAs);
  menu->addSeparator();
  connect(menu->addAction(QStringLiteral("Export table as C header\u2026")), &QAction::triggered, this,
          [this] { ExportTableHeader(lstvw_Files); });
  connect(menu->addAction(QStringLiteral("Export table as text\u2026")), &QAction::triggered, this,
          [this] { ExportTableText(lstvw_Files); });
  menu->popup(lstvw_Files->viewport()->mapToGlobal(at));
}

void Tfrm_Main::OpenProject(QObject*) {
  if (!MayReplaceList()) return;
  const QString path =
      ChooseFile(this, kOpenProject, SuggestedFile(projectFile_, *lstvw_Files, kOpenProject));
  if (!path.isEmpty()) ReadProject(path);
}

bool Tfrm_Main::OpenProjectFile(const QString& path) {
  return MayReplaceList() && ReadProject(path);
}

void Tfrm_Main::SaveProject(QObject* sender) {
  if (projectFile_.isEmpty()) return SaveProjectAs(sender);
  WriteProject(projectFile_);
}

void Tfrm_Main::SaveProjectAs(QObject*) {
  const QString path =
      ChooseFile(this, kSaveProject, SuggestedFile(projectFile_, *lstvw_Files, kSaveProject));
  if (!path.isEmpty()) WriteProject(path);
}

void Tfrm_Main::ExportTableHeader(QObject*) {
  const QString path = ChooseFile(this, kCHeader, SuggestedFile(projectFile_, *lstvw_Files, kCHeader));
  if (path.isEmpty()) return;
  const Project project = CurrentProject();
  const QString text =
      FormatCHeader(project.rows, project.chip ? project.chip->name : QString(), QFileInfo(path).fileName());
  if (const QString why = WriteWhole(path, text); !why.isEmpty())
    ShowMessage(QString::fromLatin1(msg::kError), why, MessageKind::Error);
}

void Tfrm_Main::ExportTableText(QObject*) {
  const QString path =
      ChooseFile(this, kTabSeparated, SuggestedFile(projectFile_, *lstvw_Files, kTabSeparated));
  if (path.isEmpty()) return;
  if (const QString why = WriteWhole(path, FormatTabSeparated(ListRows(*lstvw_Files))); !why.isEmpty())
    ShowMessage(QString::fromLatin1(msg::kError), why, MessageKind::Error);
}

bool Tfrm_Main::MayReplaceList() {
  // The download records the rows the list holds as it goes.
  if (download_->Running()) {
    ShowMessage(QString::fromLatin1(msg::kWarning), QString::fromLatin1(msg::kDownloadRunning),
                MessageKind::Warning);
    return false;
  }
  return AskToSaveChanges();
}

bool Tfrm_Main::ReadProject(const QString& path) {
  const ProjectOpened opened = sonabrik::OpenProject(path);
  if (opened.outcome == ProjectOpened::Outcome::ClipsMissing) {
    const QString question =
        opened.error + QStringLiteral("\n\nOpen the project with the rows whose clips are there?");
    if (Ask(QString::fromLatin1(msg::kWarning), question, {Answer::Yes, Answer::No}) != Answer::Yes)
      return false;
  } else if (opened.outcome != ProjectOpened::Outcome::Opened) {
    ShowMessage(QString::fromLatin1(msg::kError), opened.error, MessageKind::Error);
    return false;
  }
  // What plays or is being checked belongs to the rows that go.
  StopPlayback();
  if (verify_->Running()) verify_->Stop(true);
  SetListRows(*lstvw_Files, opened.project.rows);
  trkbr_Volume->setValue(opened.project.volume);
  // The rows kept are what the list was opened as: a file naming clips that are gone loses them only
  // when the user saves.
  savedProject_ = opened.project;
  projectFile_ = Absolute(path);
  recentProjects_ = WithRecent(recentProjects_, projectFile_);
  BeginSeries();
  UpdateSummary();
  return true;
}

bool Tfrm_Main::WriteProject(const QString& path) {
  const Project project = CurrentProject();
  const ProjectSaved saved = sonabrik::SaveProject(path, project);
  if (!saved.saved) {
    ShowMessage(QString::fromLatin1(msg::kError), saved.error, MessageKind::Error);
    return false;
  }
  savedProject_ = project;
  // A project saved under another name is another series of chips, logged beside it.
  const QString before = std::exchange(projectFile_, Absolute(path));
  if (before != projectFile_) BeginSeries();
  recentProjects_ = WithRecent(recentProjects_, projectFile_);
  UpdateSummary();
  return true;
}

Project Tfrm_Main::CurrentProject() const {
  Project project{ListRows(*lstvw_Files), savedProject_ ? savedProject_->chip : std::nullopt,
                  trkbr_Volume->value()};
  if (chip_) project.chip = ProjectChip{chip_->id, chip_->name};
  return project;
}

bool Tfrm_Main::HasUnsavedChanges() const {
  // The chip is left out: a detection is no change the user made, and a project opened beside another
  // chip would otherwise be changed before it was touched.
  if (!savedProject_) return RowCount(*lstvw_Files) > 0;
  return !SameRows(ListRows(*lstvw_Files), savedProject_->rows) ||
         trkbr_Volume->value() != savedProject_->volume;
}

bool Tfrm_Main::AskToSaveChanges() {
  if (RowCount(*lstvw_Files) == 0 || !HasUnsavedChanges()) return true;
  switch (Ask(kQuestionCaption, kSaveChanges, {Answer::Save, Answer::Discard, Answer::Cancel})) {
    case Answer::Save: {
      if (!projectFile_.isEmpty()) return WriteProject(projectFile_);
      const QString path =
          ChooseFile(this, kSaveProject, SuggestedFile(projectFile_, *lstvw_Files, kSaveProject));
      return !path.isEmpty() && WriteProject(path);
    }
    case Answer::Discard:
      return true;
    default:
      return false;
  }
}
