/*
 * Checks the path from raw serial bytes to typed GRBL answers, then the queue that decides which
 * lines may be in flight together. A splitter turns chunks into lines, ParseResponse sorts a line
 * into one kind of response, and the status, state and position parsers read the parts of a
 * `<...>` report. The table tests run their cases through one function and print the case's name
 * or input on failure. The queue tests follow a cycle of Enqueue, TakeSendable and Acknowledge,
 * where the last frees the bytes of the oldest line sent.
 */
#include "grbl/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grbl/queue.hpp"

namespace {

using grbl::GrblLineSplitter;
using grbl::GrblResponse;
using grbl::GrblStatus;
using grbl::MachineState;
using grbl::MachineStateKind;
using grbl::Position;
using Lines = std::vector<std::string>;

TEST(GrblLineSplitter, SplitsChunksIntoCleanLines) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Lines lines;  // from the last chunk; earlier chunks give none
  };
  // Longer than the 1024 limit, so the case also shows that the remaining 476 characters are
  // dropped and not returned as a second line.
  const std::string longLine(1500, 'A');
  const Case cases[] = {
      {"carriage return dropped", {"ok\r\n"}, {"ok"}},
      {"line ends alone give nothing", {"\r\n"}, {}},
      {"telnet negotiation dropped", {std::string("\xFF\xFB\x01ok\n", 6)}, {"ok"}},
      {"telnet command split across chunks", {"\xFF", std::string("\xFB\x01ok\n", 5)}, {"ok"}},
      {"line across chunks", {"o", "k\n"}, {"ok"}},
      {"cut to 1024 characters", {longLine + "\n"}, {longLine.substr(0, 1024)}},
      {"blanks only give nothing", {"    \n"}, {}},
      {"tab and bytes above 0x7E vanish", {"o\tk\x80\xFE\n"}, {"ok"}},
      {"several lines in one chunk", {"ok\nerror:2\n\n<Idle>\n"}, {"ok", "error:2", "<Idle>"}},
      {"trimmed", {"  ok  \n"}, {"ok"}},
  };
  for (const Case& c : cases) {
    GrblLineSplitter splitter;
    // One splitter serves all chunks of a case, so a half line or a half-read telnet command has
    // to survive from one Feed to the next. A case needs at least one chunk, because back() below
    // is undefined on an empty vector.
    for (std::size_t i = 0; i + 1 < c.chunks.size(); ++i) {
      EXPECT_EQ(splitter.Feed(c.chunks[i]), Lines{}) << c.name;
    }
    EXPECT_EQ(splitter.Feed(c.chunks.back()), c.lines) << c.name;
  }
}

TEST(GrblLineSplitter, ResetForgetsThePartialLineAndTheSkip) {
  GrblLineSplitter splitter;
  EXPECT_EQ(splitter.Feed("par"), Lines{});
  splitter.Reset();
  EXPECT_EQ(splitter.Feed("ok\n"), Lines{"ok"});
  // The lone 0xFF leaves a two-byte skip pending. Without the Reset that follows, the skip would
  // swallow "ok" and the bare line feed would give no line.
  EXPECT_EQ(splitter.Feed("\xFF"), Lines{});
  splitter.Reset();
  EXPECT_EQ(splitter.Feed("ok\n"), Lines{"ok"}) << "the two bytes after IAC are no longer skipped";
}

// The nine empty values fill the fields after the state by position, so they depend on the member
// order of GrblStatus. Each call builds a new status, which lets a test set fields without
// touching other cases.
GrblStatus idleStatus() { return {MachineState::Parse("Idle"), {}, {}, {}, {}, {}, {}, {}, {}, {}}; }

TEST(GrblResponse, ParsesEachKindInOrder) {
  GrblStatus idleAt12 = idleStatus();
  idleAt12.machinePosition = Position{1, 2, 0};
  // A reported zero differs from an absent field: `FS:0,0` gives 0 for both values, while plain
  // `<Idle>` leaves them empty.
  idleAt12.feed = 0;
  idleAt12.spindle = 0;
  struct Case {
    const char* line;
    GrblResponse response;
  };
  // Letter case matters for "ok" and "error:" but not for the welcome, which does need a blank
  // after its first word. An unreadable error or alarm code becomes 0 and the line keeps its kind.
  // A `$` line counts as a setting only with a number before the `=`; otherwise the whole line is
  // kept as GrblOther.
  const Case cases[] = {
      {"ok", grbl::GrblOk{}},
      {"error:9", grbl::GrblErrorResponse{9}},
      {"error:abc", grbl::GrblErrorResponse{0}},
      {"ALARM:", grbl::GrblAlarm{0}},
      {"ALARM:1", grbl::GrblAlarm{1}},
      {"<Idle|MPos:1,2|FS:0,0>", grbl::GrblStatusReport{idleAt12}},
      {"<Idle>", grbl::GrblStatusReport{idleStatus()}},
      {"<>", grbl::GrblOther{"<>"}},
      {"Grbl 1.1h ['$' for help]", grbl::GrblWelcome{"Grbl 1.1h ['$' for help]"}},
      {"GRBL 1.1f", grbl::GrblWelcome{"GRBL 1.1f"}},
      {"Grbl1.1h", grbl::GrblOther{"Grbl1.1h"}},
      {"[MSG:Caution: Unlocked]", grbl::GrblMessage{"Caution: Unlocked"}},
      {"[MSG:]", grbl::GrblMessage{""}},
      {"[GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0]",
       grbl::GrblFeedback{"GC:G0 G54 G17 G21 G90 G94 M5 M9 T0 F0 S0"}},
      {"[MSG:no close", grbl::GrblOther{"[MSG:no close"}},
      {"$130=400.000", grbl::GrblSetting{130, "400.000"}},
      {"$32=", grbl::GrblSetting{32, ""}},
      {"$N0=G21", grbl::GrblOther{"$N0=G21"}},
      {"$=5", grbl::GrblOther{"$=5"}},
      {"OK", grbl::GrblOther{"OK"}},
      {"Error:9", grbl::GrblOther{"Error:9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(grbl::ParseResponse(c.line), c.response) << c.line;
}

TEST(GrblStatus, ReadsEveryField) {
  // The report also carries `Ln` and `A`, which must not upset the fields around them.
  const auto status =
      GrblStatus::Parse("<Hold:1|MPos:1,2,3,4|WPos:0.5,1.5|WCO:5,5,0|Bf:15,128|Ov:100,50,80|Pn:XP|Ln:12|A:S>");
  // Ends the test if nothing was parsed, because the lines below dereference the optional.
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, (MachineState{MachineStateKind::hold, 1, ""}));
  EXPECT_EQ(status->machinePosition, (Position{1, 2, 3})) << "a fourth axis is ignored";
  EXPECT_EQ(status->workPosition, (Position{0.5, 1.5, 0}));
  EXPECT_EQ(status->workOffset, (Position{5, 5, 0}));
  EXPECT_EQ(status->freeBlocks, 15);
  EXPECT_EQ(status->freeBytes, 128);
  EXPECT_EQ(status->overrides, (grbl::Overrides{100, 50, 80}));
  EXPECT_EQ(status->pins, "XP");
  // The line has neither an `F` nor an `FS` field, so both values must be absent rather than 0.
  EXPECT_FALSE(status->feed);
  EXPECT_FALSE(status->spindle);
}

TEST(GrblStatus, FieldsThatDontFitAreLeftAbsent) {
  struct Case {
    const char* line;
    GrblStatus status;
  };
  GrblStatus feedOnly = idleStatus();
  feedOnly.feed = 1200;
  GrblStatus laterWins = idleStatus();
  // `F:10|FS:20` sets the feed twice and the last one stays. The spindle remains absent, because
  // `FS:20` has no second number.
  laterWins.feed = 20;
  GrblStatus blocksOnly = idleStatus();
  blocksOnly.freeBlocks = 15;
  // Whether a partial field survives depends on the field. `Ov` with two of its three numbers and
  // `MPos` with one number are dropped whole, while `Bf:15` keeps the blocks and `FS:x,1000` keeps
  // the spindle.
  const Case cases[] = {
      {"<Idle|Ov:100,50>", idleStatus()},
      {"<Idle|MPos:7>", idleStatus()},
      {"<Idle|MPos:a,b,c>", idleStatus()},
      {"<Idle|FS:x,1000>", [] {
         GrblStatus s = idleStatus();
         s.spindle = 1000;
         return s;
       }()},
      {"<Idle|F:1200>", feedOnly},
      {"<Idle|F:fast>", idleStatus()},
      {"<Idle|F:10|FS:20>", laterWins},
      {"<Idle|Bf:15>", blocksOnly},
      {"<Idle||nocolon|>", idleStatus()},
  };
  for (const Case& c : cases) EXPECT_EQ(GrblStatus::Parse(c.line), c.status) << c.line;
  // Empty pieces after the state are skipped, as in the last case above, but without a state there
  // is no status at all. The single "<" must not serve as both the opening and the closing
  // bracket.
  EXPECT_FALSE(GrblStatus::Parse("<|>"));
  EXPECT_FALSE(GrblStatus::Parse("<"));
  EXPECT_FALSE(GrblStatus::Parse("Idle|MPos:1,2"));
}

TEST(MachineState, ParsesNamesAndCodes) {
  struct Case {
    const char* text;
    MachineState state;
    const char* shown;
  };
  // Only hold and door keep the number after the colon, so `Sleep:3` has code 0, and a missing or
  // unreadable number is 0 too. A name must match exactly; any other text becomes unknown and is
  // kept whole, which is why `Tool:1` still shows its number in the text.
  const Case cases[] = {
      {"Idle", {MachineStateKind::idle, 0, ""}, "idle"},
      {"Run", {MachineStateKind::run, 0, ""}, "run"},
      {"Jog", {MachineStateKind::jog, 0, ""}, "jog"},
      {"Alarm", {MachineStateKind::alarm, 0, ""}, "alarm"},
      {"Check", {MachineStateKind::check, 0, ""}, "check"},
      {"Home", {MachineStateKind::home, 0, ""}, "home"},
      {"Sleep:3", {MachineStateKind::sleep, 0, ""}, "sleep"},
      {"Hold:0", {MachineStateKind::hold, 0, ""}, "hold(0)"},
      {"Hold:1", {MachineStateKind::hold, 1, ""}, "hold(1)"},
      {"Hold", {MachineStateKind::hold, 0, ""}, "hold(0)"},
      {"Door:2", {MachineStateKind::door, 2, ""}, "door(2)"},
      {"Door:x", {MachineStateKind::door, 0, ""}, "door(0)"},
      {"idle", {MachineStateKind::unknown, 0, "idle"}, "unknown(idle)"},
      {"Tool:1", {MachineStateKind::unknown, 0, "Tool:1"}, "unknown(Tool:1)"},
      {"", {MachineStateKind::unknown, 0, ""}, "unknown()"},
  };
  for (const Case& c : cases) {
    const MachineState state = MachineState::Parse(c.text);
    EXPECT_EQ(state, c.state) << c.text;
    EXPECT_EQ(state.Text(), c.shown) << c.text;
  }
  // Both are of kind unknown with code 0, so only the kept text tells them apart.
  EXPECT_NE(MachineState::Parse("Foo"), MachineState::Parse("Bar"));
  EXPECT_EQ(MachineState::Parse("Foo"), MachineState::Parse("Foo"));
}

TEST(Position, ParsesAndAdds) {
  EXPECT_EQ(Position::Parse("1,2"), (Position{1, 2, 0}));
  // The pieces are "", "1", "", "x", "2" and "". The two numbers left fill x and y in turn, so a
  // dropped piece moves the later numbers forward instead of leaving a gap.
  EXPECT_EQ(Position::Parse(",1,,x,2,"), (Position{1, 2, 0})) << "empty pieces and non-numbers dropped";
  // Two numbers are the least that make a position; only the third may be missing, and it is then
  // 0.
  EXPECT_FALSE(Position::Parse("1"));
  EXPECT_EQ((Position{10, 20, 0} - Position{5, 5, 0}), (Position{5, 15, 0}));
  EXPECT_EQ((Position{1, 2, 3} + Position{1, 1, 1}), (Position{2, 3, 4}));
  EXPECT_EQ((Position{1.5, -2, 0}).Text(), "Position(1.5, -2, 0)");
}

TEST(GrblCodes, GivesTheTextsAndUnknownForTheRest) {
  using grbl::GrblCodes;
  EXPECT_EQ(GrblCodes::ErrorText(22), "Feed rate not set");
  EXPECT_EQ(GrblCodes::ErrorText(1), "Line has a value with no letter");
  EXPECT_EQ(GrblCodes::ErrorText(6), "Step pulse must be longer than 3 \u00B5s");
  EXPECT_EQ(GrblCodes::ErrorText(38), "Tool number too high");
  // 18 and 19 are a gap between known codes, while 0, -1 and 39 lie outside them. A lookup has to
  // handle both without reading past its table.
  for (int code : {0, 18, 19, 39, -1}) EXPECT_EQ(GrblCodes::ErrorText(code), "Unknown error") << code;
  EXPECT_EQ(GrblCodes::AlarmText(1), "Hard limit hit \u2014 position lost, home the machine");
  EXPECT_EQ(GrblCodes::AlarmText(3), "Reset while moving \u2014 position may be lost, home the machine");
  EXPECT_EQ(GrblCodes::AlarmText(10), "Homing failed: second limit switch not found");
  for (int code : {0, 11}) EXPECT_EQ(GrblCodes::AlarmText(code), "Unknown alarm") << code;
}

// ---- the application's queue ----

struct Tag {
  // What the application attaches to a line and gets back with it. The comparison lets a test
  // match the answer from Acknowledge directly against a Tag.
  int index;
  friend bool operator==(const Tag&, const Tag&) = default;
};

std::vector<int> indexes(const std::vector<grbl::CharacterCountingQueue<Tag>::Sendable>& sent) {
  std::vector<int> out;
  for (const auto& s : sent) out.push_back(s.tag.index);
  return out;
}

TEST(CharacterCountingQueue, WritesWhatFitsIn127Bytes) {
  grbl::CharacterCountingQueue<Tag> queue;
  queue.Enqueue(std::string(50, 'A'), {0});
  queue.Enqueue(std::string(50, 'B'), {1});
  queue.Enqueue(std::string(30, 'C'), {2});
  EXPECT_EQ(indexes(queue.TakeSendable()), (std::vector<int>{0, 1}));
  // Each line counts one byte more than its text, for the line feed: 51 + 51 = 102.
  EXPECT_EQ(queue.UnacknowledgedBytes(), 102u);
  EXPECT_EQ(indexes(queue.TakeSendable()), std::vector<int>{}) << "31 more would make 133";
  EXPECT_EQ(queue.Acknowledge(), Tag{0});
  EXPECT_EQ(indexes(queue.TakeSendable()), std::vector<int>{2});
  // The acknowledgement freed 51 of the 102 bytes, and the third line then added 31.
  EXPECT_EQ(queue.UnacknowledgedBytes(), 82u);
}

TEST(CharacterCountingQueue, AnOversizedLineGoesAloneOnlyWhenNothingIsInFlight) {
  grbl::CharacterCountingQueue<Tag> queue;
  queue.Enqueue("G0X1", {0});
  queue.Enqueue(std::string(200, 'X'), {1});
  queue.Enqueue(std::string(10, 'Y'), {2});
  // The 10-byte line would fit beside "G0X1", but it must not overtake the oversized line queued
  // before it.
  EXPECT_EQ(indexes(queue.TakeSendable()), std::vector<int>{0});
  EXPECT_EQ(queue.Acknowledge(), Tag{0});
  EXPECT_EQ(indexes(queue.TakeSendable()), std::vector<int>{1});
  // 200 characters and the line feed exceed the 127-byte limit, so this line can only go out when
  // nothing else is counted.
  EXPECT_EQ(queue.UnacknowledgedBytes(), 201u);
  EXPECT_EQ(indexes(queue.TakeSendable()), std::vector<int>{}) << "nothing follows until it is answered";
  EXPECT_EQ(queue.Acknowledge(), Tag{1});
  EXPECT_EQ(indexes(queue.TakeSendable()), std::vector<int>{2});
}

TEST(CharacterCountingQueue, CountsUtf8Bytes) {
  grbl::CharacterCountingQueue<Tag> queue;
  queue.Enqueue("(caf\u00E9)", {0});  // 6 characters, 7 bytes
  // Only lines that were taken count as unacknowledged, so this call is needed although its result
  // is not used.
  queue.TakeSendable();
  EXPECT_EQ(queue.UnacknowledgedBytes(), 8u);
}

// Room is not what holds these lines back: as typed they take 5 + 11 + 5 + 14 = 35 bytes. A
// setting or G10 line waits until nothing is in flight, and nothing follows it before its answer.
// Blanks and small letters must not hide such a line.
TEST(CharacterCountingQueue, EEPROMLinesTravelAlone) {
  grbl::CharacterCountingQueue<Tag> queue;
  queue.Enqueue("G1X1", {0});
  queue.Enqueue("$130 = 400", {1});  // written as the user typed it
  queue.Enqueue("G1X2", {2});
  queue.Enqueue("g10 l20 p1 x0", {3});
  EXPECT_EQ(indexes(queue.TakeSendable()), std::vector<int>{0});
  queue.Acknowledge();
  EXPECT_EQ(indexes(queue.TakeSendable()), std::vector<int>{1});
  queue.Acknowledge();
  EXPECT_EQ(indexes(queue.TakeSendable()), std::vector<int>{2});
  queue.Acknowledge();
  EXPECT_EQ(indexes(queue.TakeSendable()), std::vector<int>{3});
  EXPECT_EQ(queue.TakeSendable().size(), 0u);
}

TEST(CharacterCountingQueue, RemovingQueuedKeepsWhatIsInFlight) {
  grbl::CharacterCountingQueue<Tag> queue;
  // An answer with nothing in flight is reported as nullopt and must not disturb the count.
  EXPECT_EQ(queue.Acknowledge(), std::nullopt);
  for (int i = 0; i < 5; ++i) queue.Enqueue(std::string(40, 'A'), {i});
  // Each line takes 41 bytes: three make 123, and a fourth would make 164.
  EXPECT_EQ(queue.TakeSendable().size(), 3u);
  // Drops the two waiting lines only. The three already sent still await answers, so their 123
  // bytes stay counted until RemoveAll.
  queue.RemoveQueued();
  EXPECT_EQ(queue.WaitingCount(), 0u);
  EXPECT_EQ(queue.UnacknowledgedCount(), 3u);
  EXPECT_EQ(queue.UnacknowledgedBytes(), 123u);
  queue.RemoveAll();
  EXPECT_EQ(queue.UnacknowledgedBytes(), 0u);
  EXPECT_EQ(queue.Acknowledge(), std::nullopt);
}

}  // namespace
