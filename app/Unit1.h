#pragma once

#include "app/Anchors.h"
#include "app/DragFilter.h"
#include "app/MessageBox.h"
#include "app/PortList.h"
#include "app/WindowDownload.h"
#include "audio/AudioEngine.h"
#include "device/BoardSession.h"
#include "device/ChipModels.h"
#include "device/Download.h"
#include "device/SerialLink.h"
#include "device/TimerAlarm.h"
#include "tracks/Project.h"
#include "verify/ChipSeries.h"
#include "verify/VerifyRun.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QFileDialog;
class QLabel;
class QProgressBar;
class QSettings;
class QPushButton;
class QSlider;
class QTimer;
class QTreeWidget;

// The main window: every control, the program's state in six fields, and one method per event.
// Its methods are implemented in app/Unit1.cpp and in the app/*Handlers.cpp file of their concern. Only
// those files and app/main.cpp, which makes the window, include this header, besides what drives the
// window from outside: the tests, the benchmarks and tools/screenshots. Nothing under lib/ can.
class Tfrm_Main : public QWidget {
  Q_OBJECT

 public:
  explicit Tfrm_Main(sonabrik::AudioEngine& audio, QWidget* parent = nullptr);
  ~Tfrm_Main() override;

  // Controls, in tab order.
  QTreeWidget* lstvw_Files;
  QPushButton* btbtn_Detect;
  QPushButton* btbtn_Start;
  sonabrik::PortList* cmbbx_Ports;
  QLabel* sttxt_Model;
  QLabel* sttxt_Dur;
  QProgressBar* prgbr_Progress;
  QPushButton* btbtn_Stop;
  QPushButton* btbtn_About;
  QPushButton* btbtn_CopyRows;
  QPushButton* btbtn_CopyCols;
  QPushButton* btbtn_Add;
  QPushButton* btbtn_Del;
  QPushButton* btbtn_Play;
  QSlider* trkbr_Volume;
  QPushButton* btbtn_Verify;

  // Files from outside the dialog, the command line's or a drop's: added as Add adds the chosen ones. The
  // first project among them opens first, as OpenProjectFile opens it, and the others come after its rows;
  // when it does not open, nothing is added.
  void OpenFiles(const QStringList& fileNames);
  // A project from outside, or "Open with": opened as Open project opens one, after the question on
  // changes not saved. False when the list stays as it was.
  bool OpenProjectFile(const QString& path);

  // The chip the board reported; none before a detection, while one is pending, and for an id not in
  // the chip table. The window shows its name, or "UNKNOWN".
  const std::optional<sonabrik::ChipModel>& DetectedChip() const { return chip_; }
  // The download as it stands, for what the window shows of it.
  const sonabrik::Download& CurrentDownload() const { return *download_; }

  // What the window holds and shows only in part, read-only for what drives it from outside: whether the
  // board's port is open and under which name, whether a clip plays (the download's or the preview's) and
  // on which stream, the row the preview is on (-1 none), and the timer that moves the estimate.
  bool PortOpen() const;
  QString PortName() const;
  bool Playing() const;
  sonabrik::StreamHandle CurrentStream() const { return hndl_Stream; }
  qint32 PreviewedRow() const { return int_Track; }
  const QTimer& ProgressTimer() const { return *tmr_Progress; }

  // Replaces the modal box, for the tests and tools/screenshots; an empty function restores it.
  void SetMessageBox(sonabrik::MessageBoxFn show);
  // The same for the modal question.
  void SetQuestionBox(sonabrik::QuestionBoxFn ask);

  // What the window keeps between runs (app/SettingsHandlers.cpp): the port last opened, the sound
  // output, the volume, its size and place, the projects opened last. Restored before the window is shown:
  // the port is opened again only when the system lists it now, and is left unpicked otherwise.
  void RestoreSettings(const QSettings& settings);
  void KeepSettings(QSettings& settings) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class sonabrik::WindowRows;
  friend class sonabrik::WindowClipPlayer;

  // Non-visual components.
  sonabrik::SerialLink* sdpo_Port;
  QTimer* tmr_Progress;
  QFileDialog* diag_OpenFile;
  QAction* act_OpenProject;  // the project's actions, with their shortcuts on the whole window
  QAction* act_SaveProject;
  QAction* act_SaveProjectAs;

  // The program's state.
  sonabrik::StreamHandle hndl_Stream = 0;  // stream now playing, download or preview
  double dbl_Duration = 0;                 // total of the track list as last summed
  qint32 int_Track = 0;                    // row now previewed, -1 none (the download counts its own)

  void FormCreate(QObject* sender);
  void FormClose(QObject* sender);

  void UpdateSummary();

  // The track list's handlers (app/TrackHandlers.cpp, ImportHandlers.cpp, ExportHandlers.cpp).
  void btbtn_AddClick(QObject* sender);
  void btbtn_DelClick(QObject* sender);
  void btbtn_CopyRowsClick(QObject* sender);
  void btbtn_CopyColsClick(QObject* sender);
  void ClearAddresses();
  // Seconds that playing the file lasts; not above 0 for a file the engine cannot open or that is empty.
  double GetTrackDuration(const QString& fileName);
  // Appends a row for each file that measures above 0 s, in the given order; the others are left out.
  void ImportFiles(const QStringList& fileNames);
  // Files or folders dropped on the list from a file manager.
  void lstvw_FilesDropFiles(QObject* sender, const QList<QUrl>& urls);

  void InitAudio();
  void FreeAudio();
  void StopPlayback();
  // The one way a clip is played, for the download and the preview: frees a stream still current, plays
  // the file as hndl_Stream and hands its end to `ended` on the UI thread, while it is still the current
  // stream. False when the clip does not play (no such file, no output).
  bool PlayFile(const QString& file, std::function<void(sonabrik::StreamEnd end)> ended);
  // PlayFile for a row's file; false for a row that is not there.
  bool PlayRowFile(qint32 row, std::function<void(sonabrik::StreamEnd end)> ended);
  // Safe to call from an engine thread: `act` runs later on the UI thread, and only if `stream` is then
  // still the current, unfreed hndl_Stream.
  void HandOverStreamEnd(sonabrik::StreamHandle stream, std::function<void()> act);

  // The device link: the board session reads what arrived.
  void sdpo_PortRxData(QObject* sender);

  // What the window shows of the download's events.
  void ProcessDeviceCode(sonabrik::Download::Event event);
  void btbtn_StartClick(QObject* sender);
  void btbtn_StopClick(QObject* sender);
  void btbtn_DetectClick(QObject* sender);
  // The end of a download clip, on the UI thread, while its stream is still the current one.
  void DownloadSyncProc(sonabrik::StreamEnd end, const QString& fileName);
  void DownloadTrackEnded();

  // The progress estimate; the bar's position above 0 means a download has been started.
  void SetProgressRunning(bool run);
  void tmr_ProgressTimer(QObject* sender);

  // Port selection.
  void cmbbx_PortsEnter(QObject* sender);
  void cmbbx_PortsSelect(QObject* sender);

  // The preview (app/PreviewHandlers.cpp): the selected row and those after it, one after the other.
  // True while hndl_Stream plays, whoever started it.
  bool IsPlaying();
  void btbtn_PlayClick(QObject* sender);
  // false: the selected row; true: the row after int_Track, once the preview's stream has ended.
  void PlayTrack(bool next);
  // The end of a preview's clip `file`, on the UI thread, while its stream is still the current one.
  void PreviewSyncProc(sonabrik::StreamEnd end, const QString& file);
  void trkbr_VolumeChange(QObject* sender);

  // The sound output that feeds the chip (app/OutputHandlers.cpp): the volume slider's context menu lists
  // the system's default and every output device; the pick is kept between runs. A kept device that is
  // gone leaves the default playing, said once.
  void trkbr_VolumeContextPopup(QObject* sender, QPoint at);
  void SelectOutput(const QString& device);
  void OutputMissing(const QString& device);

  // Reordering the list by dragging a row within it (app/DragHandlers.cpp); x and y are in the list's
  // viewport, where the rows are.
  void lstvw_FilesMouseDown(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                            int y);
  void lstvw_FilesDragOver(QObject* sender, QObject* source, int x, int y, sonabrik::DragState state,
                           bool& accept);
  void lstvw_FilesDragDrop(QObject* sender, QObject* source, int x, int y);

  // The check of what the chip holds (app/VerifyHandlers.cpp): Verify plays the table back as it stands,
  // and a download that finished does the same unless the user turned it off in the button's context
  // menu, where the sound input that hears the chip is picked too. Both are kept between runs.
  void btbtn_VerifyClick(QObject* sender);
  void btbtn_VerifyContextPopup(QObject* sender, QPoint at);
  void StartVerify();
  void VerifyEnded(sonabrik::VerifyRun::Outcome outcome);
  // A double click on a row's Check cell shows the clip above what the chip played back.
  void lstvw_FilesDblClick(QObject* sender, int row, int column);
  void ConnectVerify();

  // The project file (app/ProjectHandlers.cpp): the track list's context menu opens and saves the list
  // with its addresses, the chip and the volume, and exports the address table as files.
  void ConnectProject();
  void lstvw_FilesContextPopup(QObject* sender, QPoint at);
  void OpenProject(QObject* sender);
  void SaveProject(QObject* sender);
  void SaveProjectAs(QObject* sender);
  void ExportTableHeader(QObject* sender);
  void ExportTableText(QObject* sender);
  // The project at `path` in place of the list, once the user agreed to what it takes; false when the
  // list stays as it was.
  bool ReadProject(const QString& path);
  bool WriteProject(const QString& path);
  // The list as a project: the chip last detected, or else the one the project had.
  sonabrik::Project CurrentProject() const;
  // The list differs from the project it was last saved as or opened from; a list never saved is all
  // changes.
  bool HasUnsavedChanges() const;
  // Asks whether to save the changes, before they are dropped: true when the caller may go on.
  bool AskToSaveChanges();
  // Not while a download records the list's rows; then AskToSaveChanges.
  bool MayReplaceList();
  // A project and files from outside, as OpenFiles takes them.
  void OpenFromOutside(const QString& project, const QStringList& clips);

  // The chips filled from one project (app/SeriesHandlers.cpp): each chip a download wrote is logged
  // beside the project once its verification has ended (at once when none follows), its table against
  // the first chip's. The series begins anew with each project opened or saved under a new name; the
  // next chip's Start asks the board which chip it has first.
  void BeginSeries();
  void ChipWritten();
  // Logs the chip written last with `check`; the line to add to the box that ends its download or its
  // verification, `kind` raised where the chip is a finding.
  QString LogWrittenChip(const sonabrik::ChipCheck& check, sonabrik::MessageKind& kind);
  // True when Start has asked the board for its chip first, and goes on once it has answered.
  bool DetectBeforeNextChip();

  // The About window (app/AboutHandlers.cpp).
  void btbtn_AboutClick(QObject* sender);

  void ShowMessage(const QString& caption, const QString& text, sonabrik::MessageKind kind);
  // "Info", "Warning" or "Error", as the boxes' captions go with their kinds.
  static QString CaptionOf(sonabrik::MessageKind kind);
  sonabrik::Answer Ask(const QString& caption, const QString& text, const QList<sonabrik::Answer>& answers);

  sonabrik::AudioEngine& Audio() { return audio_; }

  void CreateControls();
  void ConnectEvents();

  void ConnectBoard();
  void StopDownload();
  void ClosePort();
  // A box about the conversation with the board, shown once the reply that caused it is handled, so
  // that the replies after it are read while it is open; one at a time, in order.
  void PostMessage(const QString& caption, const QString& text, sonabrik::MessageKind kind);
  void ShowPostedMessages();

  sonabrik::AudioEngine& audio_;
  sonabrik::Anchors anchors_;
  sonabrik::MessageBoxFn messageBox_;
  sonabrik::QuestionBoxFn questionBox_;
  bool closed_ = false;
  QString openedPort_;    // the port the user last opened, kept between runs
  int progressStep_ = 0;  // tenths of a second the bar advances per tick
  struct PostedBox {
    QString caption;
    QString text;
    sonabrik::MessageKind kind;
  };
  QList<PostedBox> posted_;
  bool showingPosted_ = false;
  bool wrongFormatPosted_ = false;  // a babbling port gives one box at a time, not a queue of them
  bool startWhenStarted_ = false;   // Start was pressed while the board was starting
  std::optional<sonabrik::ChipModel> chip_;
  std::unique_ptr<sonabrik::TimerAlarm> alarm_;
  std::unique_ptr<sonabrik::BoardSession> board_;
  sonabrik::WindowRows rows_{*this};
  sonabrik::WindowClipPlayer player_{*this};
  std::unique_ptr<sonabrik::Download> download_;
  std::unique_ptr<sonabrik::AudioInput> input_;
  std::unique_ptr<sonabrik::VerifyRun> verify_;
  // Off until the settings are restored, which turn it on unless the user turned it off.
  bool verifyAfterDownload_ = false;
  QString inputDevice_;          // the sound input that hears the chip; empty: the system's default
  bool cannotPlayBack_ = false;  // this board said so: a download's verification is not tried again
  int verifyTags_ = 0;           // the last tag given to a row being verified
  QString projectFile_;          // where the list was last saved or opened from; empty before either
  std::optional<sonabrik::Project> savedProject_;          // the list as it was then
  QStringList recentProjects_;                             // most recent first, kept between runs
  std::unique_ptr<sonabrik::ChipSeries> series_;           // while a project is open
  std::optional<sonabrik::ChipSeries::Chip> writtenChip_;  // written, its check not yet logged
  bool startWhenDetected_ = false;                         // Start waits for the next chip's model
  bool detectedForStart_ = false;                          // and has it
  // The row under the pointer at the last press on the list, -1 when that press was on no row.
  qint32 DragSourceIndex = -1;
};

// The one window, reachable from the audio engine's notification procedures.
extern Tfrm_Main* frm_Main;
