/*
 * Exercises an editing session from opening a design to changing, undoing, saving and selecting. A
 * change takes a snapshot of the design for undo, applies the edit and, when the session has a
 * saver, leads to the file being written on another thread. Tests that look at the file therefore
 * call wait_idle() first; the others open with no path and no saver and stay in memory. The
 * selection is a list of shape ids kept beside the design, and the tests at the end run the
 * actions that work on it.
 */
#include "core/session/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/session/actions.hpp"
#include "core/design/design_json.hpp"
#include "core/session/store.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using design::DesignShape;

// The placement has the size of the local box, so the square is drawn at scale 1 with its corner
// at (x, 0).
DesignShape square(std::string id, double x, std::optional<std::string> group = std::nullopt) {
  DesignShape shape;
  shape.id = std::move(id);
  shape.name = "Square";
  shape.layer_id = "L";
  shape.content = design::VectorContent{{{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true, std::nullopt}}};
  shape.local_size = {10, 10};
  shape.placement = {x, 0, 10, 10, 0};
  shape.group_id = std::move(group);
  return shape;
}

// Ids come in the order of the shapes in the design, so comparisons also check that order.
std::vector<std::string> ids_of(const session::Session& s) {
  std::vector<std::string> ids;
  for (const auto& shape : s.design.shapes) ids.push_back(shape.id);
  return ids;
}

// A session on shapes a, b (group G), c (group G), d (group G), e.
session::Session five_shapes() {
  // The shapes are put straight into the design and not through change(), so the undo history
  // starts empty and tests can count steps from zero.
  session::Session s = session::open(std::nullopt, nullptr);
  s.design.shapes = {square("a", 0), square("b", 20, "G"), square("c", 40, "G"), square("d", 60, "G"),
                     square("e", 80)};
  return s;
}

// Gives each test a path inside a temporary folder without creating a file there. The base SetUp
// has to run first, because the path is built from its folder.
class SessionFileTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    path_ = folder_ / "current.morv";
  }
  std::filesystem::path path_;
};

TEST(SessionTest, OpenWithoutPathGivesTheDefaultDesign) {
  const session::Session s = session::open(std::nullopt, nullptr);
  ASSERT_EQ(s.design.layers.size(), 4u);
  EXPECT_EQ(s.design.layers[0].name, "Cut");
  EXPECT_EQ(s.design.bed_width, 400);
  EXPECT_EQ(s.design.bed_height, 400);
  EXPECT_EQ(s.design.full_power_s, 1000);
  EXPECT_EQ(s.current_layer_id, s.design.layers[0].id);
  EXPECT_TRUE(s.selection.empty());
  EXPECT_FALSE(s.path);
}

// Opening alone must not write: the folder is still empty once the saver is idle. The file appears
// with the first change.
TEST_F(SessionFileTest, OpenMissingFileKeepsThePathAndTheFirstChangeWritesIt) {
  store::Saver saver;
  session::Session s = session::open(path_, &saver);
  EXPECT_EQ(s.path, path_);
  EXPECT_EQ(s.design.layers.size(), 4u);
  saver.wait_idle();
  EXPECT_TRUE(names().empty());

  session::change(s, [](design::Design& d) { d.bed_width = 500; });
  saver.wait_idle();
  EXPECT_EQ(text(path_), design::to_json(s.design));
  // Only the design file may remain, so a save must not leave a helper file behind.
  EXPECT_EQ(names(), std::vector<std::string>{"current.morv"});
}

TEST_F(SessionFileTest, OpenValidFileReadsIt) {
  design::Design saved = session::default_design();
  saved.bed_width = 321;
  saved.shapes = {square("a", 5)};
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // open() reads them.
  std::ofstream(path_, std::ios::binary) << design::to_json(saved);
  const session::Session s = session::open(path_, nullptr);
  EXPECT_EQ(s.design, saved);
  EXPECT_EQ(s.current_layer_id, saved.layers[0].id);
}

TEST_F(SessionFileTest, OpenUnreadableFileMovesItAsideAndLosesNothing) {
  std::ofstream(path_, std::ios::binary) << "not a design";
  store::Saver saver;
  // Standard error is captured around open() alone, because the message must name the file the old
  // content was moved to.
  testing::internal::CaptureStderr();
  session::Session s = session::open(path_, &saver);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.design.layers.size(), 4u);
  EXPECT_EQ(s.path, path_);

  const auto files = names();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("current.morv.unreadable-")) << files[0];
  // The suffix holds the time of the move, so only its length can be compared; the digits of the
  // sample do not matter.
  EXPECT_EQ(files[0].size(), std::string("current.morv.unreadable-20240131-235959").size());
  EXPECT_EQ(text(folder_ / files[0]), "not a design");
  EXPECT_NE(said.find(files[0]), std::string::npos) << said;

  // The next save goes to the original path as a new file, and the file set aside keeps its
  // content.
  session::change(s, [](design::Design& d) { d.bed_width = 500; });
  saver.wait_idle();
  EXPECT_EQ(text(path_), design::to_json(s.design));
  EXPECT_EQ(text(folder_ / files[0]), "not a design");
}

TEST_F(SessionFileTest, BurstOfChangesSavesTheLastDesignOffTheCallersThread) {
  // Atomic counters, because the write function below runs on the saver's thread while the test
  // reads them here.
  std::atomic<int> on_caller{0};
  std::atomic<int> writes{0};
  const auto caller = std::this_thread::get_id();
  // Wraps the real atomic write to count calls, and notes those made on the thread that makes the
  // changes.
  store::Saver saver([&](const fs::path& path, std::string_view bytes) {
    if (std::this_thread::get_id() == caller) ++on_caller;
    ++writes;
    return store::write_atomic(path, bytes);
  });
  session::Session s = session::open(path_, &saver);
  // Widths run from 100 to 149, and the file must end with the last one whatever was skipped on
  // the way.
  for (int i = 0; i < 50; ++i) session::change(s, [i](design::Design& d) { d.bed_width = 100 + i; });
  saver.wait_idle();
  EXPECT_EQ(text(path_), design::to_json(s.design));
  EXPECT_EQ(s.design.bed_width, 149);
  EXPECT_EQ(names(), std::vector<std::string>{"current.morv"});
  EXPECT_EQ(on_caller, 0);
  // Only a lower bound: how many of the fifty designs get written depends on timing, as newer ones
  // may replace those still waiting.
  EXPECT_GE(writes, 1);
}

TEST(SessionTest, AtMostOneHundredUndoSteps) {
  session::Session s = session::open(std::nullopt, nullptr);
  // The 101 snapshots hold the widths 400, 1, 2 and so on up to 100. The limit drops the oldest,
  // the one with 400.
  for (int i = 1; i <= 101; ++i) session::change(s, [i](design::Design& d) { d.bed_width = i; });
  EXPECT_EQ(s.undo.size(), 100u);
  while (!s.undo.empty()) session::undo(s);
  // The first change's own snapshot went: undoing everything ends after it.
  EXPECT_EQ(s.design.bed_width, 1);
  EXPECT_EQ(s.redo.size(), 100u);
}

// A hundred edits of different kinds on one design: undoing them one by one
// gives back each design before, exactly, and redoing them each after.
TEST(SessionTest, HundredStepsUndoAndRedoGiveBackEachDesignExactly) {
  session::Session s = five_shapes();
  // As text, so that no step's change can reach the designs kept here.
  std::vector<std::string> designs{design::to_json(s.design)};
  // After the loop, entry i of the list is the design after i changes, with entry 0 the start.
  // Each round of four adds one shape and removes one, so the count moves between 5 and 6 and the
  // list never runs empty.
  for (int i = 1; i <= 100; ++i) {
    session::change(s, [i](design::Design& d) {
      switch (i % 4) {
        case 0: d.bed_width = 300 + i; break;
        case 1: d.shapes.push_back(square("n" + std::to_string(i), i)); break;
        // The index wraps at the current count, so it is in range: at i = 2 there are six shapes
        // and the third is moved.
        case 2: d.shapes.edit(std::size_t(i) % d.shapes.size()).placement.x += i; break;
        default: d.shapes.erase(d.shapes.begin()); break;
      }
    });
    designs.push_back(design::to_json(s.design));
  }
  // Exactly the limit of a hundred steps, so none was dropped and undo can reach the start.
  ASSERT_EQ(s.undo.size(), 100u);
  for (int i = 99; i >= 0; --i) {
    session::undo(s);
    ASSERT_EQ(design::to_json(s.design), designs[std::size_t(i)]) << "undone to " << i;
  }
  for (int i = 1; i <= 100; ++i) {
    session::redo(s);
    ASSERT_EQ(design::to_json(s.design), designs[std::size_t(i)]) << "redone to " << i;
  }
}

// The history is held to its memory budget: the oldest steps go first, the
// newest stays whatever its size.
TEST(SessionTest, HistoryIsHeldToItsMemoryBudget) {
  session::Session s = session::open(std::nullopt, nullptr);
  DesignShape big = square("big", 0);
  auto& points = std::get<design::VectorContent>(big.content).polylines[0].points;
  for (int i = 0; i < 10'000; ++i) points.push_back({i * 0.001, 1});
  s.design.shapes.push_back(big);
  const std::size_t step = session::history_bytes(s.design);
  // The points alone set a lower bound: the shape holds the 10,000 added here and the square's own
  // four.
  EXPECT_GT(step, 10'000 * sizeof(design::Point));

  s.history_budget = step * 7 / 2;  // room for three copies of the big shape
  // Steps share the shapes they don't change: fifty changes of the bed hold
  // the big shape once, with the design.
  for (int i = 1; i <= 50; ++i) session::change(s, [i](design::Design& d) { d.bed_width = 100 + i; });
  EXPECT_EQ(s.undo.size(), 50u);
  // A step that changes the big shape keeps the one it replaced.
  const auto change_big = [&](int i) {
    session::change(s, [i](design::Design& d) {
      // One coordinate is enough to make the step keep a whole old shape, since sharing goes by
      // shape. The width set below marks which change a design came from.
      std::get<design::VectorContent>(d.shapes.edit(0).content).polylines[0].points[0].x = i;
      d.bed_width = 200 + i;
    });
  };
  // The budget is three and a half designs. The steps left hold the designs before changes 8, 9
  // and 10, each with its own big shape, and a fourth would not fit. The fifty bed steps are
  // older, so they went first.
  for (int i = 1; i <= 10; ++i) change_big(i);
  EXPECT_EQ(s.undo.size(), 3u);
  while (!s.undo.empty()) session::undo(s);
  EXPECT_EQ(s.design.bed_width, 207);  // the design after the seventh change of the big shape
  EXPECT_EQ(s.redo.size(), 3u);

  // One byte is less than any step needs, yet the newest step must stay, so one undo leads from
  // 201 back to 200.
  s.history_budget = 1;
  session::change(s, [](design::Design& d) { d.bed_width = 200; });
  session::change(s, [](design::Design& d) { d.bed_width = 201; });
  ASSERT_EQ(s.undo.size(), 1u);
  session::undo(s);
  EXPECT_EQ(s.design.bed_width, 200);
}

TEST(SessionTest, ChangesUndoRedoAndTheirHistory) {
  session::Session s = session::open(std::nullopt, nullptr);

  // A run of live edits inside one change is one step.
  session::begin_change(s);
  // Between begin and end the design is written directly. The value 410 never becomes a step of
  // its own; undo goes from 420 to 400.
  s.design.bed_width = 410;
  s.design.bed_width = 420;
  session::end_change(s);
  EXPECT_EQ(s.undo.size(), 1u);

  // A change that ends where it began leaves no step but still empties redo.
  session::undo(s);
  EXPECT_EQ(s.design.bed_width, 400);
  EXPECT_EQ(s.redo.size(), 1u);
  session::begin_change(s);
  s.design.bed_width = 430;
  s.design.bed_width = 400;
  // begin_change already put a snapshot on the undo list, so end_change has to take it off again
  // when the design equals it.
  session::end_change(s);
  EXPECT_TRUE(s.undo.empty());
  EXPECT_TRUE(s.redo.empty());

  // A new change clears redo.
  session::change(s, [](design::Design& d) { d.bed_height = 300; });
  session::undo(s);
  // This change follows an undo, so the undone height of 300 is given up. The redo below has
  // nothing to bring back, and the height stays 400.
  session::change(s, [](design::Design& d) { d.full_power_s = 255; });
  EXPECT_TRUE(s.redo.empty());
  session::redo(s);  // nothing to redo
  EXPECT_EQ(s.design.full_power_s, 255);
  EXPECT_EQ(s.design.bed_height, 400);

  session::undo(s);
  session::redo(s);
  EXPECT_EQ(s.design.full_power_s, 255);
  EXPECT_EQ(s.undo.size(), 1u);
}

TEST(SessionTest, UndoSnapshotsSharePictureBytes) {
  session::Session s = session::open(std::nullopt, nullptr);
  DesignShape photo = square("p", 0);
  // One mebibyte of picture data, held in every undo step if it were copied.
  photo.content = design::ImageContent{{design::PictureBytes(std::vector<std::uint8_t>(1 << 20, 7)), 1, 1, {}}};
  s.design.shapes.push_back(photo);
  // The change is left open on purpose: begin_change alone makes the snapshot that is compared
  // with the live design.
  session::begin_change(s);
  const auto& now = std::get<design::ImageContent>(s.design.shapes[0].content).image.data.bytes();
  const auto& kept = std::get<design::ImageContent>(s.undo.back().shapes[0].content).image.data.bytes();
  // Addresses are compared and not contents, since equal bytes would also pass if they had been
  // copied.
  EXPECT_EQ(&now, &kept);
}

TEST(SessionTest, UndoFixesSelectionAndCurrentLayer) {
  session::Session s = session::open(std::nullopt, nullptr);
  session::change(s, [](design::Design& d) { d.shapes.push_back(square("a", 0)); });
  s.selection = {"a"};
  // Undo takes the shape away, so its id must leave the selection too.
  session::undo(s);
  EXPECT_TRUE(s.selection.empty());

  const std::string first = s.design.layers[0].id;
  s.current_layer_id = s.design.layers[1].id;
  // Removes the layer that is current. The call to fix_selection then has to choose one that
  // exists, and takes the first.
  session::change(s, [](design::Design& d) { d.layers.erase(d.layers.begin() + 1); });
  session::fix_selection(s);
  EXPECT_EQ(s.current_layer_id, first);
  session::undo(s);  // the layer is back, but the current layer stays the first
  EXPECT_EQ(s.current_layer_id, first);
}

TEST(SessionTest, SelectionIsGroupAware) {
  session::Session s = five_shapes();
  // The shape asked for comes first, followed by the rest of its group in design order.
  session::select(s, "c");
  EXPECT_EQ(s.selection, (std::vector<std::string>{"c", "b", "d"}));
  session::select(s, std::nullopt);
  EXPECT_TRUE(s.selection.empty());
  // An id without a shape is selected as given, so code that uses the selection has to cope with
  // ids that match nothing.
  session::select(s, "nope");
  EXPECT_EQ(s.selection, std::vector<std::string>{"nope"});

  s.selection = {"a"};
  session::toggle_selection(s, "d");
  EXPECT_EQ(s.selection, (std::vector<std::string>{"a", "d", "b", "c"}));
  // Toggling one member of a selected group takes the whole group out, though "d" was the one that
  // brought it in.
  session::toggle_selection(s, "b");
  EXPECT_EQ(s.selection, std::vector<std::string>{"a"});

  session::select_all(s);
  EXPECT_EQ(s.selection, ids_of(s));
}

TEST(SessionTest, SelectionIsOneGroup) {
  session::Session s = five_shapes();
  struct Row {
    const char* name;
    std::vector<std::string> selection;
    bool one_group;
  };
  // The rows ask for at least two shapes that share a group. The whole group need not be selected,
  // and one grouped shape is not enough.
  const Row rows[] = {
      {"Nothing", {}, false},
      {"OneGroupedShape", {"b"}, false},
      {"TwoOfAGroupOfThree", {"b", "c"}, true},
      {"GroupAndUngrouped", {"b", "a"}, false},
      {"UngroupedFirst", {"a", "b"}, false},
  };
  for (const Row& row : rows) {
    s.selection = row.selection;
    EXPECT_EQ(session::selection_is_one_group(s), row.one_group) << row.name;
  }
}

// New drawings and texts never land on an image layer while a line layer exists.
TEST(SessionTest, DrawingLayerSkipsImageLayers) {
  session::Session s = session::open(std::nullopt, nullptr);
  // A reference, so the mode changes further down reach the session itself.
  auto& layers = s.design.layers;  // Cut, Score, Fill, Image
  struct Row {
    const char* name;
    std::string current;
    std::string expected;
  };
  // Only the image layer and the unknown id are replaced, both by the first layer; a fill layer is
  // accepted as it is.
  const Row rows[] = {
      {"FillLayer", layers[2].id, layers[2].id},
      {"ImageLayer", layers[3].id, layers[0].id},
      {"NoSuchLayer", "nope", layers[0].id},
  };
  for (const Row& row : rows) {
    s.current_layer_id = row.current;
    EXPECT_EQ(session::drawing_layer_id(s), row.expected) << row.name;
  }
  // Without any line layer the current id stands, image layer or not.
  for (auto& layer : layers) {
    if (layer.mode == design::LayerMode::line) layer.mode = design::LayerMode::fill;
  }
  s.current_layer_id = layers[3].id;
  EXPECT_EQ(session::drawing_layer_id(s), layers[3].id);
  s.current_layer_id = "nope";
  EXPECT_EQ(session::drawing_layer_id(s), "nope");
}

TEST(SessionActionsTest, DuplicateMapsGroupsAndSelectsTheCopies) {
  session::Session s = five_shapes();
  // The selection order differs from the design order, and the copies must follow the selection:
  // b, c, then a. The id "gone" has no shape and is skipped, so 5 shapes become 8.
  s.selection = {"b", "c", "a", "gone"};
  actions::duplicate_selected(s);
  ASSERT_EQ(s.design.shapes.size(), 8u);
  EXPECT_EQ(s.undo.size(), 1u);
  const std::vector<DesignShape> copies(s.design.shapes.begin() + 5, s.design.shapes.end());
  EXPECT_EQ(s.selection, (std::vector<std::string>{copies[0].id, copies[1].id, copies[2].id}));
  // Copies are shifted by (5, -5): b stood at (20, 0), so its copy stands at (25, -5).
  EXPECT_EQ(copies[0].placement.x, 25);
  EXPECT_EQ(copies[0].placement.y, -5);
  ASSERT_TRUE(copies[0].group_id);
  // The copies of b and c share a new group. Had they kept "G", selecting one would also select
  // the originals.
  EXPECT_NE(*copies[0].group_id, "G");
  EXPECT_EQ(copies[0].group_id, copies[1].group_id);
  EXPECT_FALSE(copies[2].group_id);
  EXPECT_EQ(copies[2].content, s.design.shapes[0].content);

  s.selection = {"gone"};
  actions::duplicate_selected(s);
  EXPECT_EQ(s.undo.size(), 1u);  // nothing to copy: no change
}

TEST(SessionActionsTest, DeleteGroupUngroupClear) {
  session::Session s = five_shapes();
  actions::delete_selected(s);
  EXPECT_TRUE(s.undo.empty());  // empty selection: nothing at all

  s.selection = {"a"};
  actions::group_selected(s);
  EXPECT_TRUE(s.undo.empty());  // one shape is no group

  s.selection = {"a", "b"};
  // Shape b leaves its old group for the new one, while c keeps "G".
  actions::group_selected(s);
  ASSERT_TRUE(s.design.shapes[0].group_id);
  EXPECT_EQ(s.design.shapes[0].group_id, s.design.shapes[1].group_id);
  EXPECT_EQ(s.design.shapes[2].group_id, "G");

  actions::ungroup_selected(s);
  EXPECT_FALSE(s.design.shapes[0].group_id);
  EXPECT_FALSE(s.design.shapes[1].group_id);

  // The selection is set by hand, without its group, so deleting c leaves d in place: actions take
  // the ids exactly as listed.
  s.selection = {"c", "e"};
  actions::delete_selected(s);
  EXPECT_EQ(ids_of(s), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_TRUE(s.selection.empty());
  // Noted so that the end of the test can show that clearing everything took one step.
  const std::size_t steps = s.undo.size();

  s.selection = {"a"};
  // Clearing ignores the selection: only a is selected, but all shapes go and the layers stay.
  actions::clear_all(s);
  EXPECT_TRUE(s.design.shapes.empty());
  EXPECT_EQ(s.design.layers.size(), 4u);
  EXPECT_TRUE(s.selection.empty());
  session::undo(s);
  EXPECT_EQ(ids_of(s), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(s.undo.size(), steps);
}

}  // namespace
