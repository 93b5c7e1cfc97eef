// The rows' drop-down: its menu lists the entries with the shown one
// checked, a choice reports its value, and without an action it is inert.
#include "app/widgets/dropdown.hpp"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "widget_testing.hpp"

namespace {

using app_testing::settle;

const widgets::Dropdown::Entries kinds{{"roller", "Roller"}, {"chuck", "Chuck"}};

TEST(DropdownTest, TheMenuListsTheEntriesAndAChoiceReportsItsValue) {
  app_testing::TestWindow host;
  std::vector<QString> chosen;
  auto* row = new widgets::DropdownRow(
      "Type", kinds, QString("roller"), [&](const QString& value) { chosen.push_back(value); }, &host.window);
  row->setGeometry(0, 0, 400, 44);
  row->show();
  EXPECT_EQ(row->dropdown()->shownLabel(), "Roller");
  QMenu* menu = row->dropdown()->open();
  ASSERT_NE(menu, nullptr);
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "Roller");
  EXPECT_TRUE(actions[0]->isChecked());
  EXPECT_FALSE(actions[1]->isChecked());
  actions[0]->trigger();  // the one shown: nothing to report
  actions[1]->trigger();
  menu->close();
  settle();
  EXPECT_EQ(chosen, std::vector<QString>{"chuck"});
  row->dropdown()->choose("nothing of the sort");
  EXPECT_EQ(chosen.size(), 1u);

  // A tap on the row's label opens the menu too.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 22));
  EXPECT_TRUE(settle([&] { return host.window.findChild<QMenu*>("dropdownMenu") != nullptr; }));
  for (auto* open : host.window.findChildren<QMenu*>("dropdownMenu")) open->close();
  settle();
}

TEST(DropdownTest, WithoutAnActionItIsDimmedAndInertAndAnUnknownValueShowsNothing) {
  app_testing::TestWindow host;
  auto* row = new widgets::DropdownRow("Laser module", kinds, QString("40"), {}, &host.window);
  row->setGeometry(0, 0, 400, 44);
  row->show();
  EXPECT_EQ(row->dropdown()->shownLabel(), "");
  EXPECT_FALSE(row->dropdown()->hasAction());
  EXPECT_FALSE(row->hasAction());
  EXPECT_DOUBLE_EQ(row->dropdown()->drawnOpacity(), widgets::dimmed);
  QTest::mouseClick(row->dropdown(), Qt::LeftButton);
  settle();
  EXPECT_EQ(host.window.findChild<QMenu*>("dropdownMenu"), nullptr);
}

}  // namespace
