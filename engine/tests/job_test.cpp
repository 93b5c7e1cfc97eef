/*
 * Drives job::GCodeJob and its free helpers from raw G-code text to placed lines and compares each
 * result with literal values. Most checks are table rows fed to one parameterised test, so a new
 * case is usually just a new row. Texts enter through made() when they must be accepted and
 * through refusal() when the answer itself is under test; placed() does for placed_at what made()
 * does for make. Lengths are those of the cleaned line, while reported line numbers are those of
 * the raw text, so a job has to keep both apart.
 */
#include "core/burn/job.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using geom::Rect;
using Lines = std::vector<std::string>;
using testing::ElementsAre;

// A refusal is recorded as a non-fatal failure and an empty job is returned, so the calling test
// goes on and may report further mismatches on that empty job. Read the "refused" message first
// when several checks fail together.
job::GCodeJob made(std::string_view text, std::string_view name = "Job") {
  auto result = job::GCodeJob::make(name, text);
  if (auto* error = std::get_if<job::JobError>(&result)) {
    ADD_FAILURE() << "refused: " << job::error_text(*error);
    return {};
  }
  return std::get<job::GCodeJob>(std::move(result));
}

// Folds both outcomes into one string, so a table row can expect either an error text or the word
// "accepted" with the same comparison.
std::string refusal(std::string_view text) {
  auto result = job::GCodeJob::make("Job", text);
  if (auto* error = std::get_if<job::JobError>(&result)) return job::error_text(*error);
  return "accepted";
}

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int k = 0; k < times; ++k) text += piece;
  return text;
}

// ---- Cleaning ----

struct CleanCase {
  // Becomes part of the test's name through the lambda at the end of the table, so it must be
  // unique within the table and hold only letters, digits and underscores.
  const char* name;
  std::string raw;
  // nullopt means that nothing is left to send, which the tests keep distinct from a line that
  // cleans to some text.
  std::optional<std::string> cleaned;
};

class CleanTest : public testing::TestWithParam<CleanCase> {};

// The optional is compared as a whole, so a row with nullopt fails if clean() answers an empty
// string instead.
TEST_P(CleanTest, KeepsWhatGrblExecutes) { EXPECT_EQ(job::clean(GetParam().raw), GetParam().cleaned); }

// Expected texts are in upper case with white space and comments gone. In NoNesting the comment is
// "(a (b)", so " c)x1" survives and becomes "C)X1". A percent sign is dropped only when it stands
// alone on the line. In the last row each stray byte becomes the replacement character EF BF BD,
// so the result is valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Lines, CleanTest,
    testing::Values(
        CleanCase{"CommentsAndSpaces", "g1 x10.5 (move) y2 ; done", "G1X10.5Y2"},
        CleanCase{"Tabs", "\tG0\tX1 ", "G0X1"},
        // A semicolon ends the line even with a parenthesis after it.
        CleanCase{"SemicolonFirst", "G1 X1 Y1 ; comment with spaces and (parentheses", "G1X1Y1"},
        CleanCase{"UnclosedCommentAfterCode", "G1 X1 (never closed", "G1X1"},
        CleanCase{"UnclosedCommentOnly", "(never closed", std::nullopt},
        // Comments do not nest: the first ")" ends one.
        CleanCase{"NoNesting", "(a (b) c)x1", "C)X1"},
        CleanCase{"OnlyComment", "(just a note)", std::nullopt},
        CleanCase{"Percent", " % ", std::nullopt},
        CleanCase{"PercentWithCode", "%g1", "%G1"},
        CleanCase{"Blank", "  \t ", std::nullopt},
        CleanCase{"Empty", "", std::nullopt},
        CleanCase{"SystemCommand", "$j=g91 x10 f1000", "$J=G91X10F1000"},
        CleanCase{"Accents", "é ü", "ÉÜ"},
        // Full upper-casing: one character may become several.
        CleanCase{"SharpS", "straße", "STRASSE"},
        CleanCase{"Ligature", "ﬁ", "FI"},
        CleanCase{"GreekWithYpogegrammeni", "ᾳ", "ΑΙ"},
        CleanCase{"DotlessI", "ı", "I"},
        CleanCase{"TitleCaseDigraph", "ǅ", "Ǆ"},
        CleanCase{"AstralPlane", "𐐨", "𐐀"},
        CleanCase{"NoCase", "中€", "中€"},
        CleanCase{"InvalidUtf8", "g1\xff" "x\xc3", "G1\xEF\xBF\xBDX\xEF\xBF\xBD"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Word test ----

struct HasWordCase {
  const char* line;
  bool has_m3;
};

class HasWordTest : public testing::TestWithParam<HasWordCase> {};

// The word is matched as text and must not run on into a longer number: M30 and M3.5 fail because
// a digit or a point follows, and M03 fails although its value equals M3. A search that stopped at
// the first "M3" would miss the real one in M30M3.
TEST_P(HasWordTest, MatchesWholeNumbers) { EXPECT_EQ(job::has_word(GetParam().line, "M3"), GetParam().has_m3); }

INSTANTIATE_TEST_SUITE_P(Lines, HasWordTest,
                         testing::Values(HasWordCase{"M3", true}, HasWordCase{"M3S1000", true},
                                         HasWordCase{"G1X5M3", true}, HasWordCase{"M30", false},
                                         HasWordCase{"M3.5", false}, HasWordCase{"M03", false},
                                         // A later occurrence still counts.
                                         HasWordCase{"M30M3", true}, HasWordCase{"", false}));

TEST(HasWordTest, EmptyWordIsNeverHeld) { EXPECT_FALSE(job::has_word("M3", "")); }

// ---- Reading a text ----

TEST(GCodeJobTest, CleansEveryLine) {
  // Both line endings must give the same job, so no carriage return may survive into a line, where
  // it would also count towards its length.
  const char* lf = "G21\nG90\nG1 X10 Y10 S500 F1000\n";
  const char* crlf = "G21\r\nG90\r\nG1 X10 Y10 S500 F1000\r\n";
  for (const char* text : {lf, crlf}) {
    const auto job = made(text, "Sign");
    EXPECT_EQ(job.name, "Sign");
    EXPECT_THAT(job.lines, ElementsAre("G21", "G90", "G1X10Y10S500F1000"));
    EXPECT_FALSE(job.starts_at_laser_position);
    EXPECT_FALSE(job.uses_constant_power);
    EXPECT_FALSE(job.bounds);  // no laser on
  }
}

TEST(GCodeJobTest, CarriageReturnOnLastLine) {
  // The last line has no line feed after its carriage return, so stripping must not depend on
  // finding the pair.
  EXPECT_THAT(made("G21\r\nG0X1\r").lines, ElementsAre("G21", "G0X1"));
}

TEST(GCodeJobTest, BoundsOfWhatBurns) {
  // The laser comes on at (10, 10), burns to (20, 10) and then to (20, 30), and M5 ends the
  // burning before the return to the origin. The box therefore starts at (10, 10) with width 10
  // and height 20; counting the last G0 would stretch it to the origin.
  const auto job = made("G21\nG90\nG0 X10 Y10\nM4 S500\nG1 X20\nG1 Y30\nM5\nG0 X0 Y0\n");
  ASSERT_TRUE(job.bounds);
  EXPECT_EQ(*job.bounds, (Rect{10, 10, 10, 20}));
}

struct RefusalCase {
  const char* name;
  std::string text;
  std::string error;
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, SaysWhy) { EXPECT_EQ(refusal(GetParam().text), GetParam().error); }

// The default limit is 79 characters: G1 and 78 X make 80 and are refused. In TooLongOnLineTwelve
// eleven line feeds precede the code, and 2 + 44 * 2 gives 90. CountsCleanedLine is longer than 79
// as written but cleans to 2 + 38 = 40. UpperCasingLengthens has 41 characters as written, yet
// each ß turns into SS, so 2 + 39 * 2 = 80.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusalTest,
    testing::Values(
        RefusalCase{"Nothing", "", "Empty"},
        RefusalCase{"OnlyCommentsBlanksAndPercent", "%\n; header\n\n(note)\r\n   \n%\n", "Empty"},
        // Raw lines are counted, blank and comment lines included.
        RefusalCase{"TooLongOnLineTwelve",
                    "; a\n\n(b)\n\n\n\n\n\n\n\n\nG1" + repeated("X1", 44),
                    "LineTooLong { line_number: 12, length: 90 }"},
        RefusalCase{"EightyCharacters", "G1" + repeated("X", 78), "LineTooLong { line_number: 1, length: 80 }"},
        // Counted after cleaning: spaces and comments don't count, upper-casing may add.
        RefusalCase{"CountsCleanedLine", "G1 " + repeated(" X", 38) + " (comment) ; more", "accepted"},
        RefusalCase{"UpperCasingLengthens", "g1" + repeated("ß", 39), "LineTooLong { line_number: 1, length: 80 }"},
        // The first line over the limit is the one reported.
        RefusalCase{"FirstTooLong", "G21\n" + repeated("X", 81) + "\n" + repeated("Y", 100),
                    "LineTooLong { line_number: 2, length: 81 }"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GCodeJobTest, LimitCountsCharactersNotBytes) {
  // 80 characters in 86 bytes are 80 long; within the limit, the same
  // letters are refused as bytes GRBL would act on (É is C3 89).
  EXPECT_EQ(refusal("G1" + repeated("É", 6) + repeated("X", 72)), "LineTooLong { line_number: 1, length: 80 }");
  // One X fewer gives 79 characters, which passes the length check and lets the byte check speak.
  // The text above breaks both rules and reports its length, so the length is judged first. Byte
  // 195 is C3, the first byte of É.
  const std::string line = "G1" + repeated("É", 6) + repeated("X", 71);
  ASSERT_EQ(line.size(), 85u);
  EXPECT_EQ(refusal(line), "ControlByte { line_number: 1, byte: 195 }");
}

TEST(GCodeJobTest, OtherLimit) {
  auto result = job::GCodeJob::with_limit("Job", "G21\nG1X100", 5);
  ASSERT_TRUE(std::holds_alternative<job::JobError>(result));
  EXPECT_EQ(std::get<job::JobError>(result),
            (job::JobError{job::JobError::Kind::line_too_long, 2, 6}));
}

TEST(GCodeJobTest, LongDigitRunsOverflowUnderAWideLimit) {
  // The limit of 1000 lets these lines of over 400 characters past the length check, so that the
  // number itself is judged. The kind is copied out because the error lives in the local result.
  const auto kind_of = [](const std::string& line) {
    auto result = job::GCodeJob::with_limit("Job", line, 1000);
    const auto* error = std::get_if<job::JobError>(&result);
    return error ? std::optional(error->kind) : std::nullopt;
  };
  // 400 nines exceed the largest double, about 1.8e308, and are refused. Leading zeros carry no
  // weight, so the second number is simply 1. The third is too small for a double but still
  // finite, so it is accepted.
  EXPECT_EQ(kind_of("G0X" + repeated("9", 400)), job::JobError::Kind::not_finite);
  EXPECT_EQ(kind_of("G0X" + repeated("0", 400) + "1"), std::nullopt);
  EXPECT_EQ(kind_of("G0X0." + repeated("0", 400) + "1"), std::nullopt);
}

struct MarkerCase {
  const char* name;
  const char* text;
  bool laser_position;
};

class MarkerTest : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerTest, LooksInTheFirstThreeLines) {
  EXPECT_EQ(made(GetParam().text).starts_at_laser_position, GetParam().laser_position);
}

// The marker is sought in the raw text, since cleaning removes comments. It must start its line
// and be complete, but text may follow it, as "(centre)" does. Blank lines count towards the
// three: in ThirdLine the second line is empty, and in FourthLine the marker comes one line too
// late.
INSTANTIATE_TEST_SUITE_P(
    Texts, MarkerTest,
    testing::Values(
        MarkerCase{"FirstLineWithAnchor", "; Morv origin: laser position (centre)\nG21", true},
        MarkerCase{"ThirdLine", "; Morv\n\n; Morv origin: laser position\nG21", true},
        MarkerCase{"FourthLine", "; Morv\nG21\nG90\n; Morv origin: laser position\nG0X1", false},
        MarkerCase{"LeadingSpace", " ; Morv origin: laser position\nG21", false},
        MarkerCase{"Shortened", "; Morv origin: laser positio\nG21", false},
        MarkerCase{"NoMarker", "; Morv\nG21", false}),
    [](const auto& row) { return std::string(row.param.name); });

struct PowerCase {
  const char* name;
  const char* text;
  bool constant;
};

class ConstantPowerTest : public testing::TestWithParam<PowerCase> {};

TEST_P(ConstantPowerTest, LooksForM3) { EXPECT_EQ(made(GetParam().text).uses_constant_power, GetParam().constant); }

// The flag follows the whole word M3 anywhere in a cleaned line, so M3 behind a move sets it,
// while M30 or an M3 inside a comment does not.
INSTANTIATE_TEST_SUITE_P(Texts, ConstantPowerTest,
                         testing::Values(PowerCase{"M3", "G21\nM3 S1000\nG1X1", true},
                                         PowerCase{"M3Later", "G21\nG1X1M3", true},
                                         PowerCase{"M4", "G21\nM4 S1000", false},
                                         PowerCase{"M30", "G21\nM30", false},
                                         PowerCase{"InComment", "G21 (M3)\nM4", false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(JobErrorTest, TextForms) {
  EXPECT_EQ(job::error_text(job::JobError{}), "Empty");
  // Positional values fill kind, line number and length in that order, so reordering the fields of
  // JobError would change what this row means. The rows below name their fields because they skip
  // some.
  EXPECT_EQ(job::error_text({job::JobError::Kind::line_too_long, 12, 85}),
            "LineTooLong { line_number: 12, length: 85 }");
  EXPECT_EQ(job::error_text({.kind = job::JobError::Kind::control_byte, .line_number = 3, .byte = 24}),
            "ControlByte { line_number: 3, byte: 24 }");
  EXPECT_EQ(job::error_text({.kind = job::JobError::Kind::not_finite, .line_number = 7}),
            "NotFinite { line_number: 7 }");
}

// ---- Shifting and placing ----

struct ShiftCase {
  const char* name;
  Lines lines;
  double x, y;
  Lines shifted;
};

class ShiftTest : public testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftTest, MovesAbsoluteCoordinates) {
  EXPECT_EQ(job::shift(GetParam().lines, GetParam().x, GetParam().y), GetParam().shifted);
}

// The offset is added to X and Y alone: with (100, 50), X10Y-5S300 becomes X110Y45S300. Lines are
// absolute until a G91, as OnlyY shows without any G90. G53 exempts just its own line, whereas G91
// lasts until G90. In NumberText 0.1 + 0.2 is written 0.3 and -0.0004 becomes 0, so results are
// rounded and lose the sign of a zero.
INSTANTIATE_TEST_SUITE_P(
    Lines, ShiftTest,
    testing::Values(
        ShiftCase{"Absolute", {"G90", "G1X10Y-5S300", "G0X1.5"}, 100, 50, {"G90", "G1X110Y45S300", "G0X101.5"}},
        ShiftCase{"OnlyY", {"G1Y0.25"}, 100, 50, {"G1Y50.25"}},
        ShiftCase{"Relative", {"G91", "G1X10"}, 100, 50, {"G91", "G1X10"}},
        // A mode word takes effect on its own line.
        ShiftCase{"ModeOnItsLine", {"G91G1X1", "G90G0X1Y1"}, 100, 50, {"G91G1X1", "G90G0X101Y51"}},
        ShiftCase{"MachineCoordinates", {"G53G0X0Y0", "G0X0Y0"}, 100, 50, {"G53G0X0Y0", "G0X100Y50"}},
        // A jog is left alone and leaves the mode absolute.
        ShiftCase{"Jog", {"$J=G91X10F1000", "G1X1"}, 100, 50, {"$J=G91X10F1000", "G1X101"}},
        ShiftCase{"NoCoordinates", {"G1S100", "M5"}, 100, 50, {"G1S100", "M5"}},
        // Characters that are no word go when a line is rebuilt.
        ShiftCase{"DropsChecksum", {"G1X10*57"}, 1, 0, {"G1X11"}},
        ShiftCase{"UnreadableNumberKept", {"G1X1.2.3Y+1"}, 100, 50, {"G1X1.2.3Y51"}},
        ShiftCase{"OnlyUnreadable", {"G1X--1"}, 100, 50, {"G1X--1"}},
        ShiftCase{"NumberText", {"G1X0.1Y-0.0004"}, 0.2, 0, {"G1X0.3Y0"}},
        // Offsets and stored positions: moving them would move the whole job.
        ShiftCase{"OtherFrames",
                  {"G92X0Y0", "G10L20P1X0Y0", "G28X0Y0", "G30X1Y1", "G28.1", "G92.1", "G1X1"},
                  100, 50,
                  {"G92X0Y0", "G10L20P1X0Y0", "G28X0Y0", "G30X1Y1", "G28.1", "G92.1", "G1X101"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The job placed at (x, y), which must be accepted.
job::GCodeJob placed(const job::GCodeJob& job, double x, double y) {
  auto result = job.placed_at(x, y);
  if (auto* error = std::get_if<job::JobError>(&result)) {
    ADD_FAILURE() << "refused: " << job::error_text(*error);
    return {};
  }
  return std::get<job::GCodeJob>(std::move(result));
}

// A square of side 10 around the origin with the marker on its second line. The coordinates are
// relative to the laser, which is why placing has to add the laser's position.
constexpr const char* laser_position_text =
    "; Morv\n"
    "; Morv origin: laser position (centre)\n"
    "G21\nG90\nM4S0\n"
    "G0X-5Y-5\nG1X5S500F1000\nG1Y5\nM5\nG0X0Y0";

TEST(PlacedAtTest, MovesALaserPositionJob) {
  const auto job = made(laser_position_text, "Badge");
  ASSERT_TRUE(job.starts_at_laser_position);
  const auto moved = placed(job, 100, 50);
  EXPECT_EQ(moved.name, "Badge");
  EXPECT_THAT(moved.lines, ElementsAre("G21", "G90", "M4S0", "G0X95Y45", "G1X105S500F1000", "G1Y55", "M5",
                                       "G0X100Y50"));
  ASSERT_TRUE(moved.bounds);
  // The burnt corners (-5, -5) and (5, 5) land on (95, 45) and (105, 55), so the box keeps its
  // size. The flag checked next is cleared, and that is what makes a second placed_at return the
  // job unchanged.
  EXPECT_EQ(*moved.bounds, (Rect{95, 45, 10, 10}));
  EXPECT_FALSE(moved.starts_at_laser_position);
  EXPECT_EQ(moved.uses_constant_power, job.uses_constant_power);
  // A placed job is never placed twice.
  EXPECT_EQ(placed(moved, 10, 10), moved);
}

TEST(PlacedAtTest, KeepsConstantPowerFlag) {
  const auto job = made("; Morv origin: laser position\nM3S100\nG1X1");
  EXPECT_TRUE(placed(job, 1, 1).uses_constant_power);
}

TEST(PlacedAtTest, LeavesOtherJobsUnchanged) {
  const auto job = made("G21\nG90\nM4S100\nG1X10Y10");
  // Without the marker the coordinates already belong to the machine, so the whole job must
  // compare equal, not just its lines.
  EXPECT_EQ(placed(job, 100, 50), job);
}

// A line within GRBL's 79 characters that placing lengthens past them is
// refused as the reader refuses a long line: its raw number, blank and
// comment lines counted, and its length as placed. Placing had answered
// lines that the laser's own reader then refused.
TEST(PlacedAtTest, ALineThatPlacingLengthensPastTheLimitIsRefused) {
  // G1X0Y0, F1000 fourteen times, S10: 79 characters.
  const std::string longest = "G1X0Y0" + repeated("F1000", 14) + "S10";
  // 6 + 14 * 5 + 3 characters fill the limit exactly, so a single added character must tip the
  // line over.
  ASSERT_EQ(longest.size(), 79u);
  const std::string text = "; Morv\n; Morv origin: laser position (centre)\n\nG90\n" + longest + "\nG1X1Y1";
  const job::GCodeJob job = made(text);
  struct Case {
    const char* name;
    double x, y;
    std::string answer;
  };
  // X0Y0 turns into X100Y100, X10Y0, X-0.5Y0 or X1Y2, which adds 4, 1, 3 or 0 characters to 79.
  // The line is the fifth of the raw text but only the second of the cleaned lines, so a count
  // over the cleaned lines would report 2.
  const Case cases[] = {
      {"four characters more", 100, 100, "LineTooLong { line_number: 5, length: 83 }"},
      {"one more", 10, 0, "LineTooLong { line_number: 5, length: 80 }"},
      {"a fraction", -0.5, 0, "LineTooLong { line_number: 5, length: 82 }"},
      {"as many digits as before", 1, 2, "accepted"},
  };
  for (const Case& c : cases) {
    auto result = job.placed_at(c.x, c.y);
    const auto* error = std::get_if<job::JobError>(&result);
    EXPECT_EQ(error ? job::error_text(*error) : "accepted", c.answer) << c.name;
  }
}

}  // namespace
