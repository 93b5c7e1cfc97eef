/*
 * Checks the text side of GRBL: reading status lines, numbers and banners, describing codes,
 * cleaning and checking G-code, and spotting lines that write the EEPROM. The table-driven tests
 * run each row through one function and use EXPECT, which doesn't end the test, so a failing row
 * is named and the rows after it still run. The tests share no state and need no controller. Error
 * texts are compared whole, so rewording one in the code means changing it here as well.
 */
#include "grbl/codes.hpp"
#include "grbl/lines.hpp"
#include "grbl/status.hpp"
#include "grbl/words.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace {

// Each row gives the offset remembered before the line and the one expected after it, since
// ParseStatus keeps nothing between calls. The last row shows that a line which is no report hands
// the old offset back untouched.
TEST(Grbl, StatusReports) {
  struct Case {
    const char* name;
    const char* line;
    // Stands for what earlier reports left behind: with {10, 10, 0} remembered, MPos 15,20,0 reads
    // as work position 5,10,0 though the line has no WCO.
    grbl::Axes wcoBefore;
    bool parsed;
    grbl::Status status;
    grbl::Axes wcoAfter;
  };
  const Case cases[] = {
      {"machine position with feed and power", "<Run|MPos:1.5,2,3|FS:1200,300>", {}, true,
       {"Run", {1.5, 2, 3}, {1.5, 2, 3}, 1200, 300}, {}},
      {"a piece that isn't a number is dropped", "<Idle|MPos:1,x,3>", {}, true,
       {"Idle", {1, 3, 0}, {1, 3, 0}, 0, 0}, {}},
      {"work offset applies to the machine position", "<Idle|MPos:15,20,0|WCO:10,10,0>", {}, true,
       {"Idle", {15, 20, 0}, {5, 10, 0}, 0, 0}, {10, 10, 0}},
      {"a remembered offset is used later", "<Idle|MPos:15,20,0>", {10, 10, 0}, true,
       {"Idle", {15, 20, 0}, {5, 10, 0}, 0, 0}, {10, 10, 0}},
      {"work position gives the machine position", "<Hold:0|WPos:1,1,1|F:500>", {2, 3, 4}, true,
       {"Hold:0", {3, 4, 5}, {1, 1, 1}, 500, 0}, {2, 3, 4}},
      {"machine position wins over work position", "<Idle|WPos:9,9,9|MPos:1,2,3>", {}, true,
       {"Idle", {1, 2, 3}, {1, 2, 3}, 0, 0}, {}},
      {"fields without numbers or colon change nothing", "<Alarm|Pn:XYZ|Bf|WCO:>", {1, 1, 1},
       true, {"Alarm", {}, {}, 0, 0}, {1, 1, 1}},
      {"no closing bracket is no report", "<Idle|MPos:1,2,3", {7, 7, 7}, false, {}, {7, 7, 7}},
  };
  for (const Case& c : cases) {
    const grbl::ParsedStatus result = grbl::ParseStatus(c.line, c.wcoBefore);
    EXPECT_EQ(result.parsed, c.parsed) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.wco, c.wcoAfter) << c.name;
  }
}

TEST(Grbl, NumbersReadLikeDecimalsOnly) {
  // Pieces that are no finite decimal vanish without leaving a gap: nine go in and four come out.
  // 1e999 is too large for a double and goes the same way as "inf".
  EXPECT_EQ(grbl::ParseNumbers("1,+2,-3.5,1e3,x,,inf,nan,1e999"),
            (std::vector<double>{1, 2, -3.5, 1000}));
  EXPECT_EQ(grbl::ParseWhole("20"), 20);
  EXPECT_EQ(grbl::ParseWhole("+7"), 7);
  EXPECT_EQ(grbl::ParseWhole("-1"), -1);
  // One sign at most is read, and the whole text must be the number: a second sign, a trailing
  // letter or no text at all gives none rather than a partial value.
  EXPECT_EQ(grbl::ParseWhole("+-1"), std::nullopt);
  EXPECT_EQ(grbl::ParseWhole("2x"), std::nullopt);
  EXPECT_EQ(grbl::ParseWhole(""), std::nullopt);
}

TEST(Grbl, CodesAreDescribed) {
  EXPECT_EQ(grbl::Describe(grbl::alarmTexts, 9), "homing failed: limit switch not found");
  EXPECT_EQ(grbl::Describe(grbl::errorTexts, 20), "unsupported G-code command");
  // A code without an entry falls back to "code N". The alarms run from 1 to 10, so 0 and 11 sit
  // just outside; for the errors, 18 and 19 are a gap inside the range and 39 is just past its
  // end.
  for (int code : {0, 11, -1}) EXPECT_EQ(grbl::Describe(grbl::alarmTexts, code), "code " + std::to_string(code));
  for (int code : {0, 18, 19, 39}) EXPECT_EQ(grbl::Describe(grbl::errorTexts, code), "code " + std::to_string(code));
}

// Every code GRBL 1.1 sends has a text, each once, each to be set inside a sentence.
TEST(Grbl, TheTablesHoldEveryCode) {
  struct Case {
    const char* name;
    std::span<const grbl::CodeText> table;
    std::vector<int> codes;
  };
  std::vector<int> errors;
  for (int code = 1; code <= 38; ++code) {
    // Leaves 36 error codes expected out of 38.
    if (code != 18 && code != 19) errors.push_back(code);
  }
  const Case cases[] = {{"errors", grbl::errorTexts, errors}, {"alarms", grbl::alarmTexts, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
  for (const Case& c : cases) {
    std::vector<int> listed;
    for (const grbl::CodeText& entry : c.table) {
      listed.push_back(entry.code);
      EXPECT_FALSE(entry.text.empty()) << c.name << " " << entry.code;
      // The texts follow other words in a sentence, so a capital first letter is refused unless
      // the text starts with "G-" or "G53", which are written that way anywhere.
      const bool lower = entry.text[0] < 'A' || entry.text[0] > 'Z' || entry.text.substr(0, 2) == "G-" ||
                         entry.text.substr(0, 3) == "G53";
      EXPECT_TRUE(lower) << c.name << " " << entry.code << ": " << entry.text;
    }
    // Comparing the lists whole catches a missing code, a double one and one out of order.
    EXPECT_EQ(listed, c.codes) << c.name;
  }
}

// The word must open the line and be followed by a space, whatever its case: "Grbl1.1" lacks the
// space, and the message only mentions the name further on.
TEST(Grbl, BannersInAnyCase) {
  EXPECT_TRUE(grbl::IsBanner("Grbl 1.1h ['$' for help]"));
  EXPECT_TRUE(grbl::IsBanner("GRBL 1.1f ['$' for help]"));
  EXPECT_TRUE(grbl::IsBanner("grbl 1.1"));
  EXPECT_FALSE(grbl::IsBanner("Grbl1.1"));
  EXPECT_FALSE(grbl::IsBanner("[MSG:Grbl ready]"));
}

// The first ")" closes a comment whatever was opened inside it, so "G1 (a (b) X1) Y2" loses only
// "(a (b)" and keeps the later bracket as text. A byte that isn't UTF-8 is replaced, not dropped,
// which leaves something for the later checks to refuse.
TEST(Grbl, CleaningLines) {
  struct Case {
    const char* name;
    std::string line;
    std::string cleaned;
  };
  const Case cases[] = {
      {"comments and blanks go", "G1 X10 (move) Y5 ; to the corner", "G1X10Y5"},
      {"lower case is raised", "g0 x1", "G0X1"},
      {"percent is empty", "%", ""},
      {"an unclosed comment runs to the end", "(just a note", ""},
      {"comments don't nest", "G1 (a (b) X1) Y2", "G1X1)Y2"},
      {"carriage return and tab go", "G0\tX1\r", "G0X1"},
      {"bytes that aren't UTF-8 become U+FFFD", "G0 X\xff", "G0X\xef\xbf\xbd"},
      {"a bad byte inside a comment is dropped", "G0 (\xff) X1", "G0X1"},
  };
  for (const Case& c : cases) EXPECT_EQ(grbl::CleanLine(c.line), c.cleaned) << c.name;
}

TEST(Grbl, PreparingJobs) {
  // Six lines go in and three come out: the blank one, the comment and the "%" clean to nothing
  // and are left out without an error.
  const grbl::PreparedJob job = grbl::PrepareJob("G21\n\n; comment\ng0 x1\r\n%\nM5");
  EXPECT_EQ(job.error, "");
  EXPECT_EQ(job.lines, (std::vector<std::string>{"G21", "G0X1", "M5"}));

  // The limit is tested from both sides: 79 characters pass, 80 don't.
  EXPECT_EQ(grbl::PrepareJob(std::string(79, 'X')).error, "");
  EXPECT_EQ(grbl::PrepareJob(std::string(80, 'X')).error,
            "line 1 is longer than GRBL accepts (79 characters)");
  // Blank and comment lines count in the line numbers.
  EXPECT_EQ(grbl::PrepareJob("G0\n\n(note)\n" + std::string(80, 'Y')).error,
            "line 4 is longer than GRBL accepts (79 characters)");
  // An empty text and one that cleans to nothing get the same error, so a job without an error has
  // at least one line.
  EXPECT_EQ(grbl::PrepareJob("").error, "there's no G-code in it");
  EXPECT_EQ(grbl::PrepareJob("(a)\n; b\n%\n").error, "there's no G-code in it");
}

// These characters act as soon as GRBL receives them, wherever they stand in a line, so the job is
// refused before it is sent. The check sees the cleaned line: the same characters inside a comment
// do no harm, because the comment is never sent.
TEST(Grbl, JobsRefuseWhatGRBLWouldActOnAtOnce) {
  // Begins with the quote that closes the character named before it, so a row only adds the
  // opening quote and the character.
  const std::string realtime = "\", which GRBL takes as a real-time command";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // "" when the job is taken
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a soft reset", "G0X1\nG1X2\x18Y3\n", "line 2 holds the control character U+0018", {}},
      {"a feed hold", "G1X2!\n", "line 1 holds \"!" + realtime, {}},
      {"a cycle start", "G1X2~\n", "line 1 holds \"~" + realtime, {}},
      {"a status request", "G1X2?\n", "line 1 holds \"?" + realtime, {}},
      {"another control character", "G1X2\x07\n", "line 1 holds the control character U+0007", {}},
      {"DEL", "G1X2\x7f\n", "line 1 holds the control character U+007F", {}},
      // UTF-8 U+009A would go out as 0x9A: laser power +10 %.
      {"a C1 control", "G1X2\xc2\x9a\n", "line 1 holds the control character U+009A", {}},
      {"a letter outside ASCII", "G1X2é\n", "line 1 holds \"é" + realtime, {}},
      {"a byte that isn't UTF-8", "G1X2\xff\n", "line 1 holds \"\xef\xbf\xbd" + realtime, {}},
      // Cleaning drops comments before the check, and tabs and carriage returns with the blanks.
      {"inside a comment in brackets", "G1 X1 (hold! ~ ? \x18 \xc2\x9a \xff) Y2\r\n", "", {"G1X1Y2"}},
      {"after a semicolon", "G1\tX1 ; stop! \x18\n", "", {"G1X1"}},
      {"in an unclosed comment", "G1X1 (note! \x18\nG1X2\n", "", {"G1X1", "G1X2"}},
      {"after a comment closes", "G1X1 (note) !\n", "line 1 holds \"!" + realtime, {}},
      {"after a nested bracket closes the comment", "G1 (a (b) !)\n", "line 1 holds \"!" + realtime, {}},
      {"a byte-order mark before the first line", "\xef\xbb\xbfG21\nG0X1\n", "", {"G21", "G0X1"}},
      {"a byte-order mark further on", "G21\n\xef\xbb\xbfG0X1\n", "line 2 holds \"\xef\xbb\xbf" + realtime, {}},
  };
  for (const Case& c : cases) {
    const grbl::PreparedJob job = grbl::PrepareJob(c.text);
    EXPECT_EQ(job.error, c.error) << c.name;
    // A refused job gives back no lines at all: in the soft reset row the good "G0X1" before the
    // fault is missing too.
    EXPECT_EQ(job.lines, c.lines) << c.name;
  }
}

TEST(Grbl, CommandLinesAreChecked) {
  EXPECT_EQ(grbl::CheckCommandLine("G0X1"), "");
  // A line feed inside the text would end the line there and make two commands of one.
  EXPECT_EQ(grbl::CheckCommandLine("G0X1\nG0X2"), "a command can't hold control characters");
  EXPECT_EQ(grbl::CheckCommandLine("G0\x18"), "a command can't hold control characters");
  // GRBL takes every byte from 0x80 as a real-time command: U+009A is 0x9A, laser power +10 %.
  EXPECT_EQ(grbl::CheckCommandLine("G0X1\xc2\x9a"), "a command can't hold characters outside ASCII");
  // U+FFFD is what cleaning puts in place of a bad byte, so such a byte in a typed command ends up
  // refused here.
  EXPECT_EQ(grbl::CheckCommandLine("G0X1\xef\xbf\xbd"), "a command can't hold characters outside ASCII");
  EXPECT_EQ(grbl::CheckCommandLine(std::string(79, 'G')), "");
  EXPECT_EQ(grbl::CheckCommandLine(std::string(80, 'G')),
            "that command is longer than GRBL accepts (79 characters)");
}

// Rows hold cleaned text. The last one has 70 letters and five two-byte characters: 75 characters
// but 80 bytes, so a count in bytes would wrongly report it as too long.
TEST(Grbl, TypedLinesAreCheckedAsAJobFilesLine) {
  struct Row {
    std::string cleaned;
    grbl::LineFault fault;
  };
  const Row rows[] = {
      {"G1X1Y1F600", grbl::LineFault::none},
      {"$$", grbl::LineFault::none},
      {"?", grbl::LineFault::none},  // GRBL's own status request, as typed
      {std::string(79, 'G'), grbl::LineFault::none},
      {std::string(80, 'G'), grbl::LineFault::tooLong},
      {"G1X1E999", grbl::LineFault::number},
      {"G1XINF", grbl::LineFault::number},
      {"G1X-NAN", grbl::LineFault::number},
      {"G1X1E-999", grbl::LineFault::none},  // too small is 0, which GRBL reads
      {"G1X1\x7F", grbl::LineFault::character},
      {"G1X1\tY", grbl::LineFault::character},
      {"G1X\xC3\x89", grbl::LineFault::character},
      // Counted in characters, as the job reader counts: not refused as long.
      {std::string(70, 'G') + "\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89", grbl::LineFault::character},
  };
  for (const Row& row : rows) EXPECT_EQ(grbl::CheckTypedLine(row.cleaned), row.fault) << row.cleaned;
}

// A real-time character alone is GRBL's own command; inside other text it
// would act at once and the rest go on as a line.
TEST(Grbl, RealTimeCharactersInsideATypedLineAreNamed) {
  // The same wording as for job files; a row without a fault expects an empty text.
  const std::string realtime = "\", which GRBL takes as a real-time command";
  const std::pair<std::string, std::string> rows[] = {
      {"?", ""},
      {"!", ""},
      {"~", ""},
      {"G0X5", ""},
      {"", ""},
      {"G0X5!", "\"!" + realtime},
      {"~G0X5", "\"~" + realtime},
      {"$$?", "\"?" + realtime},
      {"!!", "\"!" + realtime},
      {"G0X5?!", "\"?" + realtime},  // the first one
  };
  // Only a real-time character that is the whole line passes. "!!" is already refused, and with
  // several in a line the first is the one named.
  for (const auto& [cleaned, said] : rows) EXPECT_EQ(grbl::RealtimeInsideLine(cleaned), said) << cleaned;
}

// This answer decides whether CharacterCountingQueue sends a line alone, so a missed one would let
// other bytes follow while GRBL is writing. A leading "$" isn't enough, as "$H" and "$J=" show,
// and G10 counts only with L2 or L20. Numbers belong to their own letter: in "G0X10L2" the 10 is a
// distance and in "G1X28.1" the 28.1 is one too, while "G90G10L2P1" has a real G10 behind another
// word.
TEST(Grbl, LinesThatWriteTheEEPROM) {
  struct Case {
    const char* line;
    bool writes;
  };
  const Case cases[] = {
      {"$130=400", true},  {"$RST=*", true},   {"$N0=G20", true},    {"$I=mine", true},
      {"G10L2P1X0", true}, {"G10L20P1X0", true}, {"G90G10L2P1", true}, {"G28.1", true},
      {"G30.1", true},     {"$$", false},      {"$H", false},        {"$J=G91X1F100", false},
      {"$X", false},       {"G10P1", false},   {"G28", false},       {"G0X10L2", false},
      {"G1X28.1", false},  {"M5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(grbl::WritesEEPROM(c.line), c.writes) << c.line;
}

}  // namespace
