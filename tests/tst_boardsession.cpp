// The conversation with the board and the download over it, without a window: a real serial port on a
// pseudo-terminal with the MCU simulator at the other end, the answer limits on a clock the test steps,
// and clips that end when the test says they were heard. Either the sim answers as a board does, or it
// leaves commands unanswered and the test speaks for it, reply by reply.

#include "BoardSim.h"
#include "McuSim.h"
#include "SoonCheck.h"
#include "SteppedClock.h"

#include "device/BoardSession.h"
#include "device/Download.h"
#include "device/Messages.h"
#include "device/ReplyFramer.h"
#include "device/SerialLink.h"
#include "device/TimerAlarm.h"
#include "protocol/ChipTable.h"
#include "protocol/Protocol.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <array>
#include <memory>

using namespace sonabrik;
using namespace std::chrono_literals;

namespace {

// Long enough for the alarm to look at the stepped clock once (it looks every 100 ms), and for what it
// does then, or what a reply makes the session do, to reach the sim many times over.
constexpr int kSettleMs = 150;

const QString kDownloaded = QString::fromLatin1(msg::kDownloaded);
const QString kStopped = QString::fromLatin1(msg::kStopped);
const QString kFull = QString::fromLatin1(msg::kMemoryFull);
const QString kUnexpected = QString::fromLatin1(msg::kUnexpectedAnswer);
const QString kNoAnswer = QString::fromLatin1(msg::kNoAnswer);
const QString kWrongFormat = QString::fromLatin1(msg::kWrongFormat);

// Where a download can stand when a reply comes.
enum class Step { NoDownload, WaitingErased, WaitingRecording, ClipPlaying, WaitingAddress, WaitingFinished };

QString Sent(const QString& log) {
  return McuSim::SentLetters(log);
}

class Rows final : public DownloadRows {
 public:
  int RowCount() const override { return static_cast<int>(files.size()); }
  QString FileName(int row) const override { return row >= 0 && row < files.size() ? files[row] : QString(); }
  QStringList files;
};

// Plays nothing; the test says when a clip was heard to its end.
class Player final : public ClipPlayer {
 public:
  bool PlayClip(const QString& file) override {
    if (broken || file.isEmpty()) return false;
    playing = file;
    return true;
  }
  void StopClip() override { playing.clear(); }
  void WakeOutput() override {}
  QString playing;
  bool broken = false;
};

}  // namespace

Q_DECLARE_METATYPE(Step)

class TestBoardSession : public QObject {
  Q_OBJECT

 private:
  McuSim sim_;
  BoardSim boardSim_;  // our firmware on the chip model, its clock held and run by the test
  SteppedClock clock_;
  std::unique_ptr<SerialLink> link_;
  TimerAlarm alarm_{clock_};
  std::unique_ptr<BoardSession> board_;
  Rows rows_;
  Player player_;
  std::unique_ptr<Download> download_;
  // What the user would be told, in the window's words, in order.
  QStringList told_;
  QList<std::array<int, 3>> recorded_;  // row, start, end

  // The port opened on the sim, the board not yet started.
  void Connect(const QStringList& simArgs, int rowCount = 1) {
    QVERIFY(sim_.Start(simArgs, McuSim::LinkPath()));
    OpenOn(sim_.Link(), rowCount);
  }
  void OpenBoard(const QStringList& simArgs, int rowCount) {
    QVERIFY(boardSim_.Start(simArgs, McuSim::LinkPath()) && boardSim_.Pause());
    OpenOn(boardSim_.Link(), rowCount);
    // This board started before the port opened, and announced itself to nobody.
    clock_.Step(BoardSession::kStartLimit);
  }
  void OpenOn(const QString& device, int rowCount) {
    link_ = std::make_unique<SerialLink>();
    board_ = std::make_unique<BoardSession>(*link_, clock_, alarm_);
    download_ = std::make_unique<Download>(*board_, rows_, player_);
    connect(link_.get(), &SerialLink::RxData, board_.get(), &BoardSession::ReadReplies);
    connect(board_.get(), &BoardSession::NoAnswer, this,
            [this](char command) { told_ << (command == CMD_DETECT ? "Warning: " : "") + kNoAnswer; });
    connect(board_.get(), &BoardSession::WrongAnswer, this, [this] { told_ << kUnexpected; });
    connect(board_.get(), &BoardSession::WrongFormat, this, [this] { told_ << kWrongFormat; });
    connect(board_.get(), &BoardSession::ChipReported, this,
            [this](std::uint8_t id) { told_ << QStringLiteral("chip %1").arg(id, 0, 16); });
    connect(download_.get(), &Download::Happened, this, [this](Download::Event event) {
      if (event == Download::Event::Finished) told_ << kDownloaded;
      if (event == Download::Event::Stopped) told_ << kStopped;
      if (event == Download::Event::MemoryFull) told_ << kFull;
      if (event == Download::Event::Unexpected) told_ << kUnexpected;
    });
    connect(download_.get(), &Download::CannotPlay, this,
            [this](const QString& file) { told_ << msg::CannotPlay(file); });
    connect(download_.get(), &Download::RowRecorded, this, [this](int row, int start, int end) {
      recorded_.append({row, start, end});
    });
    rows_.files.clear();
    for (int i = 0; i < rowCount; ++i) rows_.files << QStringLiteral("clip%1.wav").arg(i);
    QVERIFY(board_->Open(device));
  }
  // The session answers the board's last reply (on this thread, so the wait lets it), the board has the
  // PC's `count`th byte and runs `ms` simulated milliseconds with it.
  bool BoardRuns(qint64 count, int ms) {
    QTest::qWait(kSettleMs);
    return boardSim_.Received(count) && boardSim_.Run(ms);
  }
  void Open(const QStringList& simArgs, int rowCount = 1) {
    Connect(simArgs, rowCount);
    // This board does not announce itself: its time to start is over before the test sends anything.
    clock_.Step(BoardSession::kStartLimit);
  }

  QString SentAfterSettle() {
    QTest::qWait(kSettleMs);
    return Sent(sim_.Log());
  }
  // One unprompted reply, with the line silent long enough after it that the next is a reply of its own.
  bool Reply(const QByteArray& bytes) {
    if (!sim_.Send(bytes)) return false;
    QTest::qWait(50);
    return true;
  }
  // The clip now playing was heard to its end, as the output tells it on the UI thread.
  void EndClip() {
    QVERIFY(!player_.playing.isEmpty());
    download_->ClipEnded(ClipEnd::Whole);
  }
  // Takes a download of one row, its commands left to the test to answer, to `step`.
  void Reach(Step step) {
    if (step == Step::NoDownload) return;
    download_->Start();
    SOON_COMPARE(Sent(sim_.Log()), QStringLiteral("E"));
    if (step == Step::WaitingErased) return;
    QVERIFY(Reply("3002"));
    SOON_COMPARE(Sent(sim_.Log()), QStringLiteral("ER"));
    if (step == Step::WaitingRecording) return;
    QVERIFY(Reply("3003"));
    SOON_VERIFY(!player_.playing.isEmpty());
    if (step == Step::ClipPlaying) return;
    EndClip();
    SOON_COMPARE(Sent(sim_.Log()), QStringLiteral("ERS"));
    if (step == Step::WaitingAddress) return;
    QVERIFY(Reply("40"));
    SOON_COMPARE(Sent(sim_.Log()), QStringLiteral("ERSX"));
  }

 private slots:
  void cleanup() {
    download_.reset();
    board_.reset();
    link_.reset();
    sim_.Stop();
    boardSim_.Stop();
    told_.clear();
    recorded_.clear();
    player_ = Player();
  }

  // After the port opens nothing goes out until the board has announced itself, or its time to start
  // has passed; a command sent meanwhile waits, and its own time limit starts only once it is sent.
  void waitsForTheBoard_data() {
    QTest::addColumn<bool>("announces");
    QTest::newRow("board that announces itself") << true;
    QTest::newRow("board that never does") << false;
  }
  void waitsForTheBoard() {
    QFETCH(bool, announces);
    using std::chrono::milliseconds;
    Connect(QStringList{"--silent", "D"} + (announces ? McuSim::kAnnounces : QStringList()));
    board_->Send(CMD_DETECT);
    if (announces) {
      SOON_COMPARE(Sent(sim_.Log()), QStringLiteral("D"));
      QCOMPARE(told_, QStringList{"chip 98"});
    } else {
      clock_.Step(BoardSession::kStartLimit - milliseconds(1));
      QCOMPARE(SentAfterSettle(), QString());
      QVERIFY(board_->Starting());
      clock_.Step(milliseconds(1));
      SOON_COMPARE(Sent(sim_.Log()), QStringLiteral("D"));
      QVERIFY(told_.isEmpty());
    }
    QVERIFY(!board_->Starting());
    const QStringList before = told_;
    clock_.Step(PendingCommands::kAnswerLimit - milliseconds(1));
    QTest::qWait(kSettleMs);
    QCOMPARE(told_, before);
    clock_.Step(milliseconds(1));
    SOON_COMPARE(told_, before + QStringList{"Warning: " + kNoAnswer});
  }

  // Every kind of reply at every step of a one-row download: acted on only as the answer the command
  // the board owes can have; unasked, ignored (a device id report and a full chip stay news). A reply
  // that its command cannot have, or that is no number at all, stops the download with one box; line
  // noise beside a good answer costs nothing. The "C" sent because of a fault is answered, or not, with
  // no news of its own.
  void replyAtEachStep_data() {
    QTest::addColumn<Step>("step");
    QTest::addColumn<McuSim::Pieces>("reply");
    QTest::addColumn<bool>("answerC");  // the board answers the "C" as a board does
    QTest::addColumn<QString>("wire");  // what the board has received once all has settled
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<bool>("running");
    const QStringList none;
    const auto add = [](const char* name, Step step, const McuSim::Pieces& reply, const char* wire,
                        QStringList told, bool running) {
      QByteArray shown;
      for (const auto& [ms, bytes] : reply) shown += (shown.isEmpty() ? "" : " ") + bytes.toPercentEncoding();
      for (bool answerC : {false, true}) {
        if (answerC && !QByteArray(wire).endsWith('C')) continue;
        QTest::addRow("%s, %s%s", name, shown.constData(), answerC ? ", C answered" : "")
            << step << reply << answerC << QString(wire) << told << running;
      }
    };
    const auto one = [](const char* bytes) { return McuSim::Pieces{{0, QByteArray(bytes)}}; };
    const char* const kinds[] = {"3002", "3003", "3005", "3006",     "3007", "40",
                                 "3128", "3004", "x",    "\xFF\xFE", "3x60"};
    for (const char* reply : kinds) {
      const QByteArray r(reply);
      const McuSim::Pieces p = one(reply);
      const bool malformed = r == "x" || r == "\xFF\xFE" || r == "3x60";
      const bool news = r == "3128" || r == "3004";  // never an answer, never out of turn
      const QStringList chip = r == "3128" ? QStringList{"chip 38"} : none;
      // Waiting for the erase.
      if (r == "3002")
        add("waiting for 3002", Step::WaitingErased, p, "ER", none, true);
      else if (r == "3006")
        add("waiting for 3002", Step::WaitingErased, p, "E", {kStopped}, false);
      else if (news)
        add("waiting for 3002", Step::WaitingErased, p, "E", chip, true);
      else if (malformed)
        add("waiting for 3002", Step::WaitingErased, p, "EC", {kWrongFormat}, false);
      else
        add("waiting for 3002", Step::WaitingErased, p, "EC", {kUnexpected}, false);
      // Waiting for the chip to record.
      if (r == "3003" || news)
        add("waiting for 3003", Step::WaitingRecording, p, "ER", chip, true);
      else if (r == "3006")
        add("waiting for 3003", Step::WaitingRecording, p, "ER", {kStopped}, false);
      else if (r == "3007")
        add("waiting for 3003", Step::WaitingRecording, p, "ER", {kFull}, false);
      else if (malformed)
        add("waiting for 3003", Step::WaitingRecording, p, "ERC", {kWrongFormat}, false);
      else
        add("waiting for 3003", Step::WaitingRecording, p, "ERC", {kUnexpected}, false);
      // The clip playing: nothing is owed, and only a full chip ends it before its S.
      if (r == "3007")
        add("clip playing", Step::ClipPlaying, p, "ER", {kFull}, false);
      else if (malformed)
        add("clip playing", Step::ClipPlaying, p, "ERS", {kWrongFormat}, true);
      else
        add("clip playing", Step::ClipPlaying, p, "ERS", chip, true);
      // Waiting for the address.
      if (r == "40")
        add("waiting for the address", Step::WaitingAddress, p, "ERSX", none, true);
      else if (r == "3006")
        add("waiting for the address", Step::WaitingAddress, p, "ERS", {kStopped}, false);
      else if (r == "3007")
        add("waiting for the address", Step::WaitingAddress, p, "ERS", {kFull}, false);
      else if (news)
        add("waiting for the address", Step::WaitingAddress, p, "ERS", chip, true);
      else if (malformed)
        add("waiting for the address", Step::WaitingAddress, p, "ERSC", {kWrongFormat}, false);
      else
        add("waiting for the address", Step::WaitingAddress, p, "ERSC", {kUnexpected}, false);
      // Waiting for the end.
      if (r == "3005")
        add("waiting for 3005", Step::WaitingFinished, p, "ERSX", {kDownloaded}, false);
      else if (r == "3006")
        add("waiting for 3005", Step::WaitingFinished, p, "ERSX", {kStopped}, false);
      else if (news)
        add("waiting for 3005", Step::WaitingFinished, p, "ERSX", chip, true);
      else if (malformed)
        add("waiting for 3005", Step::WaitingFinished, p, "ERSXC", {kWrongFormat}, false);
      else
        add("waiting for 3005", Step::WaitingFinished, p, "ERSXC", {kUnexpected}, false);
      // No download at all.
      add("no download", Step::NoDownload, p, "", malformed ? QStringList{kWrongFormat} : chip, false);
    }
    // A noise byte 5 ms before or after the good answer, inside the silence that ends a reply.
    const McuSim::Pieces before3002{{0, "\xFF"}, {5, "3002"}};
    const McuSim::Pieces before3003{{0, QByteArray(1, '\0')}, {5, "3003"}};
    const McuSim::Pieces before40{{0, "\xFF"}, {5, "40"}};
    const McuSim::Pieces after40{{0, "40"}, {5, "\xF0"}};
    const McuSim::Pieces before3005{{0, "\xFF"}, {5, "3005"}};
    const McuSim::Pieces after3005{{0, "3005"}, {5, "\xFF"}};
    add("noise, waiting for 3002", Step::WaitingErased, before3002, "ER", none, true);
    add("noise, waiting for 3002", Step::WaitingErased, {{0, "3002"}, {5, "\xFF"}}, "ER", none, true);
    add("noise, waiting for 3003", Step::WaitingRecording, before3003, "ER", none, true);
    add("noise, clip playing", Step::ClipPlaying, {{0, "\xFF"}, {5, "3007"}}, "ER", {kFull}, false);
    add("noise, waiting for the address", Step::WaitingAddress, before40, "ERSX", none, true);
    add("noise, waiting for the address", Step::WaitingAddress, after40, "ERSX", none, true);
    add("noise, waiting for 3005", Step::WaitingFinished, before3005, "ERSX", {kDownloaded}, false);
    add("noise, waiting for 3005", Step::WaitingFinished, after3005, "ERSX", {kDownloaded}, false);
  }
  void replyAtEachStep() {
    QFETCH(Step, step);
    QFETCH(McuSim::Pieces, reply);
    QFETCH(bool, answerC);
    QFETCH(QString, wire);
    QFETCH(QStringList, told);
    QFETCH(bool, running);
    Open({"--silent", answerC ? "ERSX" : "ERSXC"});
    Reach(step);
    if (QTest::currentTestFailed()) return;

    // The reply is read before the test moves on: a clip ended while it is still on its way would make
    // it the answer to that clip's S.
    QByteArray out = sim_.Wire(McuSim::Entry::Kind::Out);
    for (const auto& piece : reply) out += piece.second;
    // Noise within the gap behind a complete code is that code's glitch, the gap counted from when the
    // port read it; under load that is later than the sim sent it.
    if (IsLineNoise(reply.front().second.front())) QTest::qWait(int(2 * kReplyGap.count()));
    QVERIFY(sim_.Later(reply));
    SOON_VERIFY(sim_.Wire(McuSim::Entry::Kind::Out).startsWith(out));
    QTest::qWait(50);
    SOON_COMPARE(told_, told);
    // A clip still playing is heard to its end: an ignored reply lets it go on to its S. Nothing shows
    // that the reply was read and ignored, so it is given the settle's time first.
    if (running && step == Step::ClipPlaying) {
      QTest::qWait(kSettleMs);
      EndClip();
    }
    SOON_COMPARE(Sent(sim_.Log()), wire);
    QCOMPARE(download_->Running(), running);
    // Past every limit: the "C" sent because of a fault, answered or not, is no news.
    if (!running) {
      QVERIFY(player_.playing.isEmpty());
      clock_.Step(21s);
    }
    QCOMPARE(SentAfterSettle(), wire);
    QCOMPARE(told_, told);
    // Only the address the "S" owes fills the row.
    const bool filled = step == Step::WaitingFinished || (step == Step::WaitingAddress && wire == "ERSX");
    QCOMPARE(recorded_.size(), filled ? 1 : 0);
    if (filled) QCOMPARE(recorded_.front(), (std::array<int, 3>{0, 0x10, 0x27}));
  }

  // A board that leaves a command unanswered: past the command's own limit, and not before, the
  // download stops with "No answer from MCU" alone, and the next command goes out at once. An
  // unanswered Detect warns; an unanswered "C" after Stop is an error of its own.
  void unanswered_data() {
    QTest::addColumn<QString>("letter");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<QString>("wire");
    QTest::addColumn<QStringList>("told");
    QTest::newRow("E") << "E" << 20000 << "EC" << QStringList{kNoAnswer};
    QTest::newRow("R") << "R" << 3000 << "ERC" << QStringList{kNoAnswer};
    QTest::newRow("S") << "S" << 3000 << "ERSC" << QStringList{kNoAnswer};
    QTest::newRow("X") << "X" << 3000 << "ERSXC" << QStringList{kNoAnswer};
    QTest::newRow("C after Stop") << "C" << 3000 << "ERC" << QStringList{kNoAnswer};
    QTest::newRow("D") << "D" << 3000 << "D" << QStringList{"Warning: " + kNoAnswer};
  }
  void unanswered() {
    QFETCH(QString, letter);
    QFETCH(int, limitMs);
    QFETCH(QString, wire);
    QFETCH(QStringList, told);
    Open({"--silent", letter});
    if (letter == "D") {
      board_->Send(CMD_DETECT);
    } else {
      download_->Start();
      if (letter == "S" || letter == "X" || letter == "C") SOON_VERIFY(!player_.playing.isEmpty());
      if (letter == "C") download_->Stop();
      if (letter == "S" || letter == "X") EndClip();
    }
    SOON_VERIFY(Sent(sim_.Log()).endsWith(letter));
    QTest::qWait(kSettleMs);
    // A moment before the limit: still waiting.
    clock_.Step(std::chrono::milliseconds(limitMs - 1));
    QTest::qWait(kSettleMs);
    QCOMPARE(told_, QStringList());
    clock_.Step(1ms);
    SOON_COMPARE(told_, told);
    SOON_COMPARE(Sent(sim_.Log()), wire);
    QVERIFY(!download_->Running());
    QVERIFY(player_.playing.isEmpty());
    // The quiet "C" answered by nobody, and no other limit running: nothing more to say.
    clock_.Step(21s);
    QCOMPARE(SentAfterSettle(), wire);
    QCOMPARE(told_, told);
    // Only a row the chip finished has its addresses.
    QCOMPARE(recorded_.size(), letter == "X" ? 1 : 0);
  }

  // A Detect pressed while the board owes a download step waits its turn, and goes out as soon as that
  // step is answered, however wrongly.
  void detectBehindMalformedAnswer() {
    Open({"--silent", "ERSXC"});
    download_->Start();
    board_->Send(CMD_DETECT);
    QCOMPARE(SentAfterSettle(), QStringLiteral("E"));
    QVERIFY(Reply("3x60"));
    SOON_COMPARE(Sent(sim_.Log()), QStringLiteral("EDC"));
    SOON_COMPARE(told_, (QStringList{kWrongFormat, "chip 98"}));
    QVERIFY(!download_->Running());
  }

  // An address that is not past the row's start would make a row that ends before it starts: the
  // chip only moves on, so the download stops there with one box, and the rows before it keep theirs.
  void addressNotPastStart_data() {
    QTest::addColumn<QByteArray>("second");
    QTest::newRow("the same address again") << QByteArray("40");
    QTest::newRow("an address behind it") << QByteArray("30");
  }
  void addressNotPastStart() {
    QFETCH(QByteArray, second);
    Open({"--silent", "ERSX"}, 2);
    download_->Start();
    QVERIFY(Reply("3002"));
    QVERIFY(Reply("3003"));
    SOON_VERIFY(!player_.playing.isEmpty());
    EndClip();
    SOON_COMPARE(Sent(sim_.Log()), QStringLiteral("ERS"));
    QVERIFY(Reply("40"));
    QVERIFY(Reply("3003"));
    SOON_VERIFY(!player_.playing.isEmpty());
    EndClip();
    SOON_COMPARE(Sent(sim_.Log()), QStringLiteral("ERSRS"));
    QVERIFY(Reply(second));
    SOON_COMPARE(told_, QStringList{kUnexpected});
    SOON_COMPARE(Sent(sim_.Log()), QStringLiteral("ERSRSC"));
    QVERIFY(!download_->Running());
    QCOMPARE(recorded_.size(), 1);
    QCOMPARE(recorded_.front(), (std::array<int, 3>{0, 0x10, 0x27}));
    // The board answers the "C": no second box.
    SOON_VERIFY(sim_.Log().contains(QStringLiteral("out \"3006\"")));
    QCOMPARE(SentAfterSettle(), QStringLiteral("ERSRSC"));
    QCOMPARE(told_, QStringList{kUnexpected});
  }

  // The whole road with the sim answering as a board, more rows than one: every row gets the
  // addresses the chip reported, and the clip of each is the row's own.
  void download() {
    Open({}, 3);
    download_->Start();
    for (int row = 0; row < 3; ++row) {
      SOON_COMPARE(player_.playing, rows_.files[row]);
      QTest::qWait(130 * (row + 1));  // the chip records what plays: 1, 2 and 3 rows' worth
      EndClip();
    }
    SOON_COMPARE(told_, QStringList{kDownloaded});
    QCOMPARE(Sent(sim_.Log()), QStringLiteral("ERSRSRSX"));
    QCOMPARE(recorded_.size(), 3);
    int start = FIRST_MESSAGE_ROW;
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(recorded_[row][0], row);
      QCOMPARE(recorded_[row][1], start);
      QVERIFY(recorded_[row][2] >= start);
      start = recorded_[row][2] + 1;
    }
    QCOMPARE(download_->Track(), 3);
    QCOMPARE(download_->Address(), start);
  }

  // Our firmware on the chip model, at the end of the memory: a clip that ends in the chip's last row
  // keeps its addresses on every model (the ISD17240's answer lies one past its rows), and the next row
  // meets the full chip with one box; a clip that runs into the end of the memory ends the download there.
  // Nothing is recorded past the end.
  void endOfMemory_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("lastRow");
    QTest::addColumn<bool>("fills");  // the clip is longer than the room left
    for (const chip_model_t& model : {*chip_model_of(0x38), *chip_model_of(0x98)}) {
      const QString id = QString::number(model.id, 16);
      QTest::addRow("%s, ends in the last row", model.name) << id << CHIP_LAST_ROW(model.rows) << false;
      QTest::addRow("%s, runs past the end", model.name) << id << CHIP_LAST_ROW(model.rows) << true;
    }
  }
  void endOfMemory() {
    SONABRIK_REQUIRE_FIRMWARE();
    QFETCH(QString, id);
    QFETCH(int, lastRow);
    QFETCH(bool, fills);
    OpenBoard({"--fast", "--id", id}, 2);
    download_->Start();
    QVERIFY(BoardRuns(1, 400));  // E, with the chip's power-up
    QVERIFY(BoardRuns(2, 10));   // R
    SOON_VERIFY(!player_.playing.isEmpty());
    const int rows = lastRow + 1 - FIRST_MESSAGE_ROW;
    QVERIFY(boardSim_.Run((rows - 1) * CHIP_ROW_MS + (fills ? 150 : 50)));
    if (fills) {
      SOON_COMPARE(told_, QStringList{kFull});
      QVERIFY(recorded_.isEmpty());
    } else {
      EndClip();
      QVERIFY(BoardRuns(3, 10));  // S
      SOON_COMPARE(recorded_.size(), 1);
      QCOMPARE(recorded_.front(), (std::array<int, 3>{0, FIRST_MESSAGE_ROW, lastRow}));
      QVERIFY(BoardRuns(4, 10));  // R, the second row's
      SOON_COMPARE(told_, QStringList{kFull});
    }
    QVERIFY(!download_->Running());
    QVERIFY(boardSim_.Run(10));
    QCOMPARE(Sent(boardSim_.Log()), QString(fills ? "ER" : "ERSR"));
    QCOMPARE(told_, QStringList{kFull});
    QCOMPARE(boardSim_.Log().count("chip: REC from row"), 1);
  }

  // A clip that cannot play, or whose output dies, ends the download with one box naming the file:
  // the board's answer to the "C" sent with it is no news.
  void cannotPlay_data() {
    QTest::addColumn<bool>("dies");
    QTest::newRow("cannot open") << false;
    QTest::newRow("output dies mid-clip") << true;
  }
  void cannotPlay() {
    QFETCH(bool, dies);
    Open({});
    player_.broken = !dies;
    download_->Start();
    if (dies) {
      SOON_VERIFY(!player_.playing.isEmpty());
      download_->ClipEnded(ClipEnd::Cut);
    }
    SOON_COMPARE(told_, QStringList{msg::CannotPlay(QStringLiteral("clip0.wav"))});
    QCOMPARE(SentAfterSettle(), QStringLiteral("ERC"));
    SOON_VERIFY(sim_.Log().contains(QStringLiteral("out \"3006\"")));
    QCOMPARE(SentAfterSettle(), QStringLiteral("ERC"));
    QCOMPARE(told_, QStringList{msg::CannotPlay(QStringLiteral("clip0.wav"))});
    QVERIFY(!download_->Running());
  }

  // Stop's own "C" is answered with "Stopped"; the port closing mid-clip tells the board first.
  void stopAndClose() {
    Open({});
    download_->Start();
    SOON_VERIFY(!player_.playing.isEmpty());
    download_->Stop();
    QVERIFY(player_.playing.isEmpty());
    SOON_COMPARE(told_, QStringList{kStopped});
    QCOMPARE(Sent(sim_.Log()), QStringLiteral("ERC"));

    download_->Start();
    SOON_VERIFY(!player_.playing.isEmpty());
    board_->Close();
    QVERIFY(!download_->Running());
    QVERIFY(player_.playing.isEmpty());
    SOON_COMPARE(Sent(sim_.Log()), QStringLiteral("ERCERC"));
    QCOMPARE(SentAfterSettle(), QStringLiteral("ERCERC"));
    QCOMPARE(told_, QStringList{kStopped});
  }
};

QTEST_MAIN(TestBoardSession)
#include "tst_boardsession.moc"
