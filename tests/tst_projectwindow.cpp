// The project file in the real window: saved and opened through the track list's context menu and the
// real file dialog, refused whole, opened with the clips that are left, the question on changes not saved,
// projects from the command line and from a drop, the recent ones, the chip it names, and the exports.
#include "AudioFixtures.h"
#include "McuSim.h"
#include "WindowFixture.h"
#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "device/Messages.h"
#include "tracks/CommandLine.h"
#include "tracks/Project.h"
#include "tracks/TableExport.h"

#include <sndfile.h>

#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace sonabrik;

Q_DECLARE_METATYPE(sonabrik::Answer)

namespace {

// What a question box asked.
struct Question {
  QString caption;
  QString text;
  QList<Answer> answers;
  bool operator==(const Question&) const = default;
};

char* toString(const Question& question) {
  return QTest::toString(QStringLiteral("%1 / %2 / %3 answers")
                             .arg(question.caption, question.text)
                             .arg(question.answers.size()));
}

const QList<Answer> kSaveDiscardCancel{Answer::Save, Answer::Discard, Answer::Cancel};
const QString kSaveChanges = QStringLiteral("Save the changes to the track list?");

}  // namespace

class TestProjectWindow : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void saveThenOpenInAFreshWindow();
  void refusedProjects_data();
  void refusedProjects();
  void missingClips_data();
  void missingClips();
  void unsavedChanges_data();
  void unsavedChanges();
  void changesThatAsk_data();
  void changesThatAsk();
  void realQuestionOnClose();
  void projectFromOutside_data();
  void projectFromOutside();
  void recentProjects();
  void projectChipIsNoDetection();
  void exports_data();
  void exports();

 private:
  // A window whose boxes and questions land here, the questions answered with `answer_`.
  std::unique_ptr<fixtures::WindowFixture> NewWindow();
  QString Clip(const QString& name);
  // A project written below the window, with rows for `clips` (Start 0x10 + i, End 0x20 + i).
  QString WriteProject(const QString& name, const QStringList& clips, int volume = 60,
                       std::optional<ProjectChip> chip = std::nullopt);
  // Every row as the user reads it, cells joined by " | ".
  QStringList Texts() const;
  // The track list's context menu, as a right click or the menu key opens it.
  QMenu* OpenMenu(QContextMenuEvent::Reason reason = QContextMenuEvent::Mouse);
  // Clicks the entry of `menu` that reads `text`; false when there is none.
  bool Click(QMenu& menu, const QString& text);
  // The next project dialog to show gets `name` typed in `folder`, and is accepted.
  void OnDialog(const QString& folder, const QString& name);
  // Picks `entry` in the list's menu, answering its dialog with `name` in the test's folder.
  void ThroughMenu(const QString& entry, const QString& name);
  // Presses `key` in the window, made the active one again: offscreen, a popup or a dialog gone does not
  // give the focus back.
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers);
  // Drags local files from outside onto the list and drops them there, as a file manager does.
  bool DropOnList(const QList<QUrl>& urls);

  QTemporaryDir dir_;
  std::unique_ptr<fixtures::WindowFixture> fx_;
  Tfrm_Main* window_ = nullptr;
  QList<Question> questions_;
  Answer answer_ = Answer::Discard;  // what the window hears, also when the fixture closes it
  QList<fixtures::Box> messages_;
};

void TestProjectWindow::initTestCase() {
  QVERIFY(dir_.isValid());
}

void TestProjectWindow::init() {
  QVERIFY(QDir(dir_.path()).removeRecursively());
  QVERIFY(QDir().mkpath(dir_.path()));
  questions_.clear();
  messages_.clear();
  answer_ = Answer::Discard;
  fx_ = NewWindow();
  window_ = &fx_->window();
  QVERIFY(fx_->Show());
}

void TestProjectWindow::cleanup() {
  fx_.reset();
}

std::unique_ptr<fixtures::WindowFixture> TestProjectWindow::NewWindow() {
  auto fx = std::make_unique<fixtures::WindowFixture>();
  fx->window().SetMessageBox([this](const QString& caption, const QString& text, MessageKind kind) {
    messages_ << fixtures::Box{caption, text, kind};
  });
  fx->window().SetQuestionBox(
      [this](const QString& caption, const QString& text, const QList<Answer>& answers) {
        questions_ << Question{caption, text, answers};
        return answer_;
      });
  return fx;
}

QString TestProjectWindow::Clip(const QString& name) {
  const QString path = QDir(dir_.path()).filePath(name);
  const bool ok =
      fixtures::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 4000,
                           [](std::int64_t f, int) { return fixtures::Square(f, 8000, 441.0, 0.5f); });
  return ok ? QDir::toNativeSeparators(path) : QString();
}

QString TestProjectWindow::WriteProject(const QString& name, const QStringList& clips, int volume,
                                        std::optional<ProjectChip> chip) {
  Project project{{}, std::move(chip), volume};
  for (int i = 0; i < clips.size(); ++i) {
    const QString clip = Clip(clips[i]);
    if (clip.isEmpty()) return {};
    project.rows.append({clip, 50 + i, 0x10 + i, 0x20 + i});
  }
  const QString path = QDir::toNativeSeparators(QDir(dir_.path()).filePath(name));
  return SaveProject(path, project).saved ? path : QString();
}

QStringList TestProjectWindow::Texts() const {
  QStringList rows;
  const QTreeWidget& list = *window_->lstvw_Files;
  for (int row = 0; row < RowCount(list); ++row) {
    QStringList cells;
    for (auto column : {TrackColumn::Track, TrackColumn::Duration, TrackColumn::Path, TrackColumn::Start,
                        TrackColumn::End, TrackColumn::Check})
      cells << RowText(list, row, column);
    rows << cells.join(QStringLiteral(" | "));
  }
  return rows;
}

QMenu* TestProjectWindow::OpenMenu(QContextMenuEvent::Reason reason) {
  QTreeWidget& list = *window_->lstvw_Files;
  // A right click lands on the rows' viewport; the menu key on the list, which has the focus.
  QWidget* target = reason == QContextMenuEvent::Mouse ? list.viewport() : &list;
  QContextMenuEvent event(reason, QPoint(10, 10), target->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(target, &event);
  if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; })) return nullptr;
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

bool TestProjectWindow::Click(QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    if (action->text() != text) continue;
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
    return true;
  }
  return false;
}

void TestProjectWindow::OnDialog(const QString& folder, const QString& name) {
  auto* poll = new QTimer(window_);
  connect(poll, &QTimer::timeout, poll, [poll, folder, name] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    // Typed where the user types, with the focus there: a name without it is overwritten by whatever the
    // dialog's list selects once it has read the folder.
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    dialog->activateWindow();
    edit->setFocus();
    if (!edit->hasFocus()) return;
    poll->stop();
    poll->deleteLater();
    dialog->setDirectory(folder);
    edit->setText(name);
    // The dialog's own button, as a click on it: a Return typed could go to the name's completer instead.
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    buttons
        ->button(dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                 : QDialogButtonBox::Open)
        ->click();
  });
  poll->start(10);
  // Should a dialog stay open, the test fails instead of waiting forever.
  QTimer::singleShot(20000, window_, [] {
    for (int i = 0; i < 3 && QApplication::activeModalWidget(); ++i)
      QApplication::activeModalWidget()->close();
  });
}

void TestProjectWindow::ThroughMenu(const QString& entry, const QString& name) {
  QMenu* menu = OpenMenu();
  QVERIFY(menu);
  OnDialog(dir_.path(), name);
  QVERIFY2(Click(*menu, entry), qPrintable(entry));
  QTRY_VERIFY(!QApplication::activeModalWidget() && !QApplication::activePopupWidget());
}

void TestProjectWindow::Press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  window_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window_));
  QTest::keyClick(window_->lstvw_Files, key, modifiers);
}

bool TestProjectWindow::DropOnList(const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  QWidget* viewport = window_->lstvw_Files->viewport();
  const QPoint at(20, 20);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  return enter.isAccepted() && drop.isAccepted();
}

// A list with its addresses and volume saved through the menu reads the same in a fresh window, where saving
// it again gives the same bytes.
void TestProjectWindow::saveThenOpenInAFreshWindow() {
  Tfrm_Main& w = *window_;
  w.OpenFiles({Clip("intro.wav"), Clip("chime.wav"), Clip("not recorded.wav")});
  SetRowAddresses(*w.lstvw_Files, 0, 0x10, 0x2A);
  SetRowAddresses(*w.lstvw_Files, 1, 0x2B, 0x40);
  w.trkbr_Volume->setValue(70);
  const QStringList texts = Texts();
  QCOMPARE(texts.size(), 3);

  ThroughMenu(QStringLiteral("Save project as\u2026"), QStringLiteral("chimes"));  // the suffix is added
  const QString saved = QDir(dir_.path()).filePath("chimes.sonabrik");
  QVERIFY(QFileInfo(saved).isFile());
  QCOMPARE(messages_, QList<fixtures::Box>{});

  fx_ = NewWindow();
  window_ = &fx_->window();
  QVERIFY(fx_->Show());
  QCOMPARE(window_->trkbr_Volume->value(), 50);
  ThroughMenu(QStringLiteral("Open project\u2026"), QStringLiteral("chimes.sonabrik"));
  QCOMPARE(Texts(), texts);
  QCOMPARE(RowText(*window_->lstvw_Files, 0, TrackColumn::Start), QStringLiteral("0x10"));
  QCOMPARE(RowText(*window_->lstvw_Files, 1, TrackColumn::End), QStringLiteral("0x40"));
  QCOMPARE(window_->trkbr_Volume->value(), 70);
  QCOMPARE(window_->sttxt_Dur->text(), QStringLiteral("1.50 / -"));

  // Save as, by its key.
  OnDialog(dir_.path(), QStringLiteral("again"));
  Press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  QTRY_VERIFY(!QApplication::activeModalWidget());
  QFile first(saved), again(QDir(dir_.path()).filePath("again.sonabrik"));
  QVERIFY(first.open(QIODevice::ReadOnly) && again.open(QIODevice::ReadOnly));
  QCOMPARE(again.readAll(), first.readAll());
  QCOMPARE(messages_, QList<fixtures::Box>{});
  QCOMPARE(questions_, QList<Question>{});
}

// A file that cannot be a project is refused whole, in an Error box with what is wrong, and the list stays
// as it was.
void TestProjectWindow::refusedProjects_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::newRow("damaged") << QByteArray(R"({"format": 1, "program": "Sonabrik", "rows": [)");
  QTest::newRow("newer") << QByteArray(R"({"format": 2, "program": "Sonabrik", "rows": [], "volume": 50})");
  QTest::newRow("not ours") << QByteArray(R"({"format": 1, "program": "Other", "rows": []})");
  QTest::newRow("a row out of range")
      << QByteArray(R"({"chip": null, "format": 1, "program": "Sonabrik", "volume": 50,
                       "rows": [{"file": "a.wav", "hundredths": 50, "start": 16, "end": 99999}]})");
}

void TestProjectWindow::refusedProjects() {
  QFETCH(QByteArray, content);
  Tfrm_Main& w = *window_;
  QVERIFY(!WriteProject("kept.sonabrik", {"a.wav", "b.wav"}, 35).isEmpty());
  QVERIFY(w.OpenProjectFile(QDir(dir_.path()).filePath("kept.sonabrik")));
  w.OpenFiles({Clip("added.wav")});
  const QStringList texts = Texts();
  const QString path = QDir::toNativeSeparators(QDir(dir_.path()).filePath("refused.sonabrik"));
  QVERIFY(fixtures::WriteBytes(path, content));

  QVERIFY(!w.OpenProjectFile(path));

  const ProjectOpened refused = OpenProject(path);
  QVERIFY(refused.outcome != ProjectOpened::Outcome::Opened);
  QCOMPARE(messages_, QList<fixtures::Box>{fixtures::Box({"Error", refused.error, MessageKind::Error})});
  QVERIFY(messages_.front().text.contains(path));
  // The question came first, on the row added; the list and the volume are as they were.
  QCOMPARE(questions_, QList<Question>{Question({"Sonabrik", kSaveChanges, kSaveDiscardCancel})});
  QCOMPARE(Texts(), texts);
  QCOMPARE(w.trkbr_Volume->value(), 35);
}

void TestProjectWindow::missingClips_data() {
  QTest::addColumn<Answer>("answer");
  QTest::addColumn<QStringList>("tracks");
  QTest::newRow("yes: the rows that are there") << Answer::Yes << QStringList{"a.wav", "c.wav"};
  QTest::newRow("no: the list as it was") << Answer::No << QStringList{"before.wav"};
}

void TestProjectWindow::missingClips() {
  QFETCH(Answer, answer);
  QFETCH(QStringList, tracks);
  Tfrm_Main& w = *window_;
  // A list saved as it is: only the question on the missing clip is asked.
  QVERIFY(w.OpenProjectFile(WriteProject("before.sonabrik", {"before.wav"}, 50)));
  const QString path = WriteProject("gone.sonabrik", {"a.wav", "b.wav", "c.wav"}, 80);
  const QString gone = QDir::toNativeSeparators(QDir(dir_.path()).filePath("b.wav"));
  QVERIFY(QFile::remove(gone));
  answer_ = answer;

  QCOMPARE(w.OpenProjectFile(path), answer == Answer::Yes);

  QCOMPARE(questions_.size(), 1);
  QCOMPARE(questions_[0].caption, QStringLiteral("Warning"));
  QCOMPARE(questions_[0].answers, (QList<Answer>{Answer::Yes, Answer::No}));
  QVERIFY2(questions_[0].text.startsWith(OpenProject(path).error), qPrintable(questions_[0].text));
  QVERIFY(questions_[0].text.contains(gone));
  QStringList shown;
  for (int row = 0; row < RowCount(*w.lstvw_Files); ++row)
    shown << RowText(*w.lstvw_Files, row, TrackColumn::Track);
  QCOMPARE(shown, tracks);
  if (answer == Answer::Yes) {
    // Each row keeps its own addresses: c.wav was the third.
    QCOMPARE(RowText(*w.lstvw_Files, 1, TrackColumn::Start), QStringLiteral("0x12"));
    QCOMPARE(w.trkbr_Volume->value(), 80);
  } else {
    QCOMPARE(w.trkbr_Volume->value(), 50);
  }
  QCOMPARE(messages_, QList<fixtures::Box>{});
}

// A project opened, a row added, then another project opened or the window closed: the question, and
// what each answer leaves.
void TestProjectWindow::unsavedChanges_data() {
  QTest::addColumn<QString>("way");
  QTest::addColumn<Answer>("answer");
  for (const char* way : {"open", "close"}) {
    QTest::addRow("%s, cancel", way) << way << Answer::Cancel;
    QTest::addRow("%s, discard", way) << way << Answer::Discard;
    QTest::addRow("%s, save", way) << way << Answer::Save;
  }
}

void TestProjectWindow::unsavedChanges() {
  QFETCH(QString, way);
  QFETCH(Answer, answer);
  Tfrm_Main& w = *window_;
  const QString first = WriteProject("first.sonabrik", {"a.wav", "b.wav"});
  const QString second = WriteProject("second.sonabrik", {"x.wav"});
  QVERIFY(w.OpenProjectFile(first));
  QCOMPARE(questions_, QList<Question>{});  // an empty list loses nothing
  w.OpenFiles({Clip("added.wav")});
  const QStringList changed = Texts();
  answer_ = answer;

  const bool went = way == "open" ? w.OpenProjectFile(second) : w.close();

  QCOMPARE(questions_, QList<Question>{Question({"Sonabrik", kSaveChanges, kSaveDiscardCancel})});
  QCOMPARE(went, answer != Answer::Cancel);
  QCOMPARE(w.isVisible(), way == "open" || answer == Answer::Cancel);
  if (way == "open") QCOMPARE(RowCount(*w.lstvw_Files), answer == Answer::Cancel ? 3 : 1);
  if (answer == Answer::Cancel) QCOMPARE(Texts(), changed);
  // The first project on disk has the row added only once saved.
  QCOMPARE(OpenProject(first).project.rows.size(), answer == Answer::Save ? 3 : 2);
  QCOMPARE(messages_, QList<fixtures::Box>{});
}

void TestProjectWindow::changesThatAsk_data() {
  QTest::addColumn<QString>("change");
  QTest::addColumn<bool>("asked");
  QTest::newRow("none") << "none" << false;
  QTest::newRow("a row added") << "add" << true;
  QTest::newRow("a row removed") << "remove" << true;
  QTest::newRow("a row moved") << "move" << true;
  QTest::newRow("moved and moved back") << "move back" << false;
  QTest::newRow("addresses written by a download") << "addresses" << true;
  QTest::newRow("the volume") << "volume" << true;
  QTest::newRow("every row removed") << "remove all" << false;
  QTest::newRow("a list never saved") << "never saved" << true;
}

void TestProjectWindow::changesThatAsk() {
  QFETCH(QString, change);
  QFETCH(bool, asked);
  Tfrm_Main& w = *window_;
  QTreeWidget& list = *w.lstvw_Files;
  if (change == "never saved")
    w.OpenFiles({Clip("a.wav")});
  else
    QVERIFY(w.OpenProjectFile(WriteProject("p.sonabrik", {"a.wav", "b.wav"})));
  if (change == "add") w.OpenFiles({Clip("c.wav")});
  if (change.startsWith("remove")) {
    SetRowChecked(list, 0, true);
    SetRowChecked(list, 1, change == "remove all");
    QTest::mouseClick(w.btbtn_Del, Qt::LeftButton);
  }
  if (change.startsWith("move")) MoveRow(list, 0, 1);
  if (change == "move back") MoveRow(list, 1, 0);
  // As the download fills them in, row by row.
  if (change == "addresses") SetRowAddresses(list, 1, 0x60, 0x70);
  if (change == "volume") w.trkbr_Volume->setValue(61);
  answer_ = Answer::Cancel;

  QCOMPARE(w.close(), !asked);
  QCOMPARE(questions_.size(), asked ? 1 : 0);
}

// The question is a real box with the three answers, Save first; Cancel keeps the window open.
void TestProjectWindow::realQuestionOnClose() {
  Tfrm_Main& w = *window_;
  QVERIFY(w.OpenProjectFile(WriteProject("p.sonabrik", {"a.wav"})));
  w.trkbr_Volume->setValue(20);
  w.SetQuestionBox({});
  QMessageBox::StandardButtons buttons;
  QAbstractButton* byDefault = nullptr;
  QAbstractButton* save = nullptr;
  fixtures::BoxCloser closer;
  closer.whileOpen = [&](QMessageBox& box) {
    buttons = box.standardButtons();
    byDefault = box.defaultButton();
    save = box.button(QMessageBox::Save);
    box.button(QMessageBox::Cancel)->click();
  };

  QVERIFY(!w.close());

  QCOMPARE(closer.boxes,
           QList<fixtures::Box>{fixtures::Box({"Sonabrik", kSaveChanges, MessageKind::Information})});
  QCOMPARE(buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  QCOMPARE(byDefault, save);
  QVERIFY(w.isVisible());
  QCOMPARE(w.trkbr_Volume->value(), 20);
  w.SetQuestionBox([](const QString&, const QString&, const QList<Answer>&) { return Answer::Discard; });
}

// A project given on the command line or dropped opens as a project, the clips with it after its rows. One
// in a dropped folder is no clip: the folder's clips come in, once.
void TestProjectWindow::projectFromOutside_data() {
  QTest::addColumn<QString>("way");
  QTest::addColumn<QStringList>("tracks");
  QTest::addColumn<QString>("firstStart");
  QTest::newRow("command line, with a clip")
      << "command line" << QStringList{"a.wav", "b.wav", "extra.wav"} << "0x10";
  QTest::newRow("dropped, with a clip") << "drop" << QStringList{"a.wav", "b.wav", "extra.wav"} << "0x10";
  QTest::newRow("in a dropped folder")
      << "folder" << QStringList{"before.wav", "a.wav", "b.wav", "extra.wav"} << "";
}

void TestProjectWindow::projectFromOutside() {
  QFETCH(QString, way);
  QFETCH(QStringList, tracks);
  QFETCH(QString, firstStart);
  Tfrm_Main& w = *window_;
  QVERIFY(QDir(dir_.path()).mkdir("outside"));
  w.OpenFiles({Clip("before.wav")});
  const QString project = WriteProject("outside/p.sonabrik", {"outside/a.wav", "outside/b.wav"}, 75);
  const QString extra = Clip("outside/extra.wav");

  if (way == "command line") {
    w.OpenFiles(ReadCommandLine({"sonabrik", project, extra}, "0.1").files);
  } else if (way == "drop") {
    QVERIFY(DropOnList({QUrl::fromLocalFile(project), QUrl::fromLocalFile(extra)}));
  } else {
    QVERIFY(DropOnList({QUrl::fromLocalFile(QDir(dir_.path()).filePath("outside"))}));
  }

  QTRY_COMPARE(RowCount(*w.lstvw_Files), int(tracks.size()));
  for (int row = 0; row < tracks.size(); ++row)
    QCOMPARE(RowText(*w.lstvw_Files, row, TrackColumn::Track), tracks[row]);
  QCOMPARE(RowText(*w.lstvw_Files, 0, TrackColumn::Start), firstStart);
  QCOMPARE(w.trkbr_Volume->value(), way == "folder" ? 50 : 75);
  QCOMPARE(messages_, QList<fixtures::Box>{});
}

// "Open recent": the last eight opened or saved, most recent first; one gone is greyed; kept between runs.
void TestProjectWindow::recentProjects() {
  QStringList paths;
  for (int i = 1; i <= 9; ++i) {
    paths.prepend(WriteProject(QStringLiteral("p%1.sonabrik").arg(i), {QStringLiteral("clip%1.wav").arg(i)}));
    QVERIFY(window_->OpenProjectFile(paths.front()));
  }
  QVERIFY(QFile::remove(paths[1]));  // p8
  QSettings kept(QDir(dir_.path()).filePath("kept.conf"), QSettings::IniFormat);
  window_->KeepSettings(kept);
  fx_ = NewWindow();
  window_ = &fx_->window();
  window_->RestoreSettings(kept);
  QVERIFY(fx_->Show());

  QMenu* menu = OpenMenu(QContextMenuEvent::Keyboard);
  QVERIFY(menu);
  auto* recent = menu->findChild<QMenu*>(QStringLiteral("menu_Recent"));
  QVERIFY(recent && recent->isEnabled());
  QStringList entries;
  for (const QAction* entry : recent->actions())
    entries << entry->text() + (entry->isEnabled() ? QString() : QStringLiteral(" (greyed)"));
  QStringList expected;
  for (int i = 0; i < 8; ++i)
    expected << QStringLiteral("&%1 %2%3")
                    .arg(i + 1)
                    .arg(paths[i], i == 1 ? QStringLiteral(" (greyed)") : QString());
  QCOMPARE(entries, expected);

  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(recent->menuAction()).center());
  QTRY_VERIFY(recent->isVisible());
  QTest::mouseClick(recent, Qt::LeftButton, {}, recent->actionGeometry(recent->actions()[2]).center());
  QTRY_VERIFY(!QApplication::activePopupWidget());
  QCOMPARE(RowCount(*window_->lstvw_Files), 1);
  QCOMPARE(RowText(*window_->lstvw_Files, 0, TrackColumn::Track), QStringLiteral("clip7.wav"));
  QCOMPARE(messages_, QList<fixtures::Box>{});
}

// The project's chip shows, in brackets, only until a chip is detected; Start still wants a detected one,
// and saving keeps the project's chip until then.
void TestProjectWindow::projectChipIsNoDetection() {
  Tfrm_Main& w = *window_;
  // A board that does not announce itself, which reports its chip: the window waits for it to start.
  McuSim sim;
  QVERIFY(sim.Start(QStringList{"--id", "58"}, McuSim::LinkPath()));
  QVERIFY(fx_->PickPort(sim.Link()));
  QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), QStringLiteral("Sonabrik"), 10000);
  QVERIFY(!w.DetectedChip());
  const QString path = WriteProject("p.sonabrik", {"a.wav"}, 50, ProjectChip{0x98, "ISD17240"});
  QVERIFY(w.OpenProjectFile(path));
  QCOMPARE(w.sttxt_Model->text(), QStringLiteral("(ISD17240)"));
  QCOMPARE(w.sttxt_Dur->text(), QStringLiteral("0.50 / -"));

  QTest::mouseClick(w.btbtn_Start, Qt::LeftButton);
  QCOMPARE(messages_, QList<fixtures::Box>{fixtures::Box(
                          {"Warning", QString::fromLatin1(msg::kNotDetected), MessageKind::Warning})});
  Press(Qt::Key_S, Qt::ControlModifier);
  QCOMPARE(OpenProject(path).project.chip->name, QStringLiteral("ISD17240"));

  QTest::mouseClick(w.btbtn_Detect, Qt::LeftButton);
  QTRY_COMPARE(w.sttxt_Model->text(), QStringLiteral("ISD1760"));
  QCOMPARE(w.sttxt_Dur->text(), QStringLiteral("0.50 / 60"));
  Press(Qt::Key_S, Qt::ControlModifier);
  QCOMPARE(OpenProject(path).project.chip->name, QStringLiteral("ISD1760"));
  QCOMPARE(messages_.size(), 1);
  QCOMPARE(questions_, QList<Question>{});
}

void TestProjectWindow::exports_data() {
  QTest::addColumn<QString>("entry");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("written");
  QTest::addColumn<QString>("line");  // one the file must hold
  QTest::newRow("C header") << "Export table as C header\u2026"
                            << "chime_messages"
                            << "chime_messages.h"
                            << "  {16, 42}, /* INTRO: intro.wav */";
  QTest::newRow("text") << "Export table as text\u2026"
                        << "table"
                        << "table.tsv"
                        << "16\t42\tintro.wav";
}

void TestProjectWindow::exports() {
  QFETCH(QString, entry);
  QFETCH(QString, typed);
  QFETCH(QString, written);
  QFETCH(QString, line);
  Tfrm_Main& w = *window_;
  w.OpenFiles({Clip("intro.wav"), Clip("chime.wav"), Clip("not yet.wav")});
  SetRowAddresses(*w.lstvw_Files, 0, 0x10, 0x2A);
  SetRowAddresses(*w.lstvw_Files, 1, 0x2B, 0x40);
  QList<TrackRow> rows;
  for (int row = 0; row < 3; ++row) rows << RowAt(*w.lstvw_Files, row);

  ThroughMenu(entry, typed);

  QFile file(QDir(dir_.path()).filePath(written));
  QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(written));
  const QString text = QString::fromUtf8(file.readAll());
  QCOMPARE(text, written.endsWith(".h") ? FormatCHeader(rows, QString(), written) : FormatTabSeparated(rows));
  QVERIFY2(text.split(u'\n').contains(line), qPrintable(text));
  QCOMPARE(messages_, QList<fixtures::Box>{});
}

QTEST_MAIN(TestProjectWindow)
#include "tst_projectwindow.moc"
