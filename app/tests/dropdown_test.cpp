// The rows' drop-down: its menu lists the entries with the shown one
// checked, a choice reports its value, and without an action it is inert.
#include "app/widgets/dropdown.hpp"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "app/widgets/choice_list.hpp"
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
  auto* menu = qobject_cast<QMenu*>(row->dropdown()->open());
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

// More entries than a menu can show open as a list that fits the screen
// and scrolls; the keyboard reaches the last one.
TEST(DropdownTest, ThousandsOfEntriesOpenAsAScrollingListWithinTheScreen) {
  app_testing::TestWindow host;
  widgets::Dropdown::Entries entries;
  for (int i = 0; i < 4096; ++i) entries.emplace_back(QString("L%1").arg(i), QString("Layer %1").arg(i + 1));
  std::vector<QString> chosen;
  auto* row = new widgets::DropdownRow(
      "Layer", entries, QString("L5"), [&](const QString& value) { chosen.push_back(value); }, &host.window);
  row->setGeometry(0, 0, 400, 44);
  row->show();
  QPointer<widgets::ChoiceList> list = qobject_cast<widgets::ChoiceList*>(row->dropdown()->open());
  ASSERT_NE(list, nullptr);
  settle();
  EXPECT_TRUE(row->screen()->availableGeometry().contains(list->frameGeometry()));
  EXPECT_EQ(list->list()->currentRow(), 5) << "the shown entry is current";
  QTest::keyClick(list->list(), Qt::Key_End);
  QTest::keyClick(list->list(), Qt::Key_Return);
  settle();
  EXPECT_TRUE(list.isNull());
  EXPECT_EQ(chosen, std::vector<QString>{"L4095"});
}

}  // namespace
