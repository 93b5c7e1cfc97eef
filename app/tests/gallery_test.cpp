// Pictures of every control, a sheet, both alerts, a laser screen and the
// wordmark, to be looked at.
#include <gtest/gtest.h>

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <functional>

#include "app/base/theme.hpp"
#include "app/tests/kit_icons.hpp"
#include "app/tests/widget_testing.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/fields.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/laser_screen.hpp"
#include "app/widgets/sheet.hpp"
#include "app/widgets/wordmark.hpp"

namespace {

using namespace widgets;
using app_testing::settle;
using app_testing::TestWindow;

// Gives the path of one picture and creates the folder first, because saving an image doesn't
// create missing folders. mkpath also succeeds when the folder is already there, so every picture
// can go through here. The macro must expand to a string literal.
QString galleryFile(const QString& name) {
  QDir().mkpath(MORV_GALLERY_DIR);
  return QString(MORV_GALLERY_DIR) + "/" + name + ".png";
}

// Settles the event loop before grabbing, so that pending layout and paint work is in the picture.
// The ASSERT returns from this helper only: a picture that can't be written fails the test, but
// the calling test goes on to its next one.
void save(QWidget& widget, const QString& name) {
  settle([] { return true; });
  ASSERT_TRUE(widget.grab().save(galleryFile(name))) << name.toStdString();
}

// Gives the window the theme's ground. palette() returns a const reference, so a copy is changed
// and set back.
void paintGround(QWidget& window) {
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, theme::windowBackground);
  window.setPalette(palette);
}

// Each control with an action and without, side by side.
TEST(GalleryTest, Controls) {
  TestWindow host(900, 1000);
  paintGround(host.window);
  auto* grid = new QGridLayout(&host.window);
  grid->setSpacing(12);
  // An action that does nothing but still makes a non-empty std::function. The other branch of
  // each choice is an empty std::function, which is how a control is told it has no action.
  auto on = [] {};
  using Make = std::function<QWidget*(bool)>;
  // Factories rather than finished widgets, since each row needs two separate instances: one made
  // with true, one with false. For some entries the flag picks another variant instead of an
  // action, such as a ProgressBar at 0.6 or at 1.7, a value above one. Spinner, Texts and
  // NumberField ignore it, so their two columns should look alike.
  const std::vector<std::pair<QString, Make>> controls = {
      {"PillButton", [&](bool a) { return new PillButton("Frame", {Icon::Frame}, a ? on : std::function<void()>{}); }},
      {"PillButton filled", [&](bool a) { return new PillButton("Start", {Icon::Play, Icon::None, true}, a ? on : std::function<void()>{}); }},
      {"PillButton small", [&](bool a) { return new PillButton("Home", {Icon::Home, Icon::None, false, true}, a ? on : std::function<void()>{}); }},
      {"ToolbarButton", [&](bool a) { return new ToolbarButton("Disconnect", a ? on : std::function<void()>{}, true); }},
      {"Segmented", [&](bool a) {
         // The lambda is wrapped in std::function by hand because a bare lambda and nullptr have
         // no common type for the conditional.
         return new Segmented({{"line", "Line"}, {"fill", "Fill"}, {"image", "Image"}}, "fill",
                              a ? std::function<void(const QString&)>([](const QString&) {}) : nullptr);
       }},
      {"GroupCard", [&](bool a) {
         // One card shows three kinds of row at once. Without the flag the first row gets no
         // action, the stepper's last number falls from 5 to 2, equal to its current 2, and the
         // switch is off with no callback.
         auto* row = new GroupRow("Bed");
         row->setDetail(QString("400 × 400 mm"));
         if (a) row->setAction(on);
         return new GroupCard({row, new StepperRow("Passes: 2", 2, 1, a ? 5 : 2, [](int) {}),
                               new SwitchRow("Air assist", a, a ? std::function<void(bool)>([](bool) {}) : nullptr)});
       }},
      {"ActionRow", [&](bool a) { return new ActionRow(Icon::Trash, "Delete laser", a ? on : std::function<void()>{}, true); }},
      {"BigButton", [&](bool a) { return new BigButton("Start", {Icon::Play, success, 56}, a ? on : std::function<void()>{}); }},
      {"IconPad", [&](bool a) { return new IconPad(Icon::ArrowUp, a ? on : std::function<void()>{}, "Up"); }},
      {"LinkText", [&](bool a) { return new LinkText("Open the manual", a ? on : std::function<void()>{}, Icon::Link); }},
      {"Note", [&](bool a) { return new Note(Icon::Warning, "The job reaches outside the bed.", a ? std::optional<QColor>() : warning); }},
      {"IconLabel", [&](bool a) { return new IconLabel("Connected", Icon::Check, a ? success : problem, 15, QFont::DemiBold); }},
      {"MenuRow", [&](bool a) { return new MenuRow(Icon::Trash, "Delete", a); }},
      {"Spinner", [&](bool) { return new LabelledSpinner("Looking for lasers…"); }},
      {"ProgressBar", [&](bool a) { return new ProgressBar(a ? 0.6 : 1.7); }},
      {"Texts", [&](bool) {
         // The text helpers make separate labels, so a plain widget with a column holds them and
         // the factory can still return one widget.
         auto* box = new QWidget;
         auto* column = new QVBoxLayout(box);
         column->addWidget(sectionHeader("Laser"));
         column->addWidget(cardTitle("Job"));
         column->addWidget(footnote("Speeds are in mm/s."));
         return box;
       }},
      {"NumberField", [&](bool) { return new NumberField("Speed", 1500, "mm/s", {}, [](double) {}); }},
  };
  int row = 0;
  for (const auto& [name, make] : controls) {
    auto* label = new QLabel(name);
    grid->addWidget(label, row, 0);
    // The factories give their widgets no parent. Adding them to the grid makes them children of
    // host.window, which then deletes them.
    grid->addWidget(make(true), row, 1);
    grid->addWidget(make(false), row, 2);
    ++row;
  }
  save(host.window, "controls");
}

TEST(GalleryTest, SheetAndAlerts) {
  {
    // Each picture has its own block, so its window and whatever was opened over it are gone
    // before the next one is made.
    TestWindow host(900, 700);
    paintGround(host.window);
    sheets::SheetOptions options;
    options.title = "Array";
    options.action = "Make";
    // The body is built by a callback that is handed the sheet. This one has no use for the sheet
    // and returns a widget without a parent.
    options.body = [](sheets::Sheet&) {
                                       auto* body = new QWidget;
                                       auto* column = new QVBoxLayout(body);
                                       // Drops the layout's default margins, so the content starts
                                       // at the very edge of the body.
                                       column->setContentsMargins(0, 0, 0, 0);
                                       column->addWidget(sectionHeader("Grid"));
                                       column->addWidget(new GroupCard({new NumberField("Columns", 3, "", 1.0, [](double) {}),
                                                                        new NumberField("Rows", 2, "", 1.0, [](double) {}),
                                                                        new NumberField("Gap", 5, "mm", 0.0, [](double) {})}));
                                       column->addWidget(footnote("Copies are spaced from edge to edge."));
                                       return body;
                                     };
    // This has to return while the sheet is still open, because the picture is taken by the next
    // statement. The same holds for the two alerts below.
    sheets::showSheet(&host.window, options);
    save(host.window, "sheet");
  }
  {
    TestWindow host(900, 700);
    paintGround(host.window);
    widgets::confirm(&host.window, "Start the job?", "The laser will fire at the job's power.", "Start");
    save(host.window, "confirm");
  }
  {
    TestWindow host(900, 700);
    paintGround(host.window);
    widgets::showProblem(&host.window, QString("The laser is not connected."));
    save(host.window, "problem");
  }
}

TEST(GalleryTest, LaserScreenAndWordmark) {
  TestWindow host(1000, 700);
  paintGround(host.window);
  // No layout holds the screen in the window, so it is given the window's 1000 × 700 by hand.
  auto* screen = new LaserScreen("Laser", &host.window);
  screen->resize(1000, 700);
  std::vector<QWidget*> cards;
  for (const char* title : {"Position", "Job", "Console"}) {
    // Only the Job card gets a colour. Converting the title to QString compares the text;
    // comparing the char pointers would not. The optional is spelled out because a colour and
    // nullopt have no common type.
    auto* card = new LaserCard(QString(title) == "Job" ? std::optional<QColor>(warning) : std::nullopt);
    card->column()->addWidget(cardTitle(title));
    card->column()->addWidget(new ProgressBar(0.4));
    card->column()->addWidget(new PillButton("Frame", {Icon::Frame}, [] {}));
    cards.push_back(card);
  }
  screen->setCards(cards);
  auto* pane = new LaserCard;
  pane->column()->addWidget(new LabelledSpinner("Waiting for the camera…"));
  screen->setPane(pane);
  screen->show();
  save(host.window, "laser_screen");

  // This widget lives on the stack and is never shown: grab() lays it out and paints it all the
  // same. The layout and both wordmarks are its children and go with it.
  QWidget box;
  box.setAutoFillBackground(true);
  box.setPalette(QPalette(Qt::white));
  auto* column = new QVBoxLayout(&box);
  column->addWidget(new Wordmark(44));
  column->addWidget(new Wordmark(200));
  save(box, "wordmark");
}

// The icon set at the sizes the screens use and large, each with its name.
TEST(GalleryTest, Icons) {
  const auto& icons = app_testing::kitIcons();
  const int columns = 4;
  const int cellWidth = 230;
  const int cellHeight = 76;
  // Rounds up so that a last, partly filled row still gets space: 9 icons give (9 + 3) / 4 = 3
  // rows, where plain division would give 2.
  const int rows = (int(icons.size()) + columns - 1) / columns;
  QImage sheet(columns * cellWidth, rows * cellHeight, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels until it is filled.
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  painter.setRenderHint(QPainter::TextAntialiasing);
  for (int i = 0; i < int(icons.size()); ++i) {
    // The remainder picks the column and the quotient the row, 8 pixels in from the cell's corner.
    // Icon 5 falls in column 1, row 1, at (238, 84).
    const QPointF corner((i % columns) * cellWidth + 8, (i / columns) * cellHeight + 8);
    double x = corner.x();
    // All four sizes stand on one line, 48 below the corner, because each is moved down by 48 less
    // its own size. With gaps of 6 they start at 0, 18, 42 and 74 and end at 122, well inside a
    // cell 230 wide.
    for (const double size : {12.0, 18.0, 26.0, 48.0}) {
      drawIcon(painter, icons[std::size_t(i)].first, QRectF(x, corner.y() + 48 - size, size, size), accent);
      x += size + 6;
    }
    painter.setPen(bodyText);
    painter.setFont(kitFont(11));
    // Text drawn at a point has its baseline there. 62 below the corner is 14 under the icons and
    // 70 into a cell 76 high, which leaves 6 for descenders.
    painter.drawText(QPointF(corner.x(), corner.y() + 62), icons[std::size_t(i)].second);
  }
  // Ends the drawing before the image is read for saving.
  painter.end();
  ASSERT_TRUE(sheet.save(galleryFile("icons")));
}

}  // namespace
