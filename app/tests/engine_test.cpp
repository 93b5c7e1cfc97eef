// The engine client against the fake engine library: where the library is
// looked for, what a request holds, and how each kind of answer comes back.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QThread>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/base/background.hpp"
#include "app/base/engine.hpp"
#include "testing.hpp"

namespace {

namespace fs = std::filesystem;
using app_testing::FakeEngineControl;
using app_testing::Folder;

TEST(EngineSearchTest, CandidatesComeInTheirOrder) {
  const fs::path bin = "/opt/morv/bin";
  EXPECT_EQ(Engine::candidates(std::nullopt, bin),
            (std::vector<fs::path>{"/opt/morv/bin/libmorv_ffi.so", "/opt/morv/bin/lib/libmorv_ffi.so",
                                   "/opt/morv/Frameworks/libmorv_ffi.so"}));
  // MORV_FFI is taken unchanged, first.
  EXPECT_EQ(Engine::candidates(std::string("relative/x.so"), bin).front(), fs::path("relative/x.so"));
  EXPECT_EQ(Engine::candidates(std::string("relative/x.so"), bin).size(), 4u);
}

// Copies of the fake library placed where the search looks; each copy is a
// library of its own, which answers "where" with its own path.
class EngineOpenTest : public testing::Test {
 protected:
  fs::path place(const fs::path& relative) {
    const fs::path target = folder_.path / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(MORV_FAKE_ENGINE, target);
    return target;
  }
  std::string openedFrom(const std::optional<std::string>& fromEnvironment) {
    return Engine::open(Engine::candidates(fromEnvironment, folder_.path / "bin")).call("where").get<std::string>();
  }
  Folder folder_;
};

TEST_F(EngineOpenTest, TheFirstCandidateThatExistsIsOpened) {
  const fs::path frameworks = place("Frameworks/libmorv_ffi.so");
  EXPECT_EQ(openedFrom(std::nullopt), frameworks.string());
  // A MORV_FFI that names nothing lets the search go on.
  EXPECT_EQ(openedFrom((folder_.path / "nothing.so").string()), frameworks.string());

  const fs::path inLib = place("bin/lib/libmorv_ffi.so");
  EXPECT_EQ(openedFrom(std::nullopt), inLib.string());

  const fs::path beside = place("bin/libmorv_ffi.so");
  EXPECT_EQ(openedFrom(std::nullopt), beside.string());

  // MORV_FFI wins over a library beside the program.
  const fs::path chosen = place("elsewhere/engine.so");
  EXPECT_EQ(openedFrom(chosen.string()), chosen.string());
}

TEST_F(EngineOpenTest, WhatCannotBeLoadedIsASentence) {
  // Found where the search looks, but no library: whatever this process has
  // loaded before, the loader reads this file and refuses it.
  const fs::path text = folder_.path / "bin" / "libmorv_ffi.so";
  fs::create_directories(text.parent_path());
  app_testing::put(text, "not a library");
  try {
    Engine::open(Engine::candidates(std::nullopt, folder_.path / "bin"));
    FAIL() << "opened an engine from a text file";
  } catch (const EngineLoadError& failure) {
    EXPECT_EQ(std::string(failure.what()), "Morv couldn't load its engine library libmorv_ffi.so: " + text.string() +
                                               ": file too short. Set MORV_FFI to the library's path, or put it "
                                               "beside the program.");
  }

  // A real library, but no engine.
  try {
    Engine::open({MORV_ENGINE_LIBRARY_WITHOUT_EXPORTS});
    FAIL() << "bound exports that are not there";
  } catch (const EngineLoadError& failure) {
    EXPECT_NE(std::string(failure.what()).find("lacks morv_call; it is not a Morv engine."), std::string::npos)
        << failure.what();
  }
}

class EngineCallTest : public testing::Test {
 protected:
  void SetUp() override { control_.script(R"({})"); }
  Engine engine_ = Engine::open({MORV_FAKE_ENGINE});
  FakeEngineControl control_;
};

TEST_F(EngineCallTest, RequestsHoldTheNameFirstThenTheArgumentsInOrder) {
  EXPECT_THROW(engine_.call("ping"), EngineError);
  EXPECT_THROW(engine_.call("setBed", Json{{"width", 400.0}, {"height", 300}, {"maxPower", Json()}}), EngineError);
  EXPECT_EQ(std::string(control_.requests()),
            "{\"cmd\":\"ping\"}\n{\"cmd\":\"setBed\",\"width\":400.0,\"height\":300,\"maxPower\":null}\n");
}

TEST_F(EngineCallTest, AnswersComeBackAsValuesErrorsOrFailures) {
  control_.script(R"({
    "null": {"ok": null}, "absent": {}, "number": {"ok": 2.5}, "refused": {"error": "no design open"},
    "notJson": {"raw": "not json"}, "empty": {"raw": ""}, "array": {"raw": "[1]"},
    "oddError": {"error": 5}, "badBytes": {"bytes": [123, 34, 111, 107, 34, 58, 34, 255, 34, 125]}
  })");
  EXPECT_EQ(engine_.call("null"), Json());
  EXPECT_EQ(engine_.call("absent"), Json());
  EXPECT_EQ(engine_.call("number"), Json(2.5));
  try {
    engine_.call("refused");
    FAIL();
  } catch (const EngineError& refused) {
    EXPECT_EQ(refused.error, "no design open");
  }
  // Not the engine's sentence: ordinary failures, never EngineError.
  for (const char* name : {"notJson", "empty", "array", "oddError", "badBytes"}) {
    try {
      engine_.call(name);
      ADD_FAILURE() << name << " was taken";
    } catch (const EngineError&) {
      ADD_FAILURE() << name << " came back as the engine's sentence";
    } catch (const std::runtime_error&) {
    }
  }
}

TEST(EngineSharedTest, EachThreadOpensItsOwnAndWorkComesBackToTheUiThread) {
  // The test run's MORV_FFI names the fake engine.
  const Engine* ui = &Engine::shared();
  EXPECT_EQ(ui, &Engine::shared());

  QObject context;
  std::optional<Outcome<std::pair<const Engine*, std::string>>> delivered;
  QThread* deliveredOn = nullptr;
  QEventLoop loop;
  inBackground(
      &context, [] {
        return std::pair<const Engine*, std::string>{&Engine::shared(), Engine::shared().call("where").get<std::string>()};
      },
      [&](Outcome<std::pair<const Engine*, std::string>> outcome) {
        delivered = std::move(outcome);
        deliveredOn = QThread::currentThread();
        loop.quit();
      });
  loop.exec();
  ASSERT_TRUE(delivered && delivered->value) << (delivered ? delivered->problem : "nothing");
  EXPECT_NE(delivered->value->first, ui);
  EXPECT_EQ(delivered->value->second, MORV_FAKE_ENGINE);
  EXPECT_EQ(deliveredOn, QThread::currentThread());

  // A failure in the work arrives as its sentence.
  std::string problem;
  inBackground(
      &context, []() -> int { return Engine::shared().call("refusedInBackground").get<int>(); },
      [&](Outcome<int> outcome) {
        problem = outcome.problem;
        loop.quit();
      });
  loop.exec();
  EXPECT_EQ(problem, "unknown command refusedInBackground");
}

}  // namespace
