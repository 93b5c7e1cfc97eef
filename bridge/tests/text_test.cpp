/*
 * Pins down the exact text that the bridge's formatting functions and JSON writer produce,
 * comparing whole strings so that a change in one escape, digit or space fails. Numbers go through
 * a table that checks the JSON and the log form of the same value side by side. The time checks
 * depend on the process-wide TZ variable, so a scoped object sets it and puts it back before the
 * next zone is tried.
 */
#include "bridge/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "bridge/json_writer.hpp"

namespace {

using namespace std::chrono_literals;

// Sets the local time zone for one test.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library reread TZ; localtime_r, for one, need not notice a changed variable by
    // itself.
    tzset();
  }
  ~TimeZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

struct NumberCase {
  const char* name;
  double value;
  const char* json;  // FormatNumber
  const char* log;   // FormatG
};

// The two forms part at the exponent: 1e6 is 1000000 in JSON but 1e+06 in logs, and 1e-7 gains a
// padded exponent, 1e-07, only in logs. JSON has no infinity or NaN, so both are expected as 0.
TEST(Text, NumbersAreShortestWithoutFraction) {
  const NumberCase cases[] = {
      {"whole", 400, "400", "400"},
      {"fraction", 0.1, "0.1", "0.1"},
      {"negative", -12.5, "-12.5", "-12.5"},
      {"zero", 0, "0", "0"},
      {"negative zero", -0.0, "0", "0"},
      {"hundred thousand stays plain", 100000, "100000", "100000"},
      {"a million takes an exponent in logs only", 1e6, "1000000", "1e+06"},
      {"large whole keeps shortest digits", 123456789012345680000.0, "123456789012345680000",
       "1.2345678901234568e+20"},
      {"from 1e21 on an exponent", 1e21, "1e+21", "1e+21"},
      {"tiny", 1e-7, "1e-7", "1e-07"},
      {"small in logs", 0.00005, "0.00005", "5e-05"},
      {"infinity is written finite", std::numeric_limits<double>::infinity(), "0", "0"},
      {"NaN is written finite", std::nan(""), "0", "0"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(bridge::FormatNumber(c.value), c.json) << c.name;
    EXPECT_EQ(bridge::FormatG(c.value), c.log) << c.name;
  }
}

TEST(Text, QuoteEscapesLikeTheLogShowsIt) {
  EXPECT_EQ(bridge::Quote("Job"), "\"Job\"");
  EXPECT_EQ(bridge::Quote("a \"b\" \\ c"), "\"a \\\"b\\\" \\\\ c\"");
  EXPECT_EQ(bridge::Quote("tab\there\nnew\x01"), "\"tab\\there\\nnew\\x01\"");
  EXPECT_EQ(bridge::Quote("Schild — grün"), "\"Schild — grün\"");
  EXPECT_EQ(bridge::Quote("bad \xff byte"), "\"bad \\xff byte\"");
  // Bidirectional controls would reorder what a log line shows.
  EXPECT_EQ(bridge::Quote("a\u202eb\u2066c\u2069d\u202ae"), "\"a\\u202eb\\u2066c\\u2069d\\u202ae\"");
  EXPECT_EQ(bridge::Quote("\u202f \u206a"), "\"\u202f \u206a\"");  // just past each range
}

TEST(Text, JSONStringsEscapeMarkupAndControls) {
  std::string out;
  // The last byte, \xc3, starts a two-byte UTF-8 sequence that never ends, so U+FFFD is expected
  // in its place, while the complete é passes through.
  bridge::AppendJSONString(out, "Tom & Jerry <laser> \"q\" \\ \n\t\x1b \u2028 é \xc3");
  EXPECT_EQ(out,
            "\"Tom \\u0026 Jerry \\u003claser\\u003e \\\"q\\\" \\\\ \\n\\t\\u001b \\u2028 é "
            "\\ufffd\"");
}

// The calls pass no commas or line breaks; the writer places them from the nesting.
TEST(Text, WriterIndentsAndKeepsEmptyContainersShort) {
  bridge::JSONWriter indented(2);
  indented.BeginObject();
  indented.Key("a");
  indented.Int(1);
  indented.Key("list");
  indented.BeginArray();
  indented.Number(0.5);
  indented.Bool(true);
  indented.EndArray();
  indented.Key("empty");
  indented.BeginObject();
  indented.EndObject();
  indented.EndObject();
  EXPECT_EQ(indented.Text(),
            "{\n  \"a\": 1,\n  \"list\": [\n    0.5,\n    true\n  ],\n  \"empty\": {}\n}");

  bridge::JSONWriter compact;
  compact.BeginArray();
  compact.String("x");
  compact.BeginArray();
  compact.EndArray();
  compact.EndArray();
  EXPECT_EQ(compact.Text(), "[\"x\",[]]");
}

TEST(Text, TimesAreRFC3339InLocalTime) {
  // sys_days counts in UTC, so this is one fixed instant whichever zone is set.
  const bridge::TimePoint noon = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h;
  {
    TimeZone utc("UTC0");
    EXPECT_EQ(bridge::FormatRFC3339(noon), "2024-05-01T12:00:00Z");
    EXPECT_EQ(bridge::FormatRFC3339(noon + 120ms), "2024-05-01T12:00:00.12Z");
    EXPECT_EQ(bridge::FormatRFC3339(noon + 123456789ns), "2024-05-01T12:00:00.123456789Z");
    EXPECT_EQ(bridge::FormatLogLine(noon + 5s, "laser on x"), "2024/05/01 12:00:05 laser on x");
  }
  {
    // POSIX offsets count westward: -2 is two hours ahead of UTC, giving 14:00+02:00, and +3:30
    // below is behind it, giving 08:30-03:30.
    TimeZone east("XYZ-2");
    EXPECT_EQ(bridge::FormatRFC3339(noon), "2024-05-01T14:00:00+02:00");
  }
  {
    TimeZone west("XYZ+3:30");
    EXPECT_EQ(bridge::FormatRFC3339(noon), "2024-05-01T08:30:00-03:30");
  }
}

}  // namespace
