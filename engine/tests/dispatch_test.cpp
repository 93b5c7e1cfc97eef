/*
 * Sends JSON request texts to an engine and checks the text or the parsed view that comes back.
 * Errors are mostly compared as whole answer strings, while successful answers are unwrapped from
 * their "ok" key. The engine lives as long as one test, so requests build on each other: a session
 * exists only after an open request, and several tests then plant shapes directly in that session
 * before asking further. The save tests add a temporary folder and also check what lies on disk.
 */
#include "interface/lib.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/design/design_json.hpp"
#include "design_testing.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using json::Value;

// An engine of the test's own, asked in request text.
template <class Base>
class EngineTest : public Base {
 protected:
  // Requests of one test share engine_, so each sees the session, selection and undo steps left by
  // those before it.
  std::string ask(std::string_view request) { return morv_ffi::answer(engine_, request); }

  // The "ok" value of an answer that must succeed.
  Value ok(std::string_view request) {
    const Value answer = Value::parse(ask(request));
    // ASSERT_TRUE can't stand in a function that returns a value. The test therefore goes on after
    // a failure, with an empty Value in place of a key that is not there.
    EXPECT_TRUE(answer.contains("ok")) << request << " → " << answer.dump();
    return answer.contains("ok") ? answer["ok"] : Value();
  }

  // Tests also read and change its session and wait for its saver directly, without a request.
  morv_ffi::Engine engine_;
};

using DispatchTest = EngineTest<testing::Test>;
using DispatchSaveTest = EngineTest<TempFolderTest>;

// Runs two tables on one engine, with the open between them as the change of state. The name zoom
// shows the difference: "no design open" in the first table, "unknown command zoom" in the second.
TEST_F(DispatchTest, GenericTexts) {
  struct Row {
    const char* name;
    const char* request;
    // The whole answer, compared character for character, so spacing and the order of keys count
    // too.
    const char* answer;
  };
  const Row before_open[] = {
      {"NotAnObject", "[]", R"({"error":"missing cmd"})"},
      {"Number", "3", R"({"error":"missing cmd"})"},
      {"CmdNotText", R"({"cmd":5})", R"({"error":"missing cmd"})"},
      {"NoCmd", R"({"path":"x"})", R"({"error":"missing cmd"})"},
      {"SessionCommand", R"({"cmd":"undo"})", R"({"error":"no design open"})"},
      // The session test comes before the name lookup.
      {"UnknownName", R"({"cmd":"zoom"})", R"({"error":"no design open"})"},
      // Commands without a session are served before the session test.
      {"FreeCommand", R"({"cmd":"fontFamily"})", R"({"error":"missing font"})"},
  };
  // EXPECT_EQ lets the remaining rows run after a failure, and the row's name says which one
  // failed.
  for (const Row& row : before_open) EXPECT_EQ(ask(row.request), row.answer) << row.name;

  ok(R"({"cmd":"open"})");
  // A number of the wrong type, such as dx given as the text "1", is reported as missing, while
  // ids of the wrong type is answered with the type that was expected.
  const Row after_open[] = {
      {"UnknownName", R"({"cmd":"zoom"})", R"({"error":"unknown command zoom"})"},
      {"NamesMatchExactly", R"({"cmd":"Undo"})", R"({"error":"unknown command Undo"})"},
      {"MissingNumber", R"({"cmd":"move","dx":"1","dy":2})", R"({"error":"missing dx"})"},
      {"MissingArgument", R"({"cmd":"toggle"})", R"({"error":"missing id"})"},
      {"TypedArgument", R"({"cmd":"selectIds","ids":"a"})",
       R"({"error":"invalid type: string \"a\", expected a sequence"})"},
  };
  for (const Row& row : after_open) EXPECT_EQ(ask(row.request), row.answer) << row.name;
}

// Columns count from 1 within the line where reading stopped. In Truncated the second line holds
// three characters, so the end of input is at column 4; in NotUtf8 eight characters come before
// the bad byte, so it is at column 9.
TEST_F(DispatchTest, BadRequestsNameWhereReadingStopped) {
  struct Row {
    const char* name;
    // Owns its text, since the TooDeep request is built at run time and a pointer into that
    // temporary would dangle.
    std::string request;
    const char* answer;
  };
  const Row rows[] = {
      {"Empty", "",
       R"({"error":"bad request: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"})"},
      {"Truncated", "{\"cmd\":\n\"vi",
       R"({"error":"bad request: parse error at line 2, column 4: syntax error while parsing value - invalid string: missing closing quote; last read: '\"vi'"})"},
      {"NotUtf8", "{\"cmd\":\"\xff\"}",
       // The reader's echo of the byte is itself written as valid UTF-8.
       "{\"error\":\"bad request: parse error at line 1, column 9: syntax error while parsing value - "
       "invalid string: ill-formed UTF-8 byte; last read: '\\\"\xEF\xBF\xBD'\"}"},
      {"TooDeep", std::string(129, '[') + std::string(129, ']'),
       R"({"error":"bad request: nested deeper than 128 levels"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(ask(row.request), row.answer) << row.name;
  // The deepest nesting still accepted: 128 arrays are read, and the answer is then the same as
  // for a plain [].
  EXPECT_EQ(ask(std::string(128, '[') + std::string(128, ']')), R"({"error":"missing cmd"})");
}

// The first session is given an undo step so that canUndo turning false proves the second open
// began a new one. The path 5 is not text, and it leaves the session without a path instead of
// failing.
TEST_F(DispatchTest, OpenReplacesTheSession) {
  ok(R"({"cmd":"open"})");
  // Planted without a command, so the undo step seen below comes from the clear.
  engine_.session->design.shapes.emplace_back();
  ok(R"({"cmd":"clear"})");
  EXPECT_EQ(ok(R"({"cmd":"view"})")["canUndo"], true);
  const Value view = ok(R"({"cmd":"open","path":5})");
  EXPECT_EQ(view["canUndo"], false);
  EXPECT_FALSE(engine_.session->path);
  EXPECT_FALSE(view.contains("result"));
}

TEST_F(DispatchTest, DesignAnswersTheDesignFileObject) {
  ok(R"({"cmd":"open"})");
  const std::string answer = ask(R"({"cmd":"design"})");
  // Ties the command to the writer of the design file. This check would still pass if both changed
  // together, so the next one pins the beginning of the text literally.
  EXPECT_EQ(answer, json::to_text(Value{{"ok", design::write(engine_.session->design)}}, json::Form::answer));
  // rfind from position 0 can only match at the very start, so a result of 0 means the answer
  // begins with this text.
  EXPECT_EQ(answer.rfind(R"({"ok":{"bedHeight":400.0,"bedWidth":400.0,"layers":[)", 0), 0u) << answer;
}

// The rows run in order on one session and depend on each other: toggling c adds c and b to the
// empty selection left by the row before, and toggling b then removes both.
TEST_F(DispatchTest, SelectionCommands) {
  ok(R"({"cmd":"open"})");
  auto& shapes = engine_.session->design.shapes;
  for (const char* id : {"a", "b", "c"}) {
    design::DesignShape shape;
    shape.id = id;
    shape.layer_id = engine_.session->design.layers[0].id;
    shapes.push_back(shape);
  }
  // b and c become one group while a stays alone, so the rows can tell the selection of a group
  // from that of a single shape.
  shapes.edit(1).group_id = shapes.edit(2).group_id = "G";

  struct Row {
    const char* name;
    const char* request;
    Value selection;
  };
  const Row rows[] = {
      {"SelectWithGroup", R"({"cmd":"select","id":"b"})", {"b", "c"}},
      {"SelectNull", R"({"cmd":"select","id":null})", Value::array()},
      {"ToggleAddsGroup", R"({"cmd":"toggle","id":"c"})", {"c", "b"}},
      {"ToggleRemovesGroup", R"({"cmd":"toggle","id":"b"})", Value::array()},
      {"SelectIdsAsGiven", R"({"cmd":"selectIds","ids":["nope","b"]})", {"nope", "b"}},
      {"SelectAll", R"({"cmd":"selectAll"})", {"a", "b", "c"}},
      {"SelectWithoutId", R"({"cmd":"select"})", Value::array()},
  };
  // Arrays compare with their order: toggling c puts c first and the other member of its group
  // after it, not in design order.
  for (const Row& row : rows) EXPECT_EQ(ok(row.request)["selection"], row.selection) << row.name;

  EXPECT_EQ(ok(R"({"cmd":"selectMany","on":true})")["selectMany"], true);
  // A value that is not a boolean turns the mode off, just as a missing one does.
  EXPECT_EQ(ok(R"({"cmd":"selectMany","on":"yes"})")["selectMany"], false);
  EXPECT_EQ(ok(R"({"cmd":"selectMany"})")["selectMany"], false);
  EXPECT_EQ(ok(R"({"cmd":"selectIds","ids":["b","c"]})")["selectionIsOneGroup"], true);
  // Selection changes are neither undo steps nor saved.
  EXPECT_EQ(ok(R"({"cmd":"view"})")["canUndo"], false);
}

// Duplicate, like an array, makes at most 10,000 shapes at once: a design
// doubled again and again would exhaust memory. 10,000 still go through.
TEST_F(DispatchTest, DuplicateRefusesMoreThanTenThousandShapes) {
  ok(R"({"cmd":"open"})");
  auto& shapes = engine_.session->design.shapes;
  // One shape over the limit: the refusal is tested at 10,001, and the success at exactly 10,000
  // once an id is dropped from the selection.
  for (int i = 0; i < 10'001; ++i) {
    design::DesignShape shape;
    shape.id = "s" + std::to_string(i);
    shape.layer_id = engine_.session->design.layers[0].id;
    shapes.push_back(shape);
  }
  ok(R"({"cmd":"selectAll"})");
  const design::Design before = engine_.session->design;
  EXPECT_EQ(ask(R"({"cmd":"duplicate"})"),
            R"({"error":"Duplicate makes at most 10,000 shapes at once. Select fewer shapes."})");
  // A refused command must leave no trace, neither a changed shape nor an undo step.
  EXPECT_EQ(engine_.session->design, before);
  EXPECT_TRUE(engine_.session->undo.empty());

  // Only the selection shrinks; the shape stays in the design, so 10,001 shapes and 10,000 copies
  // make 20,001.
  engine_.session->selection.pop_back();
  EXPECT_EQ(ok(R"({"cmd":"duplicate"})")["shapes"].size(), 20'001u);
}

// Takes one shape through duplicate, group, ungroup and delete, then back and forth with undo and
// redo. Each check reads the view answered by the latest command, so the order matters.
TEST_F(DispatchTest, EditCommandsAreUndoSteps) {
  ok(R"({"cmd":"open"})");
  auto& shapes = engine_.session->design.shapes;
  design::DesignShape shape;
  shape.id = "a";
  shape.layer_id = engine_.session->design.layers[0].id;
  shapes.push_back(shape);

  ok(R"({"cmd":"select","id":"a"})");
  Value view = ok(R"({"cmd":"duplicate"})");
  ASSERT_EQ(view["shapes"].size(), 2u);
  // The copy comes after its original in the design and is selected in its place.
  EXPECT_EQ(view["selection"], Value::array({view["shapes"][1]["id"]}));
  EXPECT_EQ(view["canUndo"], true);

  view = ok(R"({"cmd":"selectAll"})");
  view = ok(R"({"cmd":"group"})");
  EXPECT_EQ(view["shapes"][0]["group"], view["shapes"][1]["group"]);
  EXPECT_TRUE(view["shapes"][0]["group"].is_string());
  view = ok(R"({"cmd":"ungroup"})");
  EXPECT_TRUE(view["shapes"][0]["group"].is_null());
  view = ok(R"({"cmd":"delete"})");
  EXPECT_EQ(view["shapes"], Value::array());

  // Takes back the delete alone, so both shapes return; the redo then removes them again.
  view = ok(R"({"cmd":"undo"})");
  EXPECT_EQ(view["shapes"].size(), 2u);
  EXPECT_EQ(view["canRedo"], true);
  view = ok(R"({"cmd":"redo"})");
  EXPECT_EQ(view["shapes"], Value::array());

  // beginChange, nothing, endChange: no new step.
  const std::size_t steps = engine_.session->undo.size();
  ok(R"({"cmd":"beginChange"})");
  ok(R"({"cmd":"endChange"})");
  EXPECT_EQ(engine_.session->undo.size(), steps);
}

TEST_F(DispatchSaveTest, EditsSaveTheDesignFileAndSelectionDoesNot) {
  const fs::path path = folder_ / "current.morv";
  Value request = {{"cmd", "open"}, {"path", path.string()}};
  ok(request.dump());
  ok(R"({"cmd":"selectAll"})");
  // Saving may finish after the answer has come, so the test waits before it looks at the disk.
  // Without the wait the next check could pass merely because a save was still under way.
  engine_.saver.wait_idle();
  EXPECT_FALSE(fs::exists(path));
  // The design has no shapes, yet clear still counts as an edit and writes the file.
  ok(R"({"cmd":"clear"})");
  engine_.saver.wait_idle();
  EXPECT_EQ(text(path), design::to_json(engine_.session->design));
}

TEST_F(DispatchSaveTest, OpeningAnUnreadableFileAnswersTheNewViewAndKeepsTheFile) {
  // A design of its own (a 300 mm high bed) with one fault put in.
  const std::string readable = design::to_json(design_testing::bed_design());
  // Replaces the first occurrence of a text in the readable design. If the writer's form changes,
  // the check names the text that was not found before replace throws on the npos position.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string content = readable;
    const std::size_t at = content.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return content.replace(at, from.size(), to);
  };
  struct Row {
    const char* name;
    std::string content;
  };
  const Row rows[] = {
      {"Truncated", "{\"bedWidth\":"},
      // Numbers beyond a double, for a real and for an integer key.
      {"NumberTooLarge", with("\"bedWidth\":400", "\"bedWidth\":1e400")},
      {"IntegerTooLong", with("\"passes\":1", "\"passes\":" + std::string(400, '9'))},
  };
  for (const Row& row : rows) {
    // Each row starts with an empty folder, so names() lists only what this row's open has left
    // behind.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    const fs::path path = file("current.morv", row.content);
    // The captured text is dropped, which keeps whatever the open prints to stderr out of the
    // test's output.
    testing::internal::CaptureStderr();
    const Value view = ok(Value{{"cmd", "open"}, {"path", path.string()}}.dump());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(view["bed"]["height"], 400.0) << row.name;  // the new design's
    const auto kept = names();
    // A single file under another name means the unreadable one was moved aside and nothing was
    // written in its place.
    ASSERT_EQ(kept.size(), 1u) << row.name;
    EXPECT_NE(kept[0], "current.morv") << row.name;
    EXPECT_EQ(text(folder_ / kept[0]), row.content) << row.name;
  }
  // The same file without the fault is the design.
  const fs::path path = file("current.morv", readable);
  EXPECT_EQ(ok(Value{{"cmd", "open"}, {"path", path.string()}}.dump())["bed"]["height"], 300.0);
}

}  // namespace
