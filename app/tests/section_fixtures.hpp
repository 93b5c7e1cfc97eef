#pragma once

// The side panel's sections and their sheets over the real engine (or the
// fake one): a data folder the test writes, and the state opened on it.
#include <gtest/gtest.h>

#include <QImage>
#include <QLayout>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/engine.hpp"
#include "app/base/json.hpp"
#include "app/state/app_scope.hpp"
#include "app/state/app_state.hpp"
#include "app/widgets/sheet.hpp"
#include "testing.hpp"
#include "widget_testing.hpp"
#include "app/startup.hpp"

namespace app_testing {

// A design-file shape: an upright closed w × h mm rectangle at (x, y), its
// outline in `colours` (one path per colour; one black path when empty).
inline Json rectangleShape(const std::string& id, double x, double y, double w, double h,
                           const std::vector<std::string>& colours = {}, const std::string& layer = "L") {
  Json paths = Json::array();
  for (std::size_t i = 0; i < std::max<std::size_t>(1, colours.size()); ++i) {
    const double inset = double(i) * 0.1 * std::min(w, h) / double(colours.size() + 1);
    Json path = {{"points", {{inset, inset}, {w - inset, inset}, {w - inset, h - inset}, {inset, h - inset}}},
                 {"closed", true}};
    if (!colours.empty()) path["color"] = colours[i];
    paths.push_back(path);
  }
  return Json{{"id", id},
              {"name", id},
              {"layerID", layer},
              {"localSize", {w, h}},
              {"placement", {{"x", x}, {"y", y}, {"width", w}, {"height", h}}},
              {"content", {{"vector", {{"_0", paths}}}}}};
}

// A design-file picture shape of a 4 × 4 pixel grey PNG, w × h mm at (x, y).
inline Json pictureShape(const std::string& id, double x, double y, double w, double h) {
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(QColor(128, 128, 128));
  return Json{{"id", id},
              {"name", id},
              {"layerID", "I"},
              {"localSize", {w, h}},
              {"placement", {{"x", x}, {"y", y}, {"width", w}, {"height", h}}},
              {"content",
               {{"image", {{"_0", {{"data", pngBase64(picture)}, {"pixelWidth", 4}, {"pixelHeight", 4}}}}}}}};
}

// A 400 × 300 mm design with a line layer "L" (Cut), a fill layer "F"
// (Engrave), an image layer "I" (Photo) and the given shapes.
inline Json designWith(const std::vector<Json>& shapes) {
  return Json{{"bedWidth", 400},
              {"bedHeight", 300},
              {"maxPower", 1000},
              {"layers",
               {{{"id", "L"}, {"name", "Cut"}, {"colorHex", "#E5383B"}, {"mode", "line"}, {"speed", 300},
                 {"power", 100}, {"passes", 1}, {"visible", true}, {"output", true}},
                {{"id", "F"}, {"name", "Engrave"}, {"colorHex", "#1E90FF"}, {"mode", "fill"}, {"speed", 2500.5},
                 {"power", 40.8}, {"passes", 1}, {"visible", true}, {"output", true}},
                {{"id", "I"}, {"name", "Photo"}, {"colorHex", "#34C759"}, {"mode", "image"}, {"speed", 3000},
                 {"power", 60}, {"passes", 1}, {"visible", true}, {"output", true}}}},
              {"shapes", shapes}};
}

// Sizes a section as a panel column `width` wide does: as tall as its
// wrapped lines need.
inline void fitWidth(QWidget& section, int width) {
  QLayout* column = section.layout();
  section.resize(width, column->hasHeightForWidth() ? column->totalHeightForWidth(width) : section.sizeHint().height());
  settle([] { return false; }, 5);
}

// The app state over a data folder the test fills, on the real engine unless
// a test names the fake one. Sheets and sections that find the state through
// an AppScope want `openScoped`.
class SectionTest : public testing::Test {
 protected:
  SectionTest() = default;
  SectionTest(const char* library, int width, int height) : window_(width, height), engine_(Engine::open({library})) {}

  // current.morv holds `design` when the state opens.
  void open(const Json& design) {
    // The engine writes its design off this thread: an earlier state's last
    // save must land before the file is written here, not over it. Opening
    // no file waits for it.
    engine_.call("open", Json::object());
    std::filesystem::create_directories(home_);
    put(home_ / "current.morv", design.dump());
    state_ = startup::loadState(platform_, engine_);
  }
  void openScoped(const Json& design) {
    open(design);
    scope_ = std::make_unique<AppScope>(*state_, window_.window);
  }
  // The state on what the test has put in the data folder, if anything.
  void openScoped() {
    state_ = startup::loadState(platform_, engine_);
    scope_ = std::make_unique<AppScope>(*state_, window_.window);
  }
  // Sheets left open close, and what they and the sections posted runs
  // while the state is still there.
  void TearDown() override {
    for (auto* sheet : window_.window.findChildren<sheets::Sheet*>()) sheet->close();
    settle();
    scope_.reset();
    state_.reset();
  }

  // A few turns of the event loop: the sections' coalesced refresh has run.
  void refreshed() { settle([] { return false; }, 5); }
  const Json& view() const { return state_->view(); }
  // The shape entry of the view with that id, or null.
  const Json& shape(const std::string& id) const {
    static const Json none;
    for (const Json& entry : view()["shapes"])
      if (entry["id"] == id) return entry;
    return none;
  }
  // A command as the canvas sends it: in its turn, after the work on the
  // design under way (a picture's preview), which would refuse it.
  std::string runAfterWork(std::string_view command, const Json& arguments) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !state_->working(); }, 10000)) << "still working before " << command;
    return state_->run(command, arguments);
  }
  void select(const std::vector<std::string>& ids) { ASSERT_EQ(runAfterWork("selectIds", Json{{"ids", ids}}), ""); }

  TestWindow window_;
  Folder folder_;
  std::filesystem::path home_ = folder_.path / "home";
  FakePlatform platform_{home_};
  Engine engine_ = Engine::open({MORV_ENGINE_LIBRARY});
  std::unique_ptr<AppState> state_;
  std::unique_ptr<AppScope> scope_;
};

}  // namespace app_testing
