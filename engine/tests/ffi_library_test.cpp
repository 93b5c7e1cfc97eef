// Drives the built engine library through its two exports, loaded by path as
// the application loads it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ffi_library.hpp"

namespace {

using ffi_testing::fault;
using ffi_testing::Library;
using ffi_testing::shipped;
using ffi_testing::testing_build;

TEST(FfiLibraryTest, LoadsAndAnswersThroughItsExports) {
  // A copy of its own: nothing is open in it, whatever ran before.
  const Library library = ffi_testing::fresh_copy(MORV_FFI_LIBRARY);
  ASSERT_NE(library.handle, nullptr) << ::dlerror();
  ASSERT_NE(library.call, nullptr);
  ASSERT_NE(library.release, nullptr);

  EXPECT_EQ(library.ask("").rfind(R"({"error":"bad request: )", 0), 0u);
  EXPECT_EQ(library.ask("[]"), R"({"error":"missing cmd"})");
  EXPECT_EQ(library.ask("3"), R"({"error":"missing cmd"})");
  EXPECT_EQ(library.ask(R"({"cmd":"undo"})"), R"({"error":"no design open"})");
  EXPECT_EQ(library.ask(R"({"cmd":"zoom"})"), R"({"error":"no design open"})");

  // The request needs no closing zero and is read only up to its length.
  const std::string padded = R"({"cmd":"open"}garbage)";
  std::size_t length = 0;
  std::uint8_t* answer = library.call(reinterpret_cast<const std::uint8_t*>(padded.data()), 14, &length);
  const std::string view(reinterpret_cast<const char*>(answer), length);
  library.release(answer, length);
  EXPECT_EQ(view.rfind(R"({"ok":{"bed":{"height":400.0,"maxPower":1000.0,"width":400.0},"burnBounds":null,)", 0), 0u)
      << view;
  EXPECT_EQ(view.back(), '}');

  EXPECT_EQ(library.ask(R"({"cmd":"zoom"})"), R"({"error":"unknown command zoom"})");
  // The shipped library has no fault hooks.
  EXPECT_EQ(library.ask(R"({"cmd":"toggle","testFault":"session"})"), R"({"error":"missing id"})");
  library.release(nullptr, 0);
  library.release(nullptr, 10);
}

TEST(FfiLibraryTest, SessionFreeCommandsAnswerWithoutADesign) {
  const Library& library = shipped();
  ASSERT_NE(library.handle, nullptr) << ::dlerror();
  EXPECT_EQ(library.ask(R"({"cmd":"job","name":"a"})"), R"({"error":"missing text"})");
  EXPECT_EQ(library.ask(R"({"cmd":"job","name":"a","text":""})"), R"({"error":"Empty"})");
  // Whole reals keep their fraction; keys are sorted.
  EXPECT_EQ(library.ask(R"({"cmd":"job","name":"n","text":"M3 S100\nG1 X10 Y5 F600"})"),
            R"({"ok":{"bounds":[0.0,0.0,10.0,5.0],"lines":["M3S100","G1X10Y5F600"],"name":"n",)"
            R"("outline":[[0.0,0.0],[10.0,0.0],[10.0,5.0],[0.0,5.0]],"startsAtLaserPosition":false,)"
            R"("usesConstantPower":true}})");
}

TEST(FfiLibraryTest, CallsFromManyThreadsAtOnceGetTheirOwnAnswers) {
  const Library& library = testing_build();
  ASSERT_NE(library.handle, nullptr) << ::dlerror();
  ASSERT_EQ(library.ask(R"({"cmd":"open"})").rfind(R"({"ok":)", 0), 0u);

  // One session command holds the session lock while eight threads call: the
  // session-free "job" goes past it, session commands wait their turn. The
  // lock is let go only once every job has been answered.
  ffi_testing::SessionHold hold(library);
  ASSERT_TRUE(hold.held());
  constexpr int thread_count = 8, jobs_per_thread = 20;
  std::atomic<int> jobs_answered{0};
  std::atomic<int> jobs_while_held{0};
  std::vector<std::thread> threads;
  std::vector<std::string> failures(thread_count);
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < jobs_per_thread; ++i) {
        const std::string name = "job" + std::to_string(t) + "-" + std::to_string(i);
        const std::string job = library.ask(R"({"cmd":"job","name":")" + name + R"(","text":"G0X1"})");
        if (!hold.done()) ++jobs_while_held;
        if (job.find(R"("name":")" + name + "\"") == std::string::npos) failures[t] = job;
        ++jobs_answered;
        jobs_answered.notify_all();
      }
      const std::string view = library.ask(R"({"cmd":"view"})");
      if (view.rfind(R"({"ok":{"bed":)", 0) != 0) failures[t] = view;
      const std::string missing = library.ask(R"({"cmd":"toggle"})");
      if (missing != R"({"error":"missing id"})") failures[t] = missing;
    });
  }
  for (int answered = jobs_answered; answered < thread_count * jobs_per_thread; answered = jobs_answered) {
    jobs_answered.wait(answered);
  }
  EXPECT_EQ(hold.release().rfind(R"({"ok":{"bed":)", 0), 0u);
  for (auto& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(jobs_while_held, thread_count * jobs_per_thread);
}

TEST(FfiLibraryTest, AFaultUnderTheSessionLockLeavesEverySessionCommandBusy) {
  // A copy of its own: the fault breaks its session lock for the rest of the
  // process, and the other tests' testing build stays whole.
  const Library library = ffi_testing::fresh_copy(MORV_FFI_TESTING_LIBRARY);
  ASSERT_NE(library.handle, nullptr) << ::dlerror();
  EXPECT_EQ(library.ask(R"({"cmd":"open"})").rfind(R"({"ok":)", 0), 0u);

  // A fault outside the session lock is answered and harms nothing.
  EXPECT_EQ(library.ask(R"({"cmd":"job","name":"a","text":"G0X1","testFault":"free"})"), fault);
  EXPECT_EQ(library.ask(R"({"cmd":"view"})").rfind(R"({"ok":)", 0), 0u);

  EXPECT_EQ(library.ask(R"({"cmd":"view","testFault":"session"})"), fault);
  for (const char* request : {R"({"cmd":"undo"})", R"({"cmd":"open"})", R"({"cmd":"view"})"}) {
    EXPECT_EQ(library.ask(request), R"({"error":"busy"})") << request;
  }
  EXPECT_EQ(library.ask(R"({"cmd":"job","name":"a","text":"G0X1"})").rfind(R"({"ok":{"bounds":null,)", 0), 0u);
  EXPECT_EQ(library.ask("[]"), R"({"error":"missing cmd"})");
}

}  // namespace
