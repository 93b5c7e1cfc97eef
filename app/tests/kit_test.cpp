/*
 * Builds the kit's widgets and the laser screen, drives them with Qt mouse, key, focus and wheel
 * events, and checks their geometry, reported state and painted pixels. Many tests walk a table
 * whose rows hold an input and what it should give, with a label that failure messages carry.
 * Widgets that need focus or a real layout go under a TestWindow, and events are run before
 * positions or pictures are read, because Qt applies layout and paint later than the call that
 * asks for them. The tests share a few drawing and layout helpers and the icon table, but no
 * widgets.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QImage>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "app/tests/kit_icons.hpp"
#include "app/tests/widget_testing.hpp"
#include "app/widgets/dropdown.hpp"
#include "app/widgets/elided_label.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/laser_screen.hpp"
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>

namespace {

using app_testing::TestWindow;
using namespace widgets;

// Renders the widget without its having to be shown. Callers read the pixels with widget
// coordinates, which match the image only at a device pixel ratio of 1.
QImage picture(QWidget& widget) { return widget.grab().toImage(); }

// `row` alone in a card `width` wide, laid out at its height for that width.
void showInCard(TestWindow& window, QWidget* row, int width) {
  // The window is the card's parent and deletes it, so the caller keeps no ownership of the card.
  auto* card = new GroupCard({}, &window.window);
  card->setRows({row});
  // The height is asked for this exact width because a row whose text wraps is taller than a
  // one-line row. A fixed height would squeeze the two-line rows that the tests below measure.
  card->setGeometry(0, 0, width, card->layout()->totalHeightForWidth(width));
  card->show();
  QCoreApplication::processEvents();
}

// Every tappable control, built with an action and then refreshed without
// one: it must look unavailable, take no focus and run nothing.
// A name in a line gives way, cut in the middle, and only it: the rest stays
// whole on the name's line, or under it when the two can't share one.
TEST(KitTest, ANamedLineCutsTheNameAndKeepsTheRest) {
  TestWindow window;
  auto* line = new NamedLine(&window.window);
  line->setFont(kitFont(12));
  // The name has no spaces, so word wrap has nowhere to break it and cutting is the only way to
  // fit it. Its distinct ending lets the test tell a cut in the middle, which leaves "v2.nc" in
  // view, from a cut at the end.
  const QString name = QString("Workshop_sign_for_the_front_door_").repeated(4) + "final_v2.nc";
  const QFontMetrics metrics(line->font());
  struct Row {
    const char* what;
    QString text;
    QString name;
    int width;
    // Counts the name's own line and the lines of the rest wrapped under it: the alarm text at 300
    // is one line of name and two of rest, so 3.
    int lines;         // as drawn
    bool elided;
  };
  const QString finished = name + " finished in 2m 3s";
  const QString sending = "Sending " + name + " to the bridge\u2026";
  const QString alarm = name + ": ended by an alarm \u2014 Hard limit triggered. Re-home the machine.";
  const Row rows[] = {
      {"short, it fits", "part.nc finished in 2m 3s", "part.nc", 300, 1, false},
      {"long name, the rest beside it", finished, name, 300, 1, true},
      {"long name, too narrow to share", finished, name, 150, 2, true},
      {"the name inside the line", sending, name, 320, 1, true},
      {"a long rest wraps under the name, its colon kept", alarm, name, 300, 3, true},
      {"no name to cut: words wrap", "Frame finished in 2m 3s", "", 60, 3, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    line->setLine(row.text, row.name);
    // The text is set first and the width applied before shownText() is read, since what is shown
    // depends on both: the same finished text takes one line at 300 and two at 150.
    line->resize(row.width, line->heightForWidth(row.width));
    const QString shown = line->shownText();
    EXPECT_EQ(line->text(), row.text);
    EXPECT_EQ(line->nameElided(), row.elided);
    if (row.elided) {
      // The name's line, drawn alone, fits; what wraps under it is the rest.
      EXPECT_LE(metrics.horizontalAdvance(shown.section('\n', 0, 0)), row.width) << shown.toStdString();
      EXPECT_TRUE(shown.contains(QChar(0x2026)));
      EXPECT_TRUE(shown.contains("v2.nc")) << "the name's end shows";
      // The rest is what follows the name in the full text. When it starts with a colon, the colon
      // stays on the name's line and a line break comes after it, so the search drops the colon
      // and looks for " ended by an alarm" and so on; simplified() has turned that break into a
      // space.
      const QString rest = row.text.mid(row.text.indexOf(row.name) + row.name.size());
      EXPECT_TRUE(shown.simplified().contains(rest.simplified().mid(rest.startsWith(':') ? 1 : 0)))
          << shown.toStdString();
    } else {
      EXPECT_EQ(shown, row.text);
    }
    const int lineHeight = metrics.height();
    EXPECT_EQ(line->heightForWidth(row.width), lineHeight * row.lines) << shown.toStdString();
    line->grab();
    EXPECT_EQ(line->toolTip(), row.elided ? row.name : QString());
    EXPECT_LT(line->minimumSizeHint().width(), 60) << "it never widens its column";
  }
}

// The first click proves that the control reacts at all; without it, one that ignored the mouse
// from the start would pass the second half. The action is then taken from the same control in
// place, as a screen does when it refreshes, not by building a new one.
TEST(KitTest, ControlsWithoutAnActionAreUnavailable) {
  struct Row {
    const char* name;
    std::function<TapControl*(std::function<void()>)> make;
    // Casts back to the class that `make` built without a check, so the two functions of a table
    // row must name the same class.
    std::function<void(TapControl*)> dropAction;
    // What drawnOpacity() should be once the action is gone. Controls that fade expect 0.4 or 0.5.
    // IconPad and LinkText stay at 1.0 and are checked by their colour instead, while GroupRow
    // keeps full opacity and has no colour check.
    double opacity;
    std::function<QColor(TapControl*)> colour;  // the grey ones
  };
  const Row rows[] = {
      {"PillButton", [](auto a) { return new PillButton("Frame", {Icon::Frame}, a); },
       [](TapControl* c) { static_cast<PillButton*>(c)->set("Frame", {Icon::Frame}, {}); }, 0.4, {}},
      {"filled PillButton", [](auto a) { return new PillButton("Start", {Icon::Play, Icon::None, true}, a); },
       [](TapControl* c) { static_cast<PillButton*>(c)->set("Start", {Icon::Play, Icon::None, true}, {}); }, 0.4, {}},
      {"ToolbarButton", [](auto a) { return new ToolbarButton("Disconnect", a); },
       [](TapControl* c) { static_cast<ToolbarButton*>(c)->set("Disconnect", {}, false); }, 0.4, {}},
      {"ActionRow", [](auto a) { return new ActionRow(Icon::Trash, "Delete", a, true); },
       [](TapControl* c) { static_cast<ActionRow*>(c)->set(Icon::Trash, "Delete", {}, true); }, 0.4, {}},
      {"BigButton", [](auto a) { return new BigButton("Start", {Icon::Play}, a); },
       [](TapControl* c) { static_cast<BigButton*>(c)->set("Start", {Icon::Play}, {}); }, 0.5, {}},
      {"IconPad", [](auto a) { return new IconPad(Icon::Home, a, "Home"); },
       [](TapControl* c) { static_cast<IconPad*>(c)->set(Icon::Home, {}, "Home", 28); }, 1.0,
       [](TapControl* c) { return static_cast<IconPad*>(c)->iconColour(); }},
      {"LinkText", [](auto a) { return new LinkText("Open the manual", a, Icon::Link); },
       [](TapControl* c) { static_cast<LinkText*>(c)->set("Open the manual", {}, Icon::Link, 17); }, 1.0,
       [](TapControl* c) { return static_cast<LinkText*>(c)->colour(); }},
      {"GroupRow", [](auto a) {
         auto* row = new GroupRow("Lasers");
         row->setAction(a);
         return row;
       },
       [](TapControl* c) { c->setAction({}); }, 1.0, {}},
  };
  for (const Row& row : rows) {
    TestWindow host(400, 200);
    auto* column = new QVBoxLayout(&host.window);
    int taps = 0;
    TapControl* control = row.make([&] { ++taps; });
    column->addWidget(control);
    // mouseClick() aims at the middle of the control, so the layout has to have placed it first.
    app_testing::settle([] { return true; });
    QTest::mouseClick(control, Qt::LeftButton);
    EXPECT_EQ(taps, 1) << row.name << " with an action";
    EXPECT_EQ(control->drawnOpacity(), 1.0) << row.name;
    if (row.colour) {
      EXPECT_EQ(row.colour(control), accent) << row.name;
    }

    // The counter runs on through both halves: one click with the action, then a click and a Space
    // without it, must leave it at 1. The key event is sent to the control itself, focus or not,
    // so this tests its key handling as well as its focus policy.
    row.dropAction(control);
    QTest::mouseClick(control, Qt::LeftButton);
    QTest::keyClick(control, Qt::Key_Space);
    EXPECT_EQ(taps, 1) << row.name << " without an action";
    EXPECT_EQ(control->focusPolicy(), Qt::NoFocus) << row.name;
    EXPECT_DOUBLE_EQ(control->drawnOpacity(), row.opacity) << row.name;
    if (row.colour) {
      EXPECT_EQ(row.colour(control), disabled) << row.name;
    }
  }
}

// Every kind of control that Tab reaches shows it has the focus: its picture
// with the focus differs from its picture without, by a ring in the accent.
TEST(KitTest, EveryControlTabReachesShowsItsFocus) {
  struct Row {
    const char* name;
    std::function<QWidget*()> make;  // the control, or a row holding it
    // The found control takes the focus, but the picture is of the whole widget made, so a ring
    // drawn outside the control's own rectangle still counts.
    std::function<TapControl*(QWidget*)> focused = nullptr;  // none: the control made
    QSize size{300, 44};
  };
  const auto act = [] {};
  const Row rows[] = {
      {"pill", [&] { return new PillButton("Frame", {Icon::Frame}, act); }, {}, {160, 36}},
      {"filled-pill", [&] { return new PillButton("Start", {Icon::Play, Icon::None, true}, act); }, {}, {160, 36}},
      {"toolbar-button", [&] { return new ToolbarButton("Disconnect", act); }, {}, {160, 36}},
      {"action-row", [&] { return new ActionRow(Icon::Trash, "Delete", act, true); }},
      {"big-button", [&] { return new BigButton("Start", {Icon::Play}, act); }, {}, {240, 70}},
      {"icon-pad", [&] { return new IconPad(Icon::Home, act, "Home"); }, {}, {70, 70}},
      {"link-text", [&] { return new LinkText("Open the manual", act, Icon::Link); }, {}, {200, 30}},
      {"group-row",
       [&] {
         auto* row = new GroupRow("Lasers");
         row->setAction(act);
         return row;
       }},
      {"switch", [] { return new SwitchRow("Air assist", false, [](bool) {}); },
       [](QWidget* made) { return made->findChild<Switch*>(); }},
      {"switch-row", [] { return new SwitchRow("Air assist", false, [](bool) {}); }},
      {"stepper-button", [] { return new StepperRow("Passes", 2, 1, 5, [](int) {}); },
       [](QWidget* made) { return static_cast<StepperRow*>(made)->plus(); }},
      {"dropdown",
       [] {
         return new DropdownRow("Type", {{"roller", "Roller"}, {"chuck", "Chuck"}}, QString("roller"),
                                [](const QString&) {});
       },
       [](QWidget* made) { return static_cast<DropdownRow*>(made)->dropdown(); }},
      {"dropdown-row",
       [] {
         return new DropdownRow("Type", {{"roller", "Roller"}, {"chuck", "Chuck"}}, QString("roller"),
                                [](const QString&) {});
       }},
  };
  for (const Row& row : rows) {
    TestWindow host(row.size.width() + 20, row.size.height() + 20);
    QWidget* made = row.make();
    made->setParent(&host.window);
    made->setGeometry(QRect(QPoint(10, 10), row.size));
    made->show();
    // The cast is unchecked, so a table row may leave `focused` out only when the widget it makes
    // is itself a TapControl, as the switch and drop-down rows are. The rows that test an inner
    // control fetch it from the row instead.
    TapControl* control = row.focused ? row.focused(made) : static_cast<TapControl*>(made);
    ASSERT_NE(control, nullptr) << row.name;
    ASSERT_EQ(control->focusPolicy(), Qt::TabFocus) << row.name;
    app_testing::settle([] { return false; }, 5);
    const QImage without = made->grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    // Focus needs an active window. The test stops here if the control didn't get it, because the
    // two pictures would then be compared with no focus in either.
    ASSERT_TRUE(control->hasFocus()) << row.name;
    app_testing::settle([] { return false; }, 5);
    const QImage with = made->grab().toImage();
    EXPECT_NE(with, without) << row.name;
    // Some pixel of the ring is the accent itself.
    bool accentShows = false;
    // A pixel counts only if it changed with the focus, so accent that was already in an icon or a
    // fill doesn't pass for a ring. Each channel may be off by up to 7, which lets a slightly
    // blended pixel through. The search ends at the first match.
    for (int y = 0; y < with.height() && !accentShows; ++y) {
      for (int x = 0; x < with.width() && !accentShows; ++x) {
        const QColor pixel = with.pixelColor(x, y);
        accentShows = without.pixelColor(x, y) != pixel && std::abs(pixel.red() - accent.red()) < 8 &&
                      std::abs(pixel.green() - accent.green()) < 8 && std::abs(pixel.blue() - accent.blue()) < 8;
      }
    }
    EXPECT_TRUE(accentShows) << row.name;
    // mkpath() does nothing when the directory is already there. The table row's name becomes part
    // of the file name, so names must be unique and fit for a file; two equal ones would overwrite
    // each other's picture.
    QDir().mkpath(MORV_GALLERY_DIR);
    with.save(QString(MORV_GALLERY_DIR) + "/focus-" + row.name + ".png");
    control->clearFocus();
    app_testing::settle([] { return false; }, 5);
    // An exact comparison with the first picture, so a control that leaves any trace of the ring,
    // or paints differently from one time to the next, fails here.
    EXPECT_EQ(made->grab().toImage(), without) << row.name << ": the ring goes with the focus";
  }
}

TEST(KitTest, LinkTextShowsThePointingHandOnlyWithAnAction) {
  LinkText link("Help", [] {});
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
  // Refreshes the same link, so the hand has to be taken away again and not merely left unset by
  // the constructor.
  link.set("Help", {}, Icon::None, 17);
  EXPECT_NE(link.cursor().shape(), Qt::PointingHandCursor);
}

TEST(KitTest, StepperEnablesOnlyTheButtonsThatMoveWithinTheRange) {
  struct Row {
    int value, minimum, maximum;
    bool minus, plus;
  };
  // The last two rows start outside the range. Only the button that leads back towards it works,
  // and it moves by one step instead of jumping to the limit: 9 in 1 to 5 reports 8, and -3
  // reports -2. With 2 as both limits neither button has an action.
  const Row rows[] = {{1, 1, 5, false, true}, {3, 1, 5, true, true}, {5, 1, 5, true, false},
                      {2, 2, 2, false, false}, {9, 1, 5, true, false}, {-3, 1, 5, false, true}};
  for (const Row& row : rows) {
    TestWindow host(400, 100);
    std::vector<int> changes;
    auto* stepper = new StepperRow("Passes", row.value, row.minimum, row.maximum, [&](int v) { changes.push_back(v); });
    (new QVBoxLayout(&host.window))->addWidget(stepper);
    app_testing::settle([] { return true; });
    EXPECT_EQ(stepper->minus()->hasAction(), row.minus) << row.value;
    EXPECT_EQ(stepper->plus()->hasAction(), row.plus) << row.value;
    // Nothing refreshes the row between the two clicks, so both steps count from the value it was
    // built with: 3 in 1 to 5 reports 2 and then 4, not 2 and then 3. The stepper reports the
    // wanted value and leaves it to its owner to set it.
    QTest::mouseClick(stepper->minus(), Qt::LeftButton);
    QTest::mouseClick(stepper->plus(), Qt::LeftButton);
    std::vector<int> expected;
    if (row.minus) expected.push_back(row.value - 1);
    if (row.plus) expected.push_back(row.value + 1);
    EXPECT_EQ(changes, expected) << row.value;
  }
}

TEST(KitTest, SwitchRowFlipsFromTheSwitchAndFromTheRow) {
  for (bool value : {false, true}) {
    TestWindow host(400, 100);
    std::vector<bool> changes;
    auto* row = new SwitchRow("Air assist", value, [&](bool v) { changes.push_back(v); });
    (new QVBoxLayout(&host.window))->addWidget(row);
    app_testing::settle([] { return true; });
    EXPECT_EQ(row->toggle()->isOn(), value);
    // A point 30 from the left edge is meant to land on the row itself; the next click goes to the
    // switch.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(30, row->height() / 2));
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    // Both clicks report the same value, because the row goes on showing what it was given until
    // its owner refreshes it. Starting from false, the list is true, true and not true, false.
    EXPECT_EQ(changes, (std::vector<bool>{!value, !value}));
  }
}

TEST(KitTest, ProgressBarClampsTheFraction) {
  struct Row {
    double fraction, shown;
  };
  // NaN needs its own case: it compares false with both limits, so std::clamp() would hand it back
  // unchanged. Here it has to show as an empty bar.
  for (const Row& row : {Row{1.7, 1}, Row{-0.2, 0}, Row{0.25, 0.25}, Row{std::nan(""), 0}}) {
    ProgressBar bar(row.fraction);
    bar.resize(200, 4);
    EXPECT_DOUBLE_EQ(bar.shownFraction(), row.shown) << row.fraction;
    const QImage image = picture(bar);
    // The two samples lie near the ends of a bar 200 wide. At 0.25 the fill ends around x 50, so
    // pixel 1 is accent and pixel 198 isn't; only a full bar colours both.
    EXPECT_EQ(image.pixelColor(198, 2) == accent, row.shown == 1) << row.fraction;
    EXPECT_EQ(image.pixelColor(1, 2) == accent, row.shown > 0) << row.fraction;
  }
}

TEST(KitTest, GroupCardDrawsDividersOnlyBetweenRows) {
  // Zero rows must still give a card with some height and no divider. The other counts are odd, so
  // half the height falls inside a row; with two equal rows it would fall on the divider and the
  // white check below would fail.
  for (int count : {0, 1, 3}) {
    std::vector<QWidget*> rows;
    for (int i = 0; i < count; ++i) rows.push_back(new GroupRow(QString("Row %1").arg(i)));
    GroupCard card(rows);
    card.resize(300, std::max(card.sizeHint().height(), card.minimumHeight()));
    // The card is never shown, so its layout is run by hand; the rows need their places before the
    // picture is taken.
    card.layout()->activate();
    EXPECT_EQ(card.rowCount(), count);
    EXPECT_EQ(card.dividerCount(), count > 0 ? count - 1 : 0);
    EXPECT_GT(card.height(), 0);
    const QImage image = picture(card);
    EXPECT_EQ(image.pixelColor(150, card.height() / 2).rgb(), QColor(Qt::white).rgb()) << count;
    int dividers = 0;
    // Goes down the column at x 200 and counts each step from white to another colour, so a
    // divider more than one pixel thick still counts once. It starts at 1 because each pixel is
    // compared with the one above it.
    for (int y = 1; y < card.height(); ++y)
      if (image.pixelColor(200, y).rgb() != QColor(Qt::white).rgb() && image.pixelColor(200, y - 1).rgb() == QColor(Qt::white).rgb()) {
        ++dividers;
        EXPECT_EQ(image.pixelColor(8, y).rgb(), QColor(Qt::white).rgb()) << "a divider starts 16 in";
      }
    EXPECT_EQ(dividers, card.dividerCount()) << count;
  }
}

// A card of 2,000 rows in a scrolling column: only the rows near what shows
// are made, the card is as tall as with every row made, scrolling makes the
// rows that come into view, and Tab and Shift+Tab walk the rows in order
// past the ones made at first.
TEST(KitTest, ALongCardMakesItsRowsAsTheyComeIntoView) {
  constexpr int count = 2000, rowHeight = 44;
  TestWindow window(320, 400);
  auto* column = new QScrollArea(&window.window);
  column->setGeometry(0, 0, 320, 400);
  column->setWidgetResizable(true);
  auto* content = new QWidget;
  auto* stack = new QVBoxLayout(content);
  auto* card = new GroupCard;
  stack->addWidget(card);
  stack->addStretch();
  column->setWidget(content);
  std::set<int> made;
  const auto rowAt = [&made](int i) {
    made.insert(i);
    auto* row = new QPushButton(QString("Row %1").arg(i));
    // Must equal the height promised in LaterRow below. The card holds that much room before the
    // row exists, so a row of another height would move the ones after it and break the position
    // checks.
    row->setFixedHeight(rowHeight);
    return row;
  };
  std::vector<CardRow> rows;
  for (int i = 0; i < count; ++i) {
    // The first rows are handed over as finished widgets and the others as a height and a function
    // that makes the row. `made` records each index as its widget is built, which is how the test
    // sees what the card asked for.
    if (std::size_t(i) < eagerRows) {
      rows.emplace_back(rowAt(i));
    } else {
      // `i` is copied because the function runs long after the loop has moved on. `rowAt` is held
      // by reference, so it must live for as long as the card may still make rows.
      rows.emplace_back(LaterRow{rowHeight, [&rowAt, i] { return rowAt(i); }});
    }
  }
  card->setLazyRows(std::move(rows));
  column->show();
  app_testing::settle([] { return false; }, 5);
  EXPECT_EQ(card->rowCount(), count);
  EXPECT_EQ(card->dividerCount(), count - 1);
  // 2,000 rows of 44 and 1,999 dividers of 1 make 89,999, the height the card must have from the
  // start for the scroll bar to have its full range.
  EXPECT_EQ(card->height(), count * rowHeight + (count - 1)) << "room held for the rows still to be made";
  EXPECT_LT(made.size(), 100u);
  EXPECT_GT(card->laterCount(), count - 100);

  // To the end: the last rows are made and stand where the room was held.
  column->verticalScrollBar()->setValue(column->verticalScrollBar()->maximum());
  // Rows are made while events run, not inside setValue(), so the test waits. It stops on a
  // timeout because the lines below use the last row's widget.
  ASSERT_TRUE(QTest::qWaitFor([&] { return made.count(count - 1) > 0; }, 5000));
  app_testing::settle([] { return false; }, 5);
  EXPECT_EQ(made.count(count / 2), 0u) << "the rows in between are never made";
  QWidget* last = card->row(count - 1);
  ASSERT_NE(last, nullptr);
  // Each row takes 45 with its divider, so row 1,999 starts at 89,955; its own 44 then end exactly
  // at the card's height of 89,999.
  EXPECT_EQ(last->geometry().top(), (count - 1) * (rowHeight + 1));
  EXPECT_TRUE(last->isVisible());
  EXPECT_EQ(card->height(), count * rowHeight + (count - 1));

  // Back to the top, and along the rows with the keyboard.
  column->verticalScrollBar()->setValue(0);
  app_testing::settle([] { return false; }, 5);
  card->row(0)->setFocus();
  for (int i = 1; i <= 45; ++i) {
    // The key goes to whatever holds the focus now, so each step depends on the one before. The
    // row after the focused one has to exist by the time Tab is handled, or the focus would leave
    // the card or skip ahead; the text check catches both.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr) << i;
    ASSERT_EQ(focused->text(), QString("Row %1").arg(i));
  }
  for (int i = 44; i >= 40; --i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr) << i;
    ASSERT_EQ(focused->text(), QString("Row %1").arg(i));
  }
  // Row 40 starts 1,800 down the card, far below the 400 that the column shows, so the bar must
  // have left 0.
  EXPECT_GT(column->verticalScrollBar()->value(), 0) << "the column follows the focus";

  // Given again as made rows, the card keeps those and drops the others.
  std::vector<QWidget*> kept{card->row(0), card->row(1)};
  // A QPointer turns null when its widget is destroyed. No events run between setRows() and the
  // check, so the dropped row has to be gone by the time setRows() returns; a deletion put off to
  // the event loop would fail.
  QPointer<QWidget> dropped = card->row(40);
  card->setRows(kept);
  EXPECT_EQ(card->rowCount(), 2);
  EXPECT_EQ(card->laterCount(), 0);
  EXPECT_TRUE(dropped.isNull());
}

TEST(KitTest, GroupRowGivesTheTrailingControlAtMostSeventyPercent) {
  GroupRow row("A long label for a narrow row");
  auto* wide = new ProgressBar(0.5);
  wide->setMinimumWidth(0);
  wide->setFixedHeight(4);
  row.setTrailing(wide);
  row.resize(400, 44);
  row.show();
  // 70 percent of the row's 400 is 280. The minimum width of 0 set above keeps the bar from asking
  // for more by itself.
  EXPECT_LE(wide->width(), 280);
  // QRect::right() is the last pixel inside, one less than left plus width, so an inset of 16 puts
  // it at 383.
  EXPECT_EQ(wide->geometry().right(), 400 - 16 - 1);
}

// Trailing text gives way first: it wraps, so a name that fits in half the
// row is whole; only what two lines can't hold is cut, at its end.
TEST(KitTest, GroupRowTrailingTextWrapsBeforeTheNameIsCut) {
  struct Row {
    const char* name;
    const char* label;
    const char* text;
    int lines;     // the trailing text's lines
    bool cut;      // its last line ends in an ellipsis
    bool nameWhole;
  };
  const Row rows[] = {
      {"both fit on one line", "Fill", "471 scan lines at 0.1 mm", 1, false, true},
      {"a long detail takes what a short name leaves", "Fill", "Fill, 471 scan lines at 0.1 mm, 3 passes, air", 2,
       false, true},
      {"a name beside a two-line text stays whole", "100 % at 3000", "Fill, 471 scan lines at 0.1 mm, air", 2, false,
       true},
      {"past two lines the end is cut", "100 % at 3000",
       "Fill, 471 scan lines at 0.1 mm, air, cross-hatched at 45 degrees, two passes, bidirectional, overscan 2.5 mm",
       2, true, true},
      {"a name wider than half gives way to the text's two lines",
       "A layer name much longer than half of the whole row", "471 scan lines at 0.1 mm, air", 2, false, false},
  };
  for (const Row& row : rows) {
    TestWindow window(340, 200);
    auto* groupRow = new GroupRow(row.label);
    auto* text = new QLabel(row.text);
    text->setFont(kitFont(17));
    groupRow->setTrailing(text);
    showInCard(window, groupRow, 340);
    const QStringList lines = groupRow->trailingLines();
    ASSERT_EQ(lines.size(), row.lines) << row.name;
    // The label keeps its full text while trailingLines() tells what is drawn, so wrapping and
    // cutting must not be done by rewriting the label.
    EXPECT_EQ(text->text(), row.text) << row.name << ": the label's own text stays whole";
    EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), row.cut) << row.name << ": " << lines.join("|").toStdString() << " in " << text->width();
    // Never cut at its start.
    EXPECT_TRUE(QString(row.text).startsWith(lines.first())) << row.name << ": " << lines.first().toStdString();
    const QFontMetricsF metrics(kitFont(17));
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), text->width() + 0.5) << row.name;
    // The name starts 16 in from the left and ends at least 8 before the trailing text, so what
    // lies between is its room.
    const double nameRoom = text->geometry().left() - 8 - 16;
    EXPECT_EQ(metrics.horizontalAdvance(row.label) <= nameRoom, row.nameWhole) << row.name;
    // Half the row is (340 - 32 - 8) / 2 = 150. A shorter name must get its full width and a
    // longer one at least 150, with one pixel allowed for rounding to whole positions.
    EXPECT_GE(nameRoom + 1, std::min(metrics.horizontalAdvance(row.label), (340 - 2 * 16 - 8) / 2.0))
        << row.name << ": the name keeps what it needs up to half the row";
    EXPECT_EQ(text->geometry().right(), 340 - 16 - 1) << row.name;
    // Two lines make the row taller, inside it.
    EXPECT_GE(groupRow->height(), text->height()) << row.name;
    if (row.lines == 2) {
      EXPECT_GT(groupRow->height(), 44) << row.name;
    }
  }
}

// An action row's label that the row can't hold goes onto two lines, and
// the row grows round them; one that fits keeps the row's one-line height.
TEST(KitTest, AnActionRowWrapsALongLabelOntoTwoLines) {
  struct Row {
    const char* name;
    const char* label;
    int lines;
    bool cut;
  };
  const Row rows[] = {
      {"fits", "Find Material", 1, false},
      {"wraps", "Remember the Empty Bed Again", 2, false},
      {"past two lines the end is cut",
       "Remember the Empty Bed Again, with the lid closed and the lights as they will be when you burn", 2, true},
  };
  const QFontMetricsF metrics(kitFont(17));
  for (const Row& row : rows) {
    TestWindow window(240, 200);
    auto* actionRow = new ActionRow(Icon::Camera, row.label, [] {});
    showInCard(window, actionRow, 240);
    const QStringList lines = actionRow->labelLines();
    ASSERT_EQ(lines.size(), row.lines) << row.name;
    EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), row.cut) << row.name << ": " << lines.join("|").toStdString();
    if (!row.cut) {
      // Lines break at spaces and drop them, so joining with a space must give back the label
      // exactly. A cut label has lost words and is left out of this check.
      EXPECT_EQ(lines.join(' '), row.label) << row.name << ": every word is shown";
    }
    // A line has 178 of the row's 240 to fit in; the extra half pixel allows for fractional text
    // widths.
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), 240 - 16 - 30 - 16 + 0.5) << row.name;
    if (row.lines == 1) {
      EXPECT_EQ(actionRow->height(), 44) << row.name;
    } else {
      EXPECT_GE(actionRow->height(), int(2 * metrics.lineSpacing())) << row.name;
    }
  }
}

// A notch of the wheel over a drop-down or slider of a scrolling column
// scrolls the column and leaves the value alone.
TEST(KitTest, TheWheelOverADropDownOrSliderScrollsTheColumnAroundIt) {
  struct Row {
    const char* name;
    std::function<QWidget*()> make;
    std::function<int(QWidget*)> value;
  };
  const Row rows[] = {
      {"drop-down",
       [] {
         auto* choice = new QComboBox;
         choice->addItems({"Grayscale", "Stucki", "Jarvis"});
         return choice;
       },
       [](QWidget* control) { return static_cast<QComboBox*>(control)->currentIndex(); }},
      {"slider",
       [] {
         auto* slider = new QSlider(Qt::Horizontal);
         slider->setRange(0, 1000);
         slider->setValue(500);
         return slider;
       },
       [](QWidget* control) { return static_cast<QSlider*>(control)->value(); }},
  };
  for (const Row& row : rows) {
    TestWindow window(300, 200);
    auto* column = new QScrollArea(&window.window);
    column->setGeometry(0, 0, 300, 200);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    QWidget* control = row.make();
    passWheelOn(control);
    stack->addWidget(control);
    // Makes the content much taller than the 200 in view; without it the column would have nothing
    // to scroll and the last check couldn't pass.
    stack->addSpacing(1000);
    column->setWidget(content);
    column->show();
    QCoreApplication::processEvents();
    const int before = row.value(control);
    const QPointF at(10, 10);
    // 120 is one notch in Qt's units and a negative value turns towards the user. The first goes
    // down because a column at its top can't scroll up. Down, up, down leaves one notch down, so a
    // drop-down that took the wheel itself would end on its second entry instead of its first.
    for (const int notch : {-120, 120, -120}) {
      QWheelEvent wheel(at, control->mapToGlobal(at), {}, QPoint(0, notch), Qt::NoButton, {}, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(control, &wheel);
    }
    EXPECT_EQ(row.value(control), before) << row.name;
    EXPECT_GT(column->verticalScrollBar()->value(), 0) << row.name << ": one notch down is left";
  }
}

TEST(KitTest, NoteWithoutColourUsesAccentIconAndBodyText) {
  Note plain(Icon::Info, "Frames the job");
  EXPECT_EQ(plain.iconColour(), accent);
  EXPECT_EQ(plain.textColour(), bodyText);
  // A colour given to a note applies to both icon and text; without one, the two fall back to
  // different colours.
  Note flagged(Icon::Warning, "Outside the bed", warning);
  EXPECT_EQ(flagged.iconColour(), warning);
  EXPECT_EQ(flagged.textColour(), warning);
}

TEST(KitTest, SegmentedCallsWithTheChosenValue) {
  std::vector<QString> chosen;
  Segmented control({{"line", "Line"}, {"fill", "Fill"}, {"image", "Image"}}, "fill",
                    [&](const QString& v) { chosen.push_back(v); });
  control.resize(300, 32);
  // Three segments share a width of 300, so x 250 falls in the third and x 10 in the first. The
  // control starts on "fill", so both clicks choose something new.
  QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(250, 16));
  QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(10, 16));
  EXPECT_EQ(chosen, (std::vector<QString>{"image", "line"}));
}

TEST(KitTest, SegmentedActionMayRefreshTheControlBeforeReadingTheValue) {
  // A screen refreshing in place sets new entries from inside the action;
  // the value it is given must outlive them (a fault under the sanitizer).
  QString chosen;
  Segmented control({}, {}, nullptr);
  // A named std::function and not `auto`, so that the lambda can capture itself and pass itself
  // on. It also needs the control, which is therefore built empty first. set() must not run the
  // action it is given, or the call inside would never end.
  std::function<void(const QString&)> onChange = [&](const QString& v) {
    control.set({{"a", "A"}, {"b", "B"}}, v, onChange);
    chosen = QString(v);  // the copy is read here, where the sanitizer sees it
  };
  control.set({{"a", "A"}, {"b", "B"}}, "a", onChange);
  control.choose(1);
  EXPECT_EQ(chosen, "b");
}

// One icon drawn in a box of `side` with a margin of half a box around it.
QImage drawnIcon(Icon icon, int side) {
  QImage image(side * 2, side * 2, QImage::Format_ARGB32_Premultiplied);
  // A new QImage starts with undefined pixels, and what was left there would count as ink in the
  // tests that read its alpha.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  drawIcon(painter, icon, QRectF(side / 2.0, side / 2.0, side, side), accent);
  return image;
}

// Which pixels of the box are drawn, as '#' and '.'.
std::string inked(const QImage& image, const QRect& box) {
  std::string marks;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) marks += qAlpha(image.pixel(x, y)) > 96 ? '#' : '.';
  }
  return marks;
}

// Every figure draws inside its box, looks the same small and large, and
// no two figures are alike (a stand-in copied under a new name would be).
TEST(KitTest, IconsDrawTheirOwnFigureInsideTheBoxAtAnySize) {
  const auto& icons = app_testing::kitIcons();
  std::vector<std::string> figures;
  for (const auto& [icon, name] : icons) {
    for (const int side : {24, 48}) {
      const QImage image = drawnIcon(icon, side);
      const QRect box(side / 2, side / 2, side, side);
      int outside = 0;
      int inside = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          if (qAlpha(image.pixel(x, y)) == 0) continue;
          (box.contains(x, y) ? inside : outside) += 1;
        }
      }
      // Any pixel that isn't fully transparent counts here, even the faintest smoothed edge, so a
      // stroke may not bleed over the box. Inside, a twentieth of the area must be drawn, 28
      // pixels at 24 and 115 at 48, which rules out an empty figure.
      EXPECT_EQ(outside, 0) << name << " at " << side;
      EXPECT_GE(inside, side * side / 20) << name << " at " << side;
    }
    // Both images end up 48 by 48, margin included: the small one is drawn that way and the large
    // one is scaled down from 96. Only pixels whose alpha differs by more than half count, and 8
    // of them are allowed, so smoothing passes and a different shape doesn't.
    const QImage small = drawnIcon(icon, 24);
    const QImage shrunk =
        drawnIcon(icon, 48).scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int differ = 0;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 48; ++x) differ += std::abs(qAlpha(small.pixel(x, y)) - qAlpha(shrunk.pixel(x, y))) > 128;
    }
    EXPECT_LE(differ, 8) << name;
    figures.push_back(inked(small, QRect(12, 12, 24, 24)));
  }
  // Compares each pair once. `figures` was filled in the table's order, one for each icon, so the
  // same index finds the name. Of the 576 places at least 12 must differ.
  for (std::size_t a = 0; a < figures.size(); ++a) {
    for (std::size_t b = a + 1; b < figures.size(); ++b) {
      int differ = 0;
      for (std::size_t k = 0; k < figures[a].size(); ++k) differ += figures[a][k] != figures[b][k];
      EXPECT_GE(differ, 12) << icons[a].second << " and " << icons[b].second;
    }
  }
}

TEST(LaserScreenTest, CardColumnWidth) {
  struct Row {
    int available, column;
  };
  // The expected widths fit half of what is left after a gap of 16, kept between 16 and 456: 500
  // gives (500 - 16) / 2 = 242, 1000 would give 492 and is held at 456, and 10 would be negative
  // and is raised to 16.
  for (const Row& row : {Row{1000, 456}, Row{500, 242}, Row{48, 16}, Row{10, 16}, Row{2000, 456}})
    EXPECT_EQ(LaserScreen::cardColumnWidth(row.available), row.column) << row.available;

  LaserScreen screen("Laser");
  screen.setCards({new LaserCard, new LaserCard});
  screen.setPane(new QWidget);
  screen.resize(1000, 600);
  screen.show();
  EXPECT_EQ(screen.accessibleName(), "Laser");
  EXPECT_EQ(screen.cardColumn()->geometry(), QRect(0, 0, 456, 600));
  // The pane starts 16 after the column of 456 and keeps 16 free at the right, top and bottom,
  // which leaves it 512 by 568.
  EXPECT_EQ(screen.pane()->geometry(), QRect(472, 16, 1000 - 472 - 16, 600 - 32));
}

TEST(LaserScreenTest, TheFirstCardStaysInViewWhileTheOthersScroll) {
  LaserScreen screen("Laser");
  std::vector<QWidget*> cards;
  for (int i = 0; i < 4; ++i) {
    auto* card = new LaserCard;
    // One card of 80 and three of 300 can't fit in 600, so the column has to scroll.
    card->setFixedHeight(i == 0 ? 80 : 300);
    cards.push_back(card);
  }
  screen.setCards(cards);
  screen.setPane(new QWidget);
  screen.resize(1000, 600);
  screen.show();
  QApplication::processEvents();
  // Gives a card's place in the screen's own coordinates, whatever its parent and however far the
  // column is scrolled, so the held card and the scrolled ones can be compared.
  auto where = [&](QWidget* card) { return QRect(card->mapTo(&screen, QPoint(0, 0)), card->size()); };
  // Held at the column's top and left insets.
  EXPECT_EQ(where(cards[0]).topLeft(), QPoint(16, 16));
  EXPECT_EQ(where(cards[0]).height(), 80);
  // The rest follow 16 below it, in their order, 16 apart.
  EXPECT_EQ(where(cards[1]).topLeft(), QPoint(16, 16 + 80 + 16));
  EXPECT_EQ(where(cards[2]).top(), where(cards[1]).bottom() + 1 + 16);
  EXPECT_EQ(where(cards[3]).top(), where(cards[2]).bottom() + 1 + 16);

  QScrollBar* bar = screen.cardScroll()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  // As wide as the cards beside their scroll bar.
  EXPECT_EQ(where(cards[0]).topLeft(), QPoint(16, 16));
  EXPECT_EQ(where(cards[0]).width(), where(cards[3]).width());
  EXPECT_TRUE(cards[0]->isVisible());
  // The last card's end is in view, 16 above the screen's bottom.
  EXPECT_EQ(where(cards[3]).bottom() + 1, 600 - 16);
  // Scrolled cards pass under the gap below the held card, never over it.
  const QRect viewport(screen.cardScroll()->viewport()->mapTo(&screen, QPoint(0, 0)),
                       screen.cardScroll()->viewport()->size());
  EXPECT_EQ(viewport.top(), 16 + 80 + 16);

  // Given again without the first card, the next one is held.
  screen.setCards({cards[1], cards[2]});
  QApplication::processEvents();
  EXPECT_EQ(where(cards[1]).topLeft(), QPoint(16, 16));
}

}  // namespace
