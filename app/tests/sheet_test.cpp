/*
 * Checks modal sheets and alerts by showing them in a real window and driving them with mouse and
 * keys. A test fills in the options, calls showSheet, finds the sheet again by name and presses a
 * button, a key or the area around it. The returned future tells when the sheet has closed, while
 * the sheet widget itself may go a little later, so the two are checked apart. An action runs a
 * turn of the event loop after the press, so the loop has to run before its result can be checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <optional>

#include "app/tests/widget_testing.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/overlay.hpp"
#include "app/widgets/sheet.hpp"

namespace {

using app_testing::settle;
using app_testing::TestWindow;

// Null once a closed sheet is gone, so it also serves as the sign that the next one may be opened.
sheets::Sheet* openSheet(QWidget& window) { return window.findChild<sheets::Sheet*>("sheet"); }

// Fills the options from the parameters. Without an action title the sheet has no action button,
// and without onAction the press just closes it.
sheets::SheetOptions sheetWith(std::function<QWidget*(sheets::Sheet&)> body, QString title,
                               std::optional<QString> action = std::nullopt, QString cancel = "Cancel",
                               std::function<bool()> onAction = nullptr) {
  sheets::SheetOptions options;
  options.body = std::move(body);
  options.title = std::move(title);
  options.action = std::move(action);
  options.cancel = std::move(cancel);
  options.onAction = std::move(onAction);
  return options;
}

// A body of known height makes the sheet's height a plain sum: 52 for the header, the body, and 20
// more.
QWidget* fixedBody(int height) {
  auto* body = new QWidget;
  body->setFixedHeight(height);
  return body;
}

TEST(SheetTest, ActionSeesTheNumberTypedButNotCommitted) {
  TestWindow host;
  double held = 5;
  std::optional<double> acted;
  sheets::SheetOptions options;
  options.title = "Array";
  options.action = "Make";
  options.body = [&](sheets::Sheet&) {
    return new widgets::NumberField("Columns", held, "", 1.0, [&](double v) { held = v; });
  };
  options.onAction = [&] {
    acted = held;
    return true;
  };
  QFuture<void> closed = sheets::showSheet(&host.window, options);
  sheets::Sheet* sheet = openSheet(host.window);
  ASSERT_NE(sheet, nullptr);
  QLineEdit* text = sheet->findChild<QLineEdit*>("numberText");
  text->setFocus();
  text->selectAll();
  QTest::keyClicks(text, "12");
  // The click has to bring the typed 12 into held before the action reads it, and waiting a turn
  // gives the field that time. An action run inside the click could still see 5.
  QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
  EXPECT_FALSE(acted) << "the action waits a turn of the event loop";
  EXPECT_TRUE(settle([&] { return closed.isFinished(); }));
  EXPECT_EQ(acted, 12.0);
  EXPECT_TRUE(settle([&] { return openSheet(host.window) == nullptr; }));
}

TEST(SheetTest, BarrierAndCancelCloseWithoutTheAction) {
  for (bool barrier : {true, false}) {
    TestWindow host;
    bool acted = false;
    sheets::SheetOptions options =
        sheetWith([](sheets::Sheet&) { return fixedBody(100); }, "Offset outline", "Make", "Cancel", [&] {
          acted = true;
          return true;
        });
    QFuture<void> closed = sheets::showSheet(&host.window, options);
    // (4, 4) lies in the overlay's corner, outside the sheet in the middle.
    if (barrier)
      QTest::mouseClick(host.window.findChild<widgets::Overlay*>(), Qt::LeftButton, {}, QPoint(4, 4));
    else
      QTest::mouseClick(openSheet(host.window)->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(closed.isFinished());
    EXPECT_FALSE(acted);
    EXPECT_EQ(openSheet(host.window), nullptr);
  }
}

TEST(SheetTest, TitleIsCentredBetweenCancelAndActionOrItsSpace) {
  for (bool withAction : {true, false}) {
    TestWindow host;
    sheets::SheetOptions options;
    options.title = "Trace to outlines";
    if (withAction) options.action = "Add outlines";
    options.cancel = withAction ? "Cancel" : "Done";
    options.width = 640;
    options.body = [](sheets::Sheet&) { return fixedBody(200); };
    sheets::showSheet(&host.window, options);
    sheets::Sheet* sheet = openSheet(host.window);
    // Lays the header out now, as the geometries are read before the event loop has run.
    sheet->header()->layout()->activate();
    const QRect cancel = sheet->cancelButton()->geometry();
    QWidget* right = withAction ? static_cast<QWidget*>(sheet->actionButton()) : sheet->findChild<QWidget*>("sheetSpacer");
    ASSERT_NE(right, nullptr);
    if (!withAction) {
      EXPECT_EQ(right->width(), 72);
    }
    const QRect title = sheet->titleLabel()->geometry();
    // QRect::right() is one short of the true edge, hence + 1. The integer centre is short in the
    // same way: a title starting at 10 and 100 wide has centre 59 but its true middle at 60, so +
    // 0.5 and a tolerance of 1 take up the rounding.
    const double middle = (cancel.right() + 1 + right->geometry().left()) / 2.0;
    EXPECT_NEAR(title.center().x() + 0.5, middle, 1.0) << withAction;
    EXPECT_EQ(sheet->titleLabel()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(sheet->width(), 640);
  }
}

TEST(SheetTest, TallBodyScrollsUnderAFixedHeaderAndShortBodyGivesAShortSheet) {
  TestWindow host(900, 600);
  sheets::showSheet(&host.window, sheetWith([](sheets::Sheet&) { return fixedBody(2000); }, "Lasers", std::nullopt, "Done"));
  sheets::Sheet* tall = openSheet(host.window);
  settle([] { return true; });
  EXPECT_EQ(tall->height(), 510);  // 0.85 of the window
  QScrollBar* bar = tall->scroller()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  const QRect header = tall->header()->geometry();
  bar->setValue(bar->maximum());
  settle([] { return true; });
  EXPECT_EQ(tall->header()->geometry(), header);
  EXPECT_EQ(header.top(), 0);
  // The first sheet has to be gone before the next one opens, or openSheet could find the old one.
  tall->close();
  settle();

  sheets::showSheet(&host.window, sheetWith([](sheets::Sheet&) { return fixedBody(100); }, "Save material", "Save"));
  sheets::Sheet* short_ = openSheet(host.window);
  settle([] { return true; });
  // 172 in all, far below the limit of 510, so the body sets the height. 520 is the width when the
  // options name none.
  EXPECT_EQ(short_->height(), 52 + 100 + 20);
  EXPECT_EQ(short_->width(), 520);
}

// A body that grows keeps the sheet's top, and with it the header's
// buttons, where they opened; the sheet grows down to the bottom margin and
// then its body scrolls. A new window size centres it again.
TEST(SheetTest, AGrowingBodyKeepsTheTopEdgeAndGrowsDownToTheMargin) {
  TestWindow host(900, 600);
  // Follows the body the builder made, so the test can resize it later; it turns null if the body
  // is deleted.
  QPointer<QWidget> body;
  sheets::showSheet(&host.window, sheetWith(
                                      [&](sheets::Sheet&) {
                                        body = fixedBody(100);
                                        return body.data();
                                      },
                                      "Add Text", "Add"));
  QPointer<sheets::Sheet> sheet = openSheet(host.window);
  settle([] { return true; });
  // Opens centred: 52 + 100 + 20 = 172 high, so the top is at (600 − 172) / 2 = 214.
  const int top = sheet->y();
  EXPECT_EQ(top, (600 - (52 + 100 + 20)) / 2);
  const QPoint action = sheet->actionButton()->mapTo(&host.window, QPoint(0, 0));
  body->setFixedHeight(136);
  settle([&] { return sheet->height() == 52 + 136 + 20; });
  EXPECT_EQ(sheet->height(), 52 + 136 + 20);
  // Centred anew, a sheet 208 high would sit at (600 − 208) / 2 = 196; staying at 214 shows that
  // it grew only downwards.
  EXPECT_EQ(sheet->y(), top);
  EXPECT_EQ(sheet->actionButton()->mapTo(&host.window, QPoint(0, 0)), action);
  // Down to where the tallest centred sheet ends (0.85 of 600, centred: 555).
  body->setFixedHeight(2000);
  settle([&] { return sheet->geometry().bottom() + 1 == 555; });
  EXPECT_EQ(sheet->y(), top);
  // The tallest sheet is 510 high, centred from 45 to 555. With its top held at 214, this one gets
  // 555 − 214 = 341, and the body has to scroll within that.
  EXPECT_EQ(sheet->geometry().bottom() + 1, 555);
  EXPECT_GT(sheet->scroller()->verticalScrollBar()->maximum(), 0);
  host.window.resize(900, 700);
  settle([&] { return sheet->y() != top; });
  // The resize drops the held top: the sheet is now 595 high, at (700 − 595) / 2 = 52 in whole
  // numbers.
  EXPECT_EQ(sheet->height(), int(0.85 * 700));
  EXPECT_EQ(sheet->y(), (700 - int(0.85 * 700)) / 2);
}

TEST(SheetTest, ActionWithNothingToDoStillCloses) {
  TestWindow host;
  for (bool hasFunction : {true, false}) {
    sheets::SheetOptions options = sheetWith([](sheets::Sheet&) { return fixedBody(40); }, "Add Text", "Add");
    int runs = 0;
    if (hasFunction) options.onAction = [&] {
      ++runs;
      return true;
    };
    QFuture<void> closed = sheets::showSheet(&host.window, options);
    QTest::mouseClick(openSheet(host.window)->actionButton(), Qt::LeftButton);
    // The first press is only queued so far, so the sheet is still there to be pressed.
    QTest::mouseClick(openSheet(host.window)->actionButton(), Qt::LeftButton);  // a second press adds nothing
    EXPECT_TRUE(settle([&] { return closed.isFinished(); }));
    EXPECT_EQ(runs, hasFunction ? 1 : 0);
    // One window serves both rounds, so this sheet must be gone before the next is looked up.
    settle([&] { return openSheet(host.window) == nullptr; });
  }
}

TEST(SheetTest, AnActionThatAnswersFalseKeepsTheSheetOpenForAnotherPress) {
  TestWindow host;
  int runs = 0;
  sheets::SheetOptions options = sheetWith([](sheets::Sheet&) { return fixedBody(40); }, "Add Text", "Add");
  options.onAction = [&] { return ++runs == 2; };
  QFuture<void> closed = sheets::showSheet(&host.window, options);
  QTest::mouseClick(openSheet(host.window)->actionButton(), Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return runs == 1; }));
  // Gives a sheet that wrongly began to close the time to go before it is looked up.
  settle();
  ASSERT_NE(openSheet(host.window), nullptr);
  EXPECT_FALSE(closed.isFinished());
  QTest::mouseClick(openSheet(host.window)->actionButton(), Qt::LeftButton);
  EXPECT_TRUE(settle([&] { return closed.isFinished(); }));
  EXPECT_EQ(runs, 2);
}

TEST(SheetTest, BodyMayCloseItsSheet) {
  TestWindow host;
  QFuture<void> closed = sheets::showSheet(
      &host.window,
      sheetWith([](sheets::Sheet& sheet) { return new widgets::LinkText("Close", [&sheet] { sheet.close(); }); },
                "Lasers", std::nullopt, "Done"));
  QTest::mouseClick(openSheet(host.window)->findChild<widgets::LinkText*>(), Qt::LeftButton);
  // No settle before this: close() finishes the future within the click.
  EXPECT_TRUE(closed.isFinished());
}

// A sheet or alert took the focus and, closing, left it nowhere: the
// window's shortcuts were dead until a click. It goes back where it was, or,
// with that widget gone, to the nearest widget round the sheet's asker that
// takes focus; never out of an alert opened on top.
TEST(SheetTest, FocusGoesBackWhereItWasWhenASheetOrAlertCloses) {
  // The ways to close. alertReturn shows an alert with no sheet at all; alertFromTheAction opens
  // one on top of the sheet that its own action closes.
  enum class Close { action, cancel, escapeInTheBody, outside, alertReturn, alertFromTheAction };
  struct Row {
    const char* name;
    Close close;
    bool focusedGone;  // the widget that held the focus is deleted while the sheet is open
    const char* expected;  // objectName of the widget that holds the focus after
  };
  const Row rows[] = {
      {"the action", Close::action, false, "behind"},
      {"Cancel", Close::cancel, false, "behind"},
      {"Escape in the body's field", Close::escapeInTheBody, false, "behind"},
      {"a click outside", Close::outside, false, "behind"},
      {"an alert's default button by Return", Close::alertReturn, false, "behind"},
      {"the focused field rebuilt away", Close::action, true, "asker"},
      {"an alert the action opened keeps it", Close::alertFromTheAction, false, "overlay"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestWindow host;
    auto* asker = new QWidget(&host.window);
    asker->setObjectName("asker");
    // Lets the asker itself take the focus once the field inside it is deleted.
    asker->setFocusPolicy(Qt::ClickFocus);
    asker->setGeometry(0, 0, 400, 300);
    QPointer<QLineEdit> behind = new QLineEdit(asker);
    behind->setObjectName("behind");
    asker->show();
    behind->show();
    behind->setFocus();
    // Without the focus here to begin with, getting it back would prove nothing.
    ASSERT_TRUE(behind->hasFocus());

    QFuture<void> closed;
    if (row.close == Close::alertReturn) {
      closed = widgets::showProblem(asker, QString("The laser is not connected."));
      settle();
      // Sent to whatever has the focus, so it works only if the alert took it on opening.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    } else {
      // Runs from the event loop while this round still waits, so the references to its locals
      // hold.
      auto onAction = [&, row] {
        if (row.close == Close::alertFromTheAction) widgets::showProblem(behind, QString("Nothing to make."));
        return true;
      };
      closed = sheets::showSheet(asker, sheetWith([](sheets::Sheet&) { return new QLineEdit; }, "Array", "Make",
                                                 "Cancel", onAction));
      sheets::Sheet* sheet = openSheet(host.window);
      ASSERT_NE(sheet, nullptr);
      // Deleted after the sheet opened, so the place the focus came from no longer exists; the
      // QPointer turns null.
      if (row.focusedGone) delete behind.data();
      switch (row.close) {
        case Close::action:
        case Close::alertFromTheAction: QTest::mouseClick(sheet->actionButton(), Qt::LeftButton); break;
        case Close::cancel: QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton); break;
        case Close::escapeInTheBody: {
          auto* field = sheet->body()->findChild<QLineEdit*>();
          // findChild looks only below the body, and here the body may be the line edit itself.
          if (!field) field = qobject_cast<QLineEdit*>(sheet->body());
          ASSERT_NE(field, nullptr);
          field->setFocus();
          QTest::keyClick(field, Qt::Key_Escape);
          break;
        }
        case Close::outside:
          QTest::mouseClick(host.window.findChild<widgets::Overlay*>(), Qt::LeftButton, {}, QPoint(4, 4));
          break;
        case Close::alertReturn: break;
      }
    }
    // For alertFromTheAction this is the sheet's future, not the alert's: the alert is still open
    // and must keep the focus.
    EXPECT_TRUE(settle([&] { return closed.isFinished(); }));
    settle();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "the focus was left nowhere";
    EXPECT_EQ(focused->objectName(), row.expected);
  }
}

}  // namespace
