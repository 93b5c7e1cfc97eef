/*
 * Drives a CharacterCounter against a fake transport and checks which lines reach the wire and how
 * many bytes stay counted. SendIfRoom may refuse a line, SendNow does not ask for room, and
 * Acknowledge releases the oldest entry. A last test covers the function that tells which lines
 * from GRBL count as answers.
 */
#include "grbl/queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps what was written; fails writes while `broken` is set.
class Recorder : public grbl::Transport {
 public:
  // Copies the bytes, since the view need not outlive the call. A failed write leaves no record.
  bool Write(std::string_view bytes) override {
    if (broken) return false;
    written.emplace_back(bytes);
    return true;
  }
  std::vector<std::string> written;
  bool broken = false;
};

TEST(CharacterCounter, FillsTheReceiveBufferAndNoFurther) {
  Recorder wire;
  grbl::CharacterCounter counter(wire);
  const std::string line(62, 'X');  // 63 bytes with the feed: two fit in 127, three don't
  EXPECT_TRUE(counter.SendIfRoom(line, 0, false));
  EXPECT_TRUE(counter.SendIfRoom(line, 1, false));
  EXPECT_EQ(counter.BytesInFlight(), 126u);
  EXPECT_FALSE(counter.SendIfRoom("G", 2, false)) << "2 bytes would make 128";
  EXPECT_EQ(wire.written, (std::vector<std::string>{line + "\n", line + "\n"}));

  const auto oldest = counter.Acknowledge();
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->tag, 0);
  EXPECT_EQ(oldest->bytes, 63u);
  EXPECT_TRUE(counter.SendIfRoom("G", 2, false));
  // The first answer released 63 of 126 bytes, and "G" with its line feed added 2.
  EXPECT_EQ(counter.BytesInFlight(), 65u);
}

// The third argument marks the line as an EEPROM line. Both lines together take only 14 bytes, so
// the refusals come from that mark and not from the limit.
TEST(CharacterCounter, AnEEPROMLineTravelsAlone) {
  Recorder wire;
  grbl::CharacterCounter counter(wire);
  ASSERT_TRUE(counter.SendIfRoom("G0X1", 0, false));
  EXPECT_FALSE(counter.SendIfRoom("$130=400", 1, true)) << "waits for an empty buffer";
  ASSERT_EQ(counter.Acknowledge()->tag, 0);
  EXPECT_TRUE(counter.SendIfRoom("$130=400", 1, true));
  EXPECT_FALSE(counter.SendIfRoom("G0X2", 2, false)) << "nothing follows it until it is answered";
  ASSERT_EQ(counter.Acknowledge()->tag, 1);
  EXPECT_TRUE(counter.SendIfRoom("G0X2", 2, false));
  EXPECT_EQ(wire.written, (std::vector<std::string>{"G0X1\n", "$130=400\n", "G0X2\n"}));
}

TEST(CharacterCounter, FailedWritesAndResets) {
  Recorder wire;
  grbl::CharacterCounter counter(wire);
  wire.broken = true;
  EXPECT_FALSE(counter.SendIfRoom("G0X1", 0, false));
  EXPECT_TRUE(counter.Empty()) << "a job line that didn't go out is not in flight";
  // A command keeps the link busy until it is answered or GRBL resets.
  counter.SendNow("$$", -1);
  EXPECT_FALSE(counter.Empty());
  // Two characters and the line feed are counted although the write failed, unlike for SendIfRoom
  // above.
  EXPECT_EQ(counter.BytesInFlight(), 3u);
  counter.Clear();
  EXPECT_TRUE(counter.Empty());
  EXPECT_EQ(counter.BytesInFlight(), 0u);
  EXPECT_FALSE(counter.Acknowledge()) << "an answer to nothing frees nothing";

  wire.broken = false;
  counter.SendNow("$I", -1);
  EXPECT_EQ(wire.written, (std::vector<std::string>{"$I\n"}));
  EXPECT_EQ(counter.Acknowledge()->tag, -1);
}

TEST(CharacterCounter, AnswersThatAcknowledge) {
  struct Case {
    const char* line;
    std::optional<int> code;
  };
  // An error without a readable number still counts as an answer, with code 0, so 0 alone does not
  // prove an "ok". Lines that answer nothing give nullopt.
  const Case cases[] = {
      {"ok", 0},        {"error:20", 20}, {"error:x", 0},        {"error:", 0},
      {"OK", std::nullopt}, {"ALARM:1", std::nullopt}, {"<Idle|MPos:0,0,0>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(grbl::Acknowledgement(c.line), c.code) << c.line;
}

}  // namespace
