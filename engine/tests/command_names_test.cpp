// Every command name the dispatcher serves is built: through the shipped
// library, with a design open and no arguments, none of them answers
// "unknown command …" (any other answer, a missing argument's text
// included, is fine here).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ffi_library.hpp"

namespace {

// Served without a session.
constexpr std::string_view free_names[] = {
    "job", "frame", "families", "fontName", "fontFamily", "renderBurn", "makerLibrary",
};

// Handed to the camera's handler first.
constexpr std::string_view camera_names[] = {
    "cameraGrid", "flattenBed", "checkCamera", "findMaterial", "cameraDotsJob", "cameraCheckJob", "calibrateCamera",
};

// The session commands, "open" apart: 59 names.
constexpr std::string_view session_names[] = {
    "view", "undo", "redo", "move", "tone",
    "group", "clear", "align", "array", "merge", "trace",
    "design", "select", "toggle", "delete", "setBed", "rename", "stroke",
    "ungroup", "combine", "addText", "setText",
    "addLayer", "addImage",
    "selectIds", "selectAll", "duplicate", "setOrigin", "endChange", "scaleLive", "placement", "variables",
    "imageData", "photoPrep",
    "selectMany", "shapeLayer", "distribute", "offsetCopy",
    "removeLayer", "updateLayer", "applyPreset", "beginChange", "cornerScale", "colourLayer", "prepareBurn",
    "sentToLaser",
    "currentLayer", "materialTest", "frameOutline",
    "replaceDesign", "setPlacements", "circularArray", "putTextOnPath", "importDrawing", "fitToMaterial",
    "combineProblem",
    "burnPreviewImage", "retrySave", "saveState",
};
static_assert(std::size(session_names) == 59);

TEST(CommandNamesTest, NoNameOfTheDispatcherIsUnknown) {
  const ffi_testing::Library& library = ffi_testing::shipped();
  ASSERT_NE(library.handle, nullptr) << ::dlerror();
  ASSERT_EQ(library.ask(R"({"cmd":"open"})").rfind(R"({"ok":)", 0), 0u);
  // The check itself: a name no table holds is unknown.
  ASSERT_EQ(library.ask(R"({"cmd":"zoom"})"), R"({"error":"unknown command zoom"})");

  const auto check = [&](std::string_view name) {
    const std::string answer = library.ask(R"({"cmd":")" + std::string(name) + R"("})");
    EXPECT_EQ(answer.find("unknown command"), std::string::npos) << name << ": " << answer;
    // Whatever the command changed, the session is still held.
    EXPECT_EQ(library.ask(R"({"cmd":"view"})").rfind(R"({"ok":)", 0), 0u) << "after " << name;
  };
  for (const std::string_view name : free_names) check(name);
  for (const std::string_view name : camera_names) check(name);
  for (const std::string_view name : session_names) check(name);
}

}  // namespace
