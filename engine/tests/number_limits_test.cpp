// Numbers too large for what they feed, through the built library.
#include <gtest/gtest.h>

#include <string>

#include "ffi_library.hpp"

namespace {

using ffi_testing::shipped;

struct Row {
  const char* name;
  std::string request;
  std::string answer;
};

void expect_answers(const Row* first, const Row* last) {
  ASSERT_NE(shipped().handle, nullptr) << ::dlerror();
  for (const Row* row = first; row != last; ++row) EXPECT_EQ(shipped().ask(row->request), row->answer) << row->name;
}

template <std::size_t N>
void expect_answers(const Row (&rows)[N]) {
  expect_answers(rows, rows + N);
}

TEST(NumberLimitsTest, NumbersBeyondADoubleAreBadRequests) {
  const std::string digits(400, '9');
  const Row rows[] = {
      // Once thrown past the door, ending the process.
      {"Exponent", R"({"cmd":"view","known":1e400})",
       R"({"error":"bad request: parse error at line 1, column 27: number overflow parsing '1e400'"})"},
      {"OnALaterLine", "{\"cmd\":\"frame\",\n\"feed\":-1e400}",
       R"({"error":"bad request: parse error at line 2, column 13: number overflow parsing '-1e400'"})"},
      {"LongInteger", "[" + digits + "]",
       R"({"error":"bad request: parse error at line 1, column 401: number overflow parsing ')" + digits + R"('"})"},
      // The largest double still reads: the request itself is answered.
      {"LargestDouble", "[1.7976931348623157e308]", R"({"error":"missing cmd"})"},
  };
  expect_answers(rows);
}

}  // namespace
