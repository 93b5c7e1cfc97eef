#include "bridge/http_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bridge {
namespace {

// A request of three header fields, after an empty line a client may send
// before it, followed by the start of the next request.
const std::string threeFields =
    "\r\nGET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nX-Long: abc\r\n\r\nGET /";

// Header fields named, … after a first line.
std::string fieldsHead(std::size_t count) {
  std::string head = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < count; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  return head + "\r\n";
}

// What a scanner answers once every piece has come, each looked at as it came.
HeadScanner::Result scanInPieces(const std::string& bytes, const std::vector<std::size_t>& cuts) {
  HeadScanner scanner;
  HeadScanner::Result result;
  for (const std::size_t cut : cuts) {
    result = scanner.Scan(std::string_view(bytes).substr(0, cut));
    if (result.end != 0 || result.refusal != HeadRefusal::None) return result;
  }
  return scanner.Scan(bytes);
}

HeadScanner::Result scanWhole(const std::string& bytes) { return HeadScanner().Scan(bytes); }

// Cuts just before every LF: each line's text with its CR, then the LF.
std::vector<std::size_t> beforeEveryLF(const std::string& bytes) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') cuts.push_back(i);
  }
  return cuts;
}

TEST(HeadScanner, AHeadSplitAnywhereReadsAsWhenSentWhole) {
  const auto whole = scanWhole(threeFields);
  ASSERT_EQ(whole.refusal, HeadRefusal::None);
  ASSERT_EQ(whole.end, threeFields.size() - 5);
  for (std::size_t cut = 1; cut < threeFields.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const auto split = scanInPieces(threeFields, {cut});
    EXPECT_EQ(split.end, whole.end);
    EXPECT_EQ(split.refusal, whole.refusal);
  }
  std::vector<std::size_t> everyByte;
  for (std::size_t cut = 1; cut < threeFields.size(); ++cut) everyByte.push_back(cut);
  // Text, then CR, then LF: the line end split every way it can be.
  std::vector<std::size_t> aroundCR;
  for (std::size_t i = 0; i < threeFields.size(); ++i) {
    if (threeFields[i] == '\r') {
      aroundCR.push_back(i);
      aroundCR.push_back(i + 1);
    }
  }
  const struct {
    const char* name;
    std::vector<std::size_t> cuts;
  } rows[] = {
      {"a byte at a time", everyByte},
      {"between every CR and LF", beforeEveryLF(threeFields)},
      {"before every CR and between it and its LF", aroundCR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto split = scanInPieces(threeFields, row.cuts);
    EXPECT_EQ(split.end, whole.end);
    EXPECT_EQ(split.refusal, whole.refusal);
  }
}

TEST(HeadScanner, TheFieldCountHoldsHoweverTheLinesArrive) {
  const struct {
    const char* name;
    std::size_t fields;
    HeadRefusal refusal;
  } rows[] = {
      {"100 fields", 100, HeadRefusal::None},
      {"101 fields", 101, HeadRefusal::FieldsTooLarge},
      {"150 fields", 150, HeadRefusal::FieldsTooLarge},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string head = fieldsHead(row.fields);
    const auto whole = scanWhole(head);
    EXPECT_EQ(whole.refusal, row.refusal);
    EXPECT_EQ(whole.end, row.refusal == HeadRefusal::None ? head.size() : 0u);
    const auto split = scanInPieces(head, beforeEveryLF(head));
    EXPECT_EQ(split.refusal, whole.refusal);
    EXPECT_EQ(split.end, whole.end);
  }
}

}  // namespace
}  // namespace bridge
