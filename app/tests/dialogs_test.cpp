/*
 * Drives the display helpers, the alerts and the once-a-second widget, and compares what they show
 * or answer. An alert test opens one over a TestWindow, finds its parts by object name or button
 * role, then clicks or types into it. The alert hands back a QFuture that is read straight after
 * the input, so the answer has to be there as soon as the event is handled.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>
#include <vector>

#include "app/tests/widget_testing.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/overlay.hpp"
#include "fixtures.hpp"

namespace {

using app_testing::alertButton;
using app_testing::settle;
using app_testing::TestWindow;

TEST(DisplayTest, ClockText) {
  struct Row {
    double seconds;
    const char* text;
  };
  // Seconds are rounded before they are split: 59.5 becomes 60 and shows as 1:00, not 0:60, and
  // 3599.5 becomes 3600, where the hours appear. Hours aren't folded into days, so 90061 s, 25 ×
  // 3600 + 61, is 25:01:01. The rows below zero show 0:00.
  const Row rows[] = {{0, "0:00"},        {59.4, "0:59"},    {59.5, "1:00"},      {754, "12:34"},
                      {3599.4, "59:59"},  {3599.5, "1:00:00"}, {3725, "1:02:05"}, {-5, "0:00"},
                      {90061, "25:01:01"}, {-0.5, "0:00"}};
  for (const Row& row : rows) EXPECT_EQ(widgets::clock(row.seconds).toStdString(), row.text) << row.seconds;
}

TEST(DisplayTest, TenthOfAMillimetre) {
  struct Row {
    double millimetres;
    const char* text;
  };
  // 12.25 and -1.25 are exact in binary, so they are true ties and pin rounding away from zero:
  // 12.3 and -1.3. A whole result drops its decimal, and -0.04 rounds to 0 without keeping a minus
  // sign.
  const Row rows[] = {{12.25, "12.3"}, {12.24, "12.2"}, {300, "300"}, {0.04, "0"}, {-0.04, "0"}, {-1.25, "-1.3"}};
  for (const Row& row : rows) EXPECT_EQ(widgets::mm1(row.millimetres).toStdString(), row.text) << row.millimetres;
}

TEST(DialogTest, ConfirmAnswersTrueOnlyForTheAction) {
  struct Row {
    const char* press;  // a button's role, or none for a click outside
    bool answer;
  };
  for (const Row& row : {Row{"confirm", true}, Row{"cancel", false}, Row{nullptr, false}}) {
    TestWindow host;
    QFuture<bool> answer = widgets::confirm(&host.window, "Start the job?", "The laser will fire.", "Start");
    EXPECT_FALSE(answer.isFinished());
    auto* overlay = host.window.findChild<widgets::Overlay*>();
    ASSERT_NE(overlay, nullptr);
    // The overlay covers the whole window, so the click at its corner (5, 5) below stands for one
    // outside the alert.
    EXPECT_EQ(overlay->geometry(), host.window.rect());
    EXPECT_EQ(host.window.findChild<QLabel*>("alertTitle")->text(), "Start the job?");
    if (row.press)
      QTest::mouseClick(alertButton(host.window, row.press), Qt::LeftButton);
    else
      QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(answer.isFinished()) << (row.press ? row.press : "outside");
    EXPECT_EQ(answer.result(), row.answer) << (row.press ? row.press : "outside");
    EXPECT_TRUE(settle([&] { return host.window.findChild<widgets::Overlay*>() == nullptr; }));
  }
}

TEST(DialogTest, ConfirmHasCancelFirstAndTheActionAsDefault) {
  TestWindow host;
  QFuture<bool> answer = widgets::confirm(&host.window, "Delete?", "", "Delete");
  auto* cancel = alertButton(host.window, "cancel");
  auto* action = alertButton(host.window, "confirm");
  ASSERT_TRUE(cancel && action);
  EXPECT_LT(cancel->x(), action->x());
  // Return goes to the overlay, with neither button clicked, and has to answer as the action does:
  // true.
  QTest::keyClick(host.window.findChild<widgets::Overlay*>(), Qt::Key_Return);
  ASSERT_TRUE(answer.isFinished());
  EXPECT_TRUE(answer.result());
}

// Side-by-side buttons each hold their whole label: the alert widens for a
// long action, up to the window's width, and stays 300 wide for short ones.
TEST(DialogTest, AlertWidensUntilEachButtonHoldsItsLabel) {
  struct Row {
    const char* what;
    int windowWidth;
    const char* action;
    int alertWidth;  // 0: wider than 300, each label whole
  };
  const Row rows[] = {
      {"short labels", 900, "Start", 300},
      {"a long action", 900, "Burn the check marks", 0},
      {"a very long action in a narrow window", 360, "Burn the check marks and then look again at both", 360},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestWindow host(row.windowWidth, 600);
    QFuture<bool> answer = widgets::confirm(&host.window, "Burn two check marks?", "The laser burns two small dots.",
                                            row.action, widgets::ConfirmLook::cautious);
    auto* panel = host.window.findChild<QWidget*>("alert");
    ASSERT_NE(panel, nullptr);
    EXPECT_LE(panel->width(), row.windowWidth);
    EXPECT_GE(panel->x(), 0);
    if (row.alertWidth) {
      EXPECT_EQ(panel->width(), row.alertWidth);
    } else {
      EXPECT_GT(panel->width(), 300);
      for (const char* role : {"cancel", "confirm"}) {
        QWidget* button = alertButton(host.window, role);
        // The font is built here rather than read from the button, so its size and weight must
        // stay those the buttons draw with, or the measured width means nothing.
        const double label = QFontMetricsF(widgets::kitFont(17, QFont::DemiBold)).horizontalAdvance(button->accessibleName());
        EXPECT_GE(button->width(), label) << role;
        // Both positions are relative to their parents, so the comparison needs the button and the
        // message to share one.
        EXPECT_GE(button->y(), host.window.findChild<QLabel*>("alertMessage")->geometry().bottom());
      }
      EXPECT_EQ(alertButton(host.window, "cancel")->width() + alertButton(host.window, "confirm")->width(),
                panel->width());
    }
    QTest::keyClick(host.window.findChild<widgets::Overlay*>(), Qt::Key_Escape);
    ASSERT_TRUE(answer.isFinished());
  }
}

TEST(DialogTest, AlertKeepsTheKeyboardFromTheWindowBehind) {
  TestWindow host;
  auto* behind = new QLineEdit(&host.window);
  behind->show();
  behind->setFocus();
  QFuture<bool> answer = widgets::confirm(&host.window, "Delete?", "", "Delete");
  EXPECT_FALSE(behind->hasFocus());
  // Six presses are more than the alert's two buttons, so the focus must wrap round inside it. The
  // focused widget is asked for again each time because Tab moves it.
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), behind);
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(answer.isFinished());
  EXPECT_FALSE(answer.result());
}

TEST(DialogTest, ProblemWithoutAMessageOrAskerShowsNothing) {
  TestWindow host;
  // Without a message the future comes back finished already, so a caller waiting on it goes
  // straight on.
  EXPECT_TRUE(widgets::showProblem(&host.window, std::nullopt).isFinished());
  EXPECT_EQ(host.window.findChild<widgets::Overlay*>(), nullptr);

  auto* asker = new QWidget(&host.window);
  asker->hide();  // its screen has been closed
  EXPECT_TRUE(widgets::showProblem(asker, QString("Not connected")).isFinished());
  // QPointer turns null when its widget is deleted, so showProblem gets a null asker here, not a
  // dangling one.
  QPointer<QWidget> gone = new QWidget(&host.window);
  delete gone.data();
  EXPECT_TRUE(widgets::showProblem(gone, QString("Not connected")).isFinished());
  EXPECT_EQ(host.window.findChild<widgets::Overlay*>(), nullptr);
}

TEST(DialogTest, ProblemShowsTheSentenceUntilOk) {
  // A click outside counts the same as OK: there is no choice to report, so the future just
  // finishes.
  for (bool outside : {false, true}) {
    TestWindow host;
    QFuture<void> shown = widgets::showProblem(&host.window, QString("The laser is not connected."));
    EXPECT_FALSE(shown.isFinished());
    EXPECT_EQ(host.window.findChild<QLabel*>("alertTitle")->text(), "Can't do that");
    EXPECT_EQ(host.window.findChild<QLabel*>("alertMessage")->text(), "The laser is not connected.");
    if (outside)
      QTest::mouseClick(host.window.findChild<widgets::Overlay*>(), Qt::LeftButton, {}, QPoint(5, 5));
    else
      QTest::mouseClick(alertButton(host.window, "ok"), Qt::LeftButton);
    EXPECT_TRUE(shown.isFinished());
  }
}

TEST(DialogTest, EverySecondTicksOnlyWhileShown) {
  TestWindow host;
  int builds = 0;
  auto* ticker = new widgets::EverySecond([&](widgets::EverySecond&, const QDateTime&) { ++builds; }, &host.window);
  EXPECT_FALSE(ticker->ticking());
  // Showing builds at once, so the count is 1 before a second has passed.
  ticker->show();
  EXPECT_TRUE(ticker->ticking());
  EXPECT_EQ(builds, 1);
  ticker->hide();
  EXPECT_FALSE(ticker->ticking());
  int replaced = 0;
  // Set while hidden, the new builder is called at the next show; builds staying at 1 proves the
  // old one isn't called again.
  ticker->setBuilder([&](widgets::EverySecond&, const QDateTime&) { ++replaced; });
  ticker->show();
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(builds, 1);
}

}  // namespace
