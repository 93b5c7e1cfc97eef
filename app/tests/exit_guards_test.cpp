// Quitting asks every guard in turn, each answering when it is ready.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <functional>
#include <vector>

#include "app/shell.hpp"
#include "app/state/exit_guards.hpp"

namespace {

TEST(ExitGuardsTest, GuardsAreAskedInTurnAndAnyOneCancels) {
  ExitGuards guards;
  QSignalSpy allowed(&guards, &ExitGuards::exitAllowed);
  QSignalSpy cancelled(&guards, &ExitGuards::exitCancelled);
  std::vector<int> asked;
  ExitGuards::Answer pending;
  guards.add([&](ExitGuards::Answer answer) {
    asked.push_back(1);
    answer(true);
  });
  const int second = guards.add([&](ExitGuards::Answer answer) {
    asked.push_back(2);
    pending = answer;  // answers later, as after a dialog
  });

  guards.requestExit();
  EXPECT_EQ(asked, (std::vector<int>{1, 2}));
  EXPECT_TRUE(guards.asking());
  guards.requestExit();  // ignored while the second is deciding
  EXPECT_EQ(asked.size(), 2u);
  pending(false);
  pending(true);  // a second answer counts for nothing
  EXPECT_EQ(cancelled.count(), 1);
  EXPECT_EQ(allowed.count(), 0);

  guards.requestExit();
  pending(true);
  EXPECT_EQ(allowed.count(), 1);

  guards.remove(second);
  guards.requestExit();
  EXPECT_EQ(allowed.count(), 2);
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 1, 2, 1}));
}

TEST(ExitGuardsTest, ClosingTheWindowAsksTheGuards) {
  Shell shell;
  shell.show();
  int asked = 0;
  shell.exitGuards().add([&](ExitGuards::Answer answer) {
    ++asked;
    answer(false);
  });
  EXPECT_FALSE(shell.close());
  EXPECT_TRUE(shell.isVisible());
  EXPECT_EQ(asked, 1);
}

}  // namespace
