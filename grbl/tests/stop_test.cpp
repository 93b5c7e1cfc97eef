#include "grbl/stop.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(RestWait, FromTheFastestRateAndTheWeakestAcceleration) {
  struct Case {
    const char* name;
    std::map<int, std::string> settings;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      {"100 mm/s at 40 mm/s²", {{32, "1"}, {110, "6000"}, {111, "6000"}, {120, "40"}, {121, "40"}}, 3500ms},
      {"the faster axis and the weaker one",
       {{32, "1"}, {110, "3000"}, {111, "6000"}, {120, "1000"}, {121, "50"}}, 3000ms},
      {"quick to stop", {{32, "1"}, {110, "6000"}, {111, "6000"}, {120, "1000"}, {121, "1000"}}, 1100ms},
      {"never past 5 s", {{32, "1"}, {110, "60000"}, {111, "6000"}, {120, "10"}, {121, "10"}}, 5000ms},
      {"acceleration unknown", {{32, "1"}, {110, "6000"}, {111, "6000"}}, 5000ms},
      {"a zero acceleration", {{32, "1"}, {110, "6000"}, {120, "0"}, {121, "0"}}, 5000ms},
      {"one axis given", {{32, "1"}, {110, "6000"}, {120, "50"}}, 3000ms},
      {"laser mode off", {{32, "0"}, {110, "6000"}, {111, "6000"}, {120, "40"}, {121, "40"}}, 1000ms},
      {"laser mode unknown", {{110, "6000"}, {111, "6000"}, {120, "40"}, {121, "40"}}, 1000ms},
  };
  for (const Case& c : cases) EXPECT_EQ(grbl::RestWait(c.settings), c.wait) << c.name;
}

TEST(ReportCounter, OnlyAnswersToALaterRequestCount) {
  grbl::ReportCounter counter;
  EXPECT_FALSE(counter.Answered(counter.Ticket())) << "nothing asked yet";
  counter.Wrote("?");  // a poll on its way
  counter.Wrote("!");
  counter.Wrote("?");
  const std::uint64_t ticket = counter.Ticket();
  counter.Reported();  // the poll's answer, from before the hold
  EXPECT_FALSE(counter.Answered(ticket));
  counter.Reported();
  EXPECT_TRUE(counter.Answered(ticket));

  // A report nobody asked for is not taken for an answer.
  counter.Wrote("G0X1?\n");
  const std::uint64_t next = counter.Ticket();
  counter.Reported();
  counter.Reported();
  counter.Wrote("?");
  EXPECT_FALSE(counter.Answered(counter.Ticket()));
  EXPECT_TRUE(counter.Answered(next));

  // Requests lost in a restart are forgotten.
  counter.Wrote("??");
  counter.Restarted();
  counter.Wrote("?");
  const std::uint64_t afterRestart = counter.Ticket();
  counter.Reported();
  EXPECT_TRUE(counter.Answered(afterRestart));
}

}  // namespace
