// The colours card over the real engine: one row per colour of a drawing,
// each sending its colour to the layer chosen from its menu.
#include "app/design/panel/colours_section.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <cstdio>
#include <initializer_list>

#include "app/widgets/choice_list.hpp"
#include "app/widgets/kit.hpp"

#include "fixtures.hpp"
#include "section_fixtures.hpp"

namespace {

using app_testing::rectangleShape;
using app_testing::settle;

class ColoursSectionTest : public app_testing::SectionTest {
 protected:
  // D: one red path and three black ones; S: two black paths.
  void SetUp() override {
    open(app_testing::designWith({rectangleShape("D", 10, 10, 40, 40, {"#FF0000", "#000000", "#000000", "#000000"}),
                                  rectangleShape("S", 100, 10, 40, 40, {"#000000", "#000000"}),
                                  app_testing::pictureShape("P", 200, 10, 40, 40)}));
    // The panel shows the card for the one selected drawing.
    select({"D"});
  }
  ColoursSection& section() {
    if (!section_) {
      section_ = std::make_unique<ColoursSection>(*state_, shape("D"), &window_.window);
      section_->setGeometry(0, 0, 380, 300);
      section_->show();
    }
    return *section_;
  }
  // The colour entry of D with that hex text.
  Json colour(const char* hex) {
    for (const Json& entry : shape("D")["colours"])
      if (entry["hex"] == hex) return entry;
    return nullptr;
  }
  static QString name(const Json& entry) { return QString::fromStdString(entry["name"].get<std::string>()); }

  std::unique_ptr<ColoursSection> section_;
};

TEST_F(ColoursSectionTest, OnlyDrawingsOfSeveralColoursHaveColours) {
  EXPECT_EQ(shape("D")["colours"].size(), 2u);
  EXPECT_FALSE(shape("S").contains("colours") && !shape("S")["colours"].is_null());
  EXPECT_FALSE(shape("P").contains("colours") && !shape("P")["colours"].is_null());
}

TEST_F(ColoursSectionTest, EachColourShowsItsPathsAndLayer) {
  const std::vector<ColourRow*> rows = section().rows();
  ASSERT_EQ(rows.size(), 2u);
  const Json& colours = shape("D")["colours"];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const Json& entry = colours[i];
    const ColourRow::Shown& shown = rows[i]->shown();
    const int paths = entry["hex"] == "#FF0000" ? 1 : 3;
    EXPECT_EQ(entry["paths"], paths);
    EXPECT_EQ(shown.title, name(entry) + (paths == 1 ? " · 1 path" : " · 3 paths"));
    EXPECT_EQ(shown.detail, "Line · 300 mm/min · 100 %");
    EXPECT_EQ(shown.layer, "Cut");
    EXPECT_EQ(rows[i]->toolTip(), "Layer for " + name(entry));
  }
}

TEST_F(ColoursSectionTest, ChoosingALayerSendsTheColourThere) {
  ColourRow* red = nullptr;
  for (ColourRow* row : section().rows())
    if (row->shown().hex == "#FF0000") red = row;
  ASSERT_NE(red, nullptr);
  auto* menu = qobject_cast<QMenu*>(red->openMenu());
  ASSERT_NE(menu, nullptr) << "three layers fit a menu";
  QStringList entries;
  for (QAction* entry : menu->actions()) entries << entry->text() + (entry->isChecked() ? " ✓" : "");
  EXPECT_EQ(entries, (QStringList{"Cut ✓", "Engrave", "Photo"}));
  menu->actions()[1]->trigger();
  menu->close();
  EXPECT_EQ(colour("#FF0000")["layer"], "F");
  EXPECT_EQ(colour("#000000")["layer"], "L");
  refreshed();
  // The speed through fmt, the power without its fraction.
  EXPECT_EQ(red->shown().detail, "Fill · 2500.5 mm/min · 40 %");
  EXPECT_EQ(red->shown().layer, "Engrave");
  auto* again = qobject_cast<QMenu*>(red->openMenu());
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->actions()[1]->isChecked());
  EXPECT_FALSE(again->actions()[0]->isChecked());
  again->close();
}

// The colour's name and count stay whole; a long layer name gives way,
// cut in its middle, and the tooltip names it whole.
TEST_F(ColoursSectionTest, ALongLayerNameGivesWayToTheCount) {
  const QString longName = "Engraving pass for the walnut lid, second try";
  const Json layer = {{"id", "X"}, {"name", longName.toStdString()}, {"mode", "line"}, {"speed", 3000}, {"power", 50}};
  const Json entry = {{"hex", "#E53935"}, {"name", "#E53935"}, {"paths", 12500}, {"layer", "X"}};
  ColourRow row(*state_, &window_.window);
  row.setEntryOnLayer(entry, &layer);
  row.show();
  row.resize(348, ColourRow::heightFor(true));
  EXPECT_EQ(row.shown().title, "#E53935 · 12500 paths");
  const QString drawn = row.drawnLayer();
  EXPECT_TRUE(drawn.startsWith("E") && drawn.endsWith("y") && drawn.contains("…")) << drawn.toStdString();
  const QFontMetricsF metrics(widgets::kitFont(17));
  EXPECT_LE(metrics.horizontalAdvance(row.shown().title) + metrics.horizontalAdvance(drawn), 348 - 16 - 22 - 12 - 16 - 6 - 14 - 8 + 0.5)
      << "both fit beside the swatch and the chevron";
  EXPECT_EQ(row.toolTip(), "Layer for #E53935: " + longName);

  row.resize(900, ColourRow::heightFor(true));
  EXPECT_EQ(row.drawnLayer(), longName);
  EXPECT_EQ(row.toolTip(), "Layer for #E53935");
}

TEST_F(ColoursSectionTest, AColourOnALayerThatIsGoneShowsNoLayer) {
  ColourRow row(*state_);
  row.setEntry(Json{{"hex", "#FFFFFF"}, {"name", "White"}, {"paths", 1}, {"layer", "gone"}}, view()["layers"]);
  EXPECT_EQ(row.shown().title, "White · 1 path");
  EXPECT_EQ(row.shown().detail, "");
  EXPECT_EQ(row.shown().layer, "");
  row.setEntry(Json{{"hex", "#FFFFFF"}, {"name", "White"}, {"paths", 0}, {"layer", "I"}}, view()["layers"]);
  EXPECT_EQ(row.shown().title, "White · 0 paths");
  EXPECT_EQ(row.shown().detail, "Image · 3000 mm/min · 60 %");
}

TEST_F(ColoursSectionTest, Gallery) {
  app_testing::fitWidth(section(), 380);
  refreshed();
  app_testing::saveShot(section(), "colours-section");
}

// A drawing of 200 colours, each of its rows a colour.
class ManyColoursTest : public app_testing::SectionTest {
 protected:
  void SetUp() override {
    std::vector<std::string> hexes;
    for (int i = 0; i < 200; ++i) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%06X", 0x010203 * (i + 1));
      hexes.emplace_back(hex);
    }
    open(app_testing::designWith({rectangleShape("M", 10, 10, 200, 200, hexes)}));
    select({"M"});
  }
};

// The rows far down the card are made only once they come into view, and a
// row made after its colour moved to another layer shows that layer.
TEST_F(ManyColoursTest, ARowMadeLateShowsTheNewestView) {
  ColoursSection section(*state_, shape("M"), &window_.window);
  section.setGeometry(0, 0, 380, 600);
  section.show();
  refreshed();
  auto* card = section.findChild<widgets::GroupCard*>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->rowCount(), 200);
  EXPECT_GT(card->laterCount(), 0);
  const std::string far = shape("M")["colours"][170]["hex"];
  ASSERT_EQ(state_->run("colourLayer", Json{{"colour", far}, {"layer", "F"}}), "");
  refreshed();
  const std::vector<ColourRow*> rows = section.rows();
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(card->laterCount(), 0);
  EXPECT_EQ(rows[170]->shown().hex, QString::fromStdString(far));
  EXPECT_EQ(rows[170]->shown().layer, "Engrave");
  EXPECT_EQ(rows[170]->shown().detail, "Fill · 2500.5 mm/min · 40 %");
  EXPECT_EQ(rows[169]->shown().layer, "Cut");
  EXPECT_EQ(rows[0]->shown().layer, "Cut");
}

// A drawing of two colours on a design of 4,096 layers: the layer choice is
// a list that fits the screen, its last entry reached by scrolling and a
// click, and by the keyboard alone.
class ManyLayersTest : public app_testing::SectionTest {
 protected:
  static constexpr int layerCount = 4096;
  void SetUp() override {
    Json design = app_testing::designWith({rectangleShape("D", 10, 10, 40, 40, {"#FF0000", "#000000"})});
    for (int i = 3; i < layerCount; ++i) {
      design["layers"].push_back({{"id", "N" + std::to_string(i)}, {"name", "Layer " + std::to_string(i + 1)},
                                  {"colorHex", "#808080"}, {"mode", "line"}, {"speed", 300}, {"power", 50},
                                  {"passes", 1}, {"visible", true}, {"output", true}});
    }
    open(design);
    select({"D"});
    section_ = std::make_unique<ColoursSection>(*state_, shape("D"), &window_.window);
    section_->setGeometry(0, 0, 380, 300);
    section_->show();
    refreshed();
  }
  ColourRow* red() {
    for (ColourRow* row : section_->rows())
      if (row->shown().hex == "#FF0000") return row;
    return nullptr;
  }
  std::string redLayer() {
    for (const Json& entry : shape("D")["colours"])
      if (entry["hex"] == "#FF0000") return entry["layer"];
    return {};
  }
  widgets::ChoiceList* openList() {
    ColourRow* row = red();
    if (!row) return nullptr;
    auto* list = qobject_cast<widgets::ChoiceList*>(row->openMenu());
    settle();
    return list;
  }
  // The red colour's layer once these keys are pressed in its list.
  std::string layerAfterKeys(std::initializer_list<Qt::Key> keys) {
    widgets::ChoiceList* list = openList();
    if (!list) return "no list";
    for (const Qt::Key key : keys) QTest::keyClick(list->list(), key);
    settle();
    refreshed();
    return redLayer();
  }
  std::unique_ptr<ColoursSection> section_;
};

TEST_F(ManyLayersTest, TheLayerChoiceFitsTheScreenAndItsLastEntryIsReached) {
  const std::string last = "N" + std::to_string(layerCount - 1);
  QPointer<widgets::ChoiceList> list = openList();
  ASSERT_NE(list, nullptr) << "4,096 layers are too many for a menu";
  const QRect screen = red()->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(list->frameGeometry())) << "the list lies within the screen";
  QListWidget* view = list->list();
  ASSERT_EQ(view->count(), layerCount);
  EXPECT_EQ(view->currentRow(), 0) << "the colour's own layer is current";
  app_testing::saveShot(*list, "colour-layer-choice-4096");

  // The wheel scrolls the list down to its end; a click picks the last row.
  for (int turn = 0; turn < 2000 && view->verticalScrollBar()->value() < view->verticalScrollBar()->maximum(); ++turn) {
    QWheelEvent wheel(QPointF(20, 20), view->viewport()->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, -120 * 40),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
  }
  ASSERT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
  const QRect lastRow = view->visualItemRect(view->item(layerCount - 1));
  ASSERT_TRUE(view->viewport()->rect().contains(lastRow.center())) << "the last row shows";
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, lastRow.center());
  settle();
  EXPECT_TRUE(list.isNull()) << "a choice closes the list";
  EXPECT_EQ(redLayer(), last);
  refreshed();

  // The keyboard alone: Home, then Return, and End, then Return; Esc
  // closes it with nothing chosen.
  list = openList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->list()->currentRow(), layerCount - 1) << "the list opens on the chosen layer";
  list->close();
  settle();
  EXPECT_EQ(layerAfterKeys({Qt::Key_Home, Qt::Key_Return}), "L");
  EXPECT_EQ(layerAfterKeys({Qt::Key_End, Qt::Key_Return}), last);
  EXPECT_EQ(layerAfterKeys({Qt::Key_Up, Qt::Key_Escape}), last);
  EXPECT_EQ(section_->findChild<widgets::ChoiceList*>(), nullptr) << "Esc closed the list";
}

}  // namespace
