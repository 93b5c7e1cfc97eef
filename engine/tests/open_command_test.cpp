// "open" through the built library with paths that name no design file:
// they are answered with a sentence, renamed nowhere, and the design that was
// open stays open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/base/json.hpp"
#include "core/design/design_json.hpp"
#include "core/session/session.hpp"
#include "ffi_library.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using json::Value;

// The library keeps its open design from one request to the next, so each test first opens the
// design it wants to find unchanged later.
class OpenCommandTest : public TempFolderTest {
 protected:
  // Requests and answers cross the library boundary as JSON text, so the tests compare parsed
  // values and do not depend on how the text is laid out.
  static Value ask(const Value& request) { return Value::parse(ffi_testing::shipped().ask(request.dump())); }
};

TEST_F(OpenCommandTest, PathsThatAreNoRegularFileAnswerASentenceAndRenameNothing) {
  design::Design held = session::default_design();
  // The default bed is 400 wide, so 321 tells this design apart from a default one opened by
  // mistake.
  held.bed_width = 321;
  const fs::path design_file = file("held.morv", design::to_json(held));
  ASSERT_TRUE(ask({{"cmd", "open"}, {"path", design_file.string()}}).contains("ok"));

  fs::create_directory(folder_ / "folder");
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  // Each link names the other, so resolving either never reaches a file. The targets are relative
  // and resolve from the folder holding the links.
  fs::create_symlink("loop-b", folder_ / "loop-a");
  fs::create_symlink("loop-a", folder_ / "loop-b");
  fs::create_directory_symlink("folder", folder_ / "to-folder");
  const fs::path plain = file("plain", "x");
  // Taken once every entry exists and before the first request under test, so that any rename or
  // new file shows up as a difference.
  const auto listing = names();

  struct Row {
    const char* name;
    fs::path path;
    std::string reason;
  };
  const Row rows[] = {
      {"Folder", folder_ / "folder", "Is a directory (os error 21)"},
      {"LinkToFolder", folder_ / "to-folder", "Is a directory (os error 21)"},
      // Neither may block: a FIFO without writer, a device.
      {"Fifo", folder_ / "fifo", "not a regular file"},
      {"Device", "/dev/null", "not a regular file"},
      {"SymlinkLoop", folder_ / "loop-a", "Too many levels of symbolic links (os error 40)"},
      {"UnderAFile", plain / "current.morv", "Not a directory (os error 20)"},
  };
  for (const Row& row : rows) {
    const Value answer = ask({{"cmd", "open"}, {"path", row.path.string()}});
    // The whole answer is compared, including the path as it was sent. The numbers in the reasons
    // are Linux error codes.
    EXPECT_EQ(answer, Value({{"error", "Couldn't open the design " + row.path.string() + ": " + row.reason}}))
        << row.name;
  }
  EXPECT_EQ(names(), listing);
  // Still 321: none of the failed requests replaced the held design with another or with the
  // default.
  EXPECT_EQ(ask({{"cmd", "view"}})["ok"]["bed"]["width"], 321.0);
}

TEST_F(OpenCommandTest, AMissingFileStillOpensTheDefaultDesignAndAFileThatIsNoDesignIsKeptAside) {
  const fs::path missing = folder_ / "new.morv";
  EXPECT_EQ(ask({{"cmd", "open"}, {"path", missing.string()}})["ok"]["bed"]["width"], 400.0);
  // Opening a missing path does not create the file.
  EXPECT_TRUE(names().empty());

  const fs::path not_a_design = file("current.morv", "not a design");
  // Keeps what the library prints on stderr out of the test output. The captured text is dropped
  // and not checked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ask({{"cmd", "open"}, {"path", not_a_design.string()}})["ok"]["bed"]["width"], 400.0);
  testing::internal::GetCapturedStderr();
  const auto kept = names();
  ASSERT_EQ(kept.size(), 1u);
  // Only the start of the new name is fixed, so the test accepts any ending. The content must
  // survive the rename byte for byte.
  EXPECT_TRUE(kept[0].starts_with("current.morv.unreadable-")) << kept[0];
  EXPECT_EQ(text(folder_ / kept[0]), "not a design");
}

// A design from elsewhere may carry any bed; one out of bounds is refused by
// "open" and "replaceDesign" alike, and the design, its history and the files
// stay as they were. The bounds themselves are allowed.
TEST_F(OpenCommandTest, ADesignWithABedOutOfBoundsIsRefusedAndChangesNothing) {
  design::Design held = session::default_design();
  held.bed_width = 321;
  const fs::path design_file = file("held.morv", design::to_json(held));
  ASSERT_TRUE(ask({{"cmd", "open"}, {"path", design_file.string()}}).contains("ok"));
  // The complete view serves as the baseline, so a refused request that altered anything shown
  // there is caught, not just a changed bed.
  const Value view = ask({{"cmd", "view"}});

  struct Row {
    const char* name;
    double width;
    double height;
  };
  // Each side is tried alone beyond its bound, so checking only one of them would not pass. 5000.5
  // and 0.5 lie just outside, which also rules out rounding into range before the check.
  const Row refused[] = {
      {"HugeWidth", 1e9, 400}, {"HugeHeight", 400, 1e9}, {"JustOver", 5000.5, 400}, {"UnderOne", 400, 0.5},
      {"Zero", 0, 0},          {"Negative", -400, 400},
  };
  const Value sentence = {{"error", "The bed must be between 1 and 5,000 mm on each side."}};
  for (const Row& row : refused) {
    design::Design other = session::default_design();
    other.bed_width = row.width;
    other.bed_height = row.height;
    // to_json writes the bed as given, even out of bounds, so the refusal has to come from the
    // command that reads the file.
    const std::string bytes = design::to_json(other);
    const fs::path other_file = file(std::string(row.name) + ".morv", bytes);
    // Taken anew in each round, because every row adds a file of its own.
    const auto listing = names();
    EXPECT_EQ(ask({{"cmd", "open"}, {"path", other_file.string()}}), sentence) << row.name;
    EXPECT_EQ(ask({{"cmd", "replaceDesign"}, {"data", "file:" + other_file.string()}}), sentence) << row.name;
    // Unlike a file that is no design, one refused for its bed is not renamed.
    EXPECT_EQ(names(), listing) << row.name;
    EXPECT_EQ(text(other_file), bytes) << row.name;
    EXPECT_EQ(ask({{"cmd", "view"}}), view) << row.name;
  }

  const Row allowed[] = {{"Smallest", 1, 1}, {"Largest", 5000, 5000}};
  for (const Row& row : allowed) {
    design::Design other = session::default_design();
    other.bed_width = row.width;
    other.bed_height = row.height;
    const fs::path other_file = file(std::string(row.name) + ".morv", design::to_json(other));
    // The bounds are inclusive, and both commands must accept them: the width is read from one
    // answer and the height from the other.
    EXPECT_EQ(ask({{"cmd", "replaceDesign"}, {"data", "file:" + other_file.string()}})["ok"]["bed"]["width"],
              row.width)
        << row.name;
    EXPECT_EQ(ask({{"cmd", "open"}, {"path", other_file.string()}})["ok"]["bed"]["height"], row.height)
        << row.name;
  }
}

// A path holding a NUL character would reach the system cut at the NUL,
// naming another file than the request did: every path argument refuses it,
// and nothing is read or written.
TEST_F(OpenCommandTest, PathsHoldingANulCharacterAreRefusedAndNothingIsReadOrWritten) {
  const fs::path design_file = folder_ / "current.morv";
  // The file does not exist yet, so this opens the default design under that path. The bed change
  // that follows is what gets saved there.
  ASSERT_TRUE(ask({{"cmd", "open"}, {"path", design_file.string()}}).contains("ok"));
  ASSERT_TRUE(ask({{"cmd", "setBed"}, {"width", 321}, {"height", 400}}).contains("ok"));
  ask({{"cmd", "retrySave"}});  // waits for the save under way
  // A real drawing and, below, a real design: a path cut at the NUL would name a readable file, so
  // a request that ignored the NUL would not fail merely because the file was missing.
  file("a.svg", "<svg xmlns='http://www.w3.org/2000/svg'><path d='M0 0L10 10'/></svg>");
  const std::string other_design = design::to_json(session::default_design());
  file("nul.morv", other_design);
  const Value view = ask({{"cmd", "view"}});
  // Taken after the wait above, so that it already includes the saved current.morv.
  const auto listing = names();
  const std::string dir = folder_.string();
  // Built by count, because a string made from the literal "\0" would end at the NUL and be empty.
  const std::string nul(1, '\0');

  struct Row {
    const char* name;
    Value request;
    // The NUL appears in the sentence as a backslash and a zero, and whatever follows it is still
    // shown.
    std::string shown;  // the path as the sentence shows it
  };
  // The NUL stands in the middle, at the end or at the start of the path. In the .png rows the
  // extension after it differs from that of the file a cut path would name.
  const Row rows[] = {
      {"Open", {{"cmd", "open"}, {"path", dir + "/nul.morv" + nul + "/../other"}}, dir + "/nul.morv\\0/../other"},
      {"OpenEndingInNul", {{"cmd", "open"}, {"path", dir + "/nul.morv" + nul}}, dir + "/nul.morv\\0"},
      {"ImportDrawing",
       {{"cmd", "importDrawing"}, {"kind", "svg"}, {"data", "file:" + dir + "/a.svg" + nul + ".png"}, {"name", "a"}},
       dir + "/a.svg\\0.png"},
      {"AddImage", {{"cmd", "addImage"}, {"data", "file:" + dir + "/a.svg" + nul + ".png"}, {"name", "a"}},
       dir + "/a.svg\\0.png"},
      {"ReplaceDesign", {{"cmd", "replaceDesign"}, {"data", "file:" + dir + "/nul.morv" + nul}}, dir + "/nul.morv\\0"},
      {"Merge", {{"cmd", "merge"}, {"data", "file:" + nul + dir + "/a.csv"}, {"name", "a.csv"}}, "\\0" + dir + "/a.csv"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ask(row.request), Value({{"error", "The path " + row.shown + " holds a NUL character."}})) << row.name;
    EXPECT_EQ(ask({{"cmd", "view"}}), view) << row.name;
  }
  // The design open is still the one saved to its own file.
  ASSERT_TRUE(ask({{"cmd", "setBed"}, {"width", 322}, {"height", 400}}).contains("ok"));
  // Waits again, since the file is read back below and must already hold the new width.
  ask({{"cmd", "retrySave"}});
  EXPECT_EQ(names(), listing);
  // Had a refused open switched the session to nul.morv, the change to 322 would have been saved
  // there.
  EXPECT_EQ(text(folder_ / "nul.morv"), other_design);
  const auto saved = design::from_json(text(design_file));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->bed_width, 322);
  ask({{"cmd", "open"}});
}

}  // namespace
