/*
 * Builds the design tab: a canvas with a floating bar and status cards laid over it by hand, and a
 * side panel that exists only while it is shown. Changes in the app state, the controller or the
 * viewport end in refresh(), which derives the widgets' state from the current view and the busy
 * flag. Long work follows one pattern: drop the focus, set busy, run off the UI thread, clear
 * busy, then tell the outcome. A burn runs from prepareBurn() through runBurn() to openPreview(),
 * and send() hands the finished job to the laser tab. Callbacks that may outlive the screen check
 * a weak or guarded pointer before they touch it.
 */
#include "app/design/tab/design_screen.hpp"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>

#include "app/base/background.hpp"
#include "app/base/engine.hpp"
#include "app/base/json_file.hpp"
#include "app/base/refresh.hpp"
#include "app/design/camera/camera_alignment.hpp"
#include "app/design/camera/camera_calibration_sheet.hpp"
#include "app/design/camera/camera_calibrations.hpp"
#include "app/design/canvas/canvas.hpp"
#include "app/design/canvas/design_controller.hpp"
#include "app/design/panel/side_panel.hpp"
#include "app/design/preview/burn_preview.hpp"
#include "app/design/preview/burn_result.hpp"
#include "app/design/sheets/add_text_sheet.hpp"
#include "app/design/sheets/material_test_sheet.hpp"
#include "app/laser/bridge/bridge_controller.hpp"
#include "app/laser/link/laser_controller.hpp"
#include "app/laser/screens/frame_buttons.hpp"
#include "app/state/app_state.hpp"
#include "app/system/platform.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/overlay.hpp"

namespace {

constexpr int barInset = 12;  // the floating bar's distance from the canvas's top and right edges
constexpr int saveProblemWidth = 560;  // the widest the failed-save card grows
// Kept free on all four sides of the note, so the text is 28 pixels narrower than its card and the
// card 28 pixels higher than the text.
constexpr int saveProblemPadding = 14;
// Also serves as the mark of which work is running: the Ctrl+B binding compares the busy card's
// text with it, so both places must use this constant.
constexpr const char* preparingTheBurn = "Preparing the burn…";

// The white card of the floating bar and the busy card.
class Card : public QWidget {
 public:
  Card(double opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Adding 0.5 rounds to the nearest step instead of cutting off: 0.85 gives 216.75 + 0.5, so an
    // alpha of 217.
    painter.setBrush(QColor(255, 255, 255, int(opacity_ * 255 + 0.5)));
    painter.drawRoundedRect(QRectF(rect()), 14, 14);
  }

 private:
  double opacity_;
};

// The path in the bytes the file system uses for names, which is what the engine's "file:"
// arguments and std::filesystem::path are given here.
std::string pathOf(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The design as the engine wrote it (the answer's "ok" value, byte for byte)
// written to `file`; the failure's sentence, empty when saved.
std::string writeDesign(const Engine& engine, const std::filesystem::path& file, const std::string& fileName) {
  try {
    // The design is cut out of the answer's text and never parsed and written anew, so number
    // formats and key order stay as the engine chose them.
    const std::string answer = engine.exchange(R"({"cmd":"design"})");
    constexpr std::string_view head = R"({"ok":)";
    // At least seven characters are needed, or the length computed for the cut below would wrap
    // around. An answer that isn't wrapped exactly this way goes to unwrap, which is expected to
    // throw the engine's refusal.
    if (answer.size() < head.size() + 1 || answer.compare(0, head.size(), head) != 0 || answer.back() != '}') {
      (void)Engine::unwrap(Json::parse(answer));  // the refusal, thrown
      // Reached when the answer parses and holds no refusal but doesn't have the expected
      // wrapping.
      throw std::runtime_error("the engine gave no design");
    }
    // Drops the six characters of the head and the closing brace: {"ok":{"a":1}} has 14
    // characters, so 7 are taken from position 6, giving {"a":1}.
    const std::string design = answer.substr(head.size(), answer.size() - head.size() - 1);
    // Atomic, so a failed save never leaves half a file over an earlier one.
    return json_file::writeAtomically(file, design);
  } catch (const EngineError& refused) {
    // The engine's refusal is added as it stands, while the text of any other exception gets its
    // full stop here.
    return "Morv couldn't save " + fileName + ": " + refused.error;
  } catch (const std::exception& failure) {
    return "Morv couldn't save " + fileName + ": " + failure.what() + ".";
  }
}

// Keeps a full-window page the size of its window.
class WindowFollower : public QObject {
 public:
  // The page is the parent, so the follower goes when the page is deleted and Qt then drops it
  // from the window's filters.
  WindowFollower(QWidget* window, QWidget* page) : QObject(page), window_(window), page_(page) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The page is no part of the window's layout, so nothing else would resize it. The event is
    // passed on in any case, as the window still has to handle its own resize.
    if (watched == window_ && event->type() == QEvent::Resize) page_->setGeometry(window_->rect());
    return false;
  }

 private:
  QWidget* window_;
  QWidget* page_;
};

}  // namespace

// The canvas area: tells the screen its size, and holds the floating bar
// and the busy card over the canvas.
class DesignCanvasArea : public QWidget {
 public:
  explicit DesignCanvasArea(DesignScreen& screen) : QWidget(&screen), screen_(screen) {
    setObjectName("canvasArea");
  }

 protected:
  // The canvas is resized and refitted first, then the overlays are placed. The area has no
  // layout, so both happen by hand on each resize.
  void resizeEvent(QResizeEvent* event) override {
    screen_.canvasResized(event->size());
    screen_.placeOverlays();
  }

 private:
  DesignScreen& screen_;
};

DesignScreen::DesignScreen(AppState& state, DesignController& controller, QWidget* parent)
    : QWidget(parent), state_(state), controller_(controller) {
  setObjectName("designScreen");
  setFocusPolicy(Qt::StrongFocus);
  // The chooser and the rates are replaceable members: the import, open and save methods go
  // through chooser_, and runBurn asks rates_ at the time of the burn.
  chooser_ = design_files::systemChooser(this);
  rates_.rapidRate = [this] { return state_.laser().rapidRate(); };
  rates_.acceleration = [this] { return state_.laser().acceleration(); };

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  canvasArea_ = new DesignCanvasArea(*this);
  // The canvas area alone has a stretch, so it takes whatever width the divider and the
  // fixed-width side panel leave.
  row->addWidget(canvasArea_, 1);
  divider_ = new QWidget(this);
  divider_->setFixedWidth(1);
  divider_->setAutoFillBackground(true);
  QPalette line = divider_->palette();
  line.setColor(QPalette::Window, widgets::separator);
  divider_->setPalette(line);
  row->addWidget(divider_);
  // Kept so that showSidePanel can append the panel to the right of the divider later.
  row_ = row;

  canvas_ = new DesignCanvas(state_, controller_, canvasArea_);
  // The screen's focus is the canvas's: where focus comes back to the screen
  // after a sheet, it lands where a click would put it.
  setFocusProxy(canvas_);
  connect(canvas_, &DesignCanvas::viewportChanged, this, &DesignScreen::refresh);

  bar_ = new Card(0.85, canvasArea_);
  bar_->setObjectName("floatingBar");
  auto* barRow = new QHBoxLayout(bar_);
  barRow->setContentsMargins(10, 8, 10, 8);
  barRow->setSpacing(10);
  frameButtons_ = new FrameButtons(state_, {}, bar_);
  barRow->addWidget(frameButtons_);
  // Created without an action; refresh() gives it one whenever the screen isn't busy.
  send_ = new widgets::PillButton("Send to Laser", {.icon = widgets::Icon::Bolt, .filled = true}, {}, bar_);
  send_->setObjectName("sendToLaser");
  barRow->addWidget(send_);

  // A child of the canvas area and not of the canvas, so it stays enabled while refresh() disables
  // the canvas, and can hold the focus.
  busyCard_ = new Card(1, canvasArea_);
  busyCard_->setObjectName("busyCard");
  busyCard_->setFocusPolicy(Qt::ClickFocus);
  auto* busyRow = new QHBoxLayout(busyCard_);
  busyRow->setContentsMargins(20, 16, 20, 16);
  busyRow->setSpacing(12);
  busyRow->addWidget(new widgets::Spinner({}, busyCard_));
  busyText_ = new QLabel(busyCard_);
  busyText_->setObjectName("busyText");
  busyText_->setFont(widgets::kitFont(15));
  busyRow->addWidget(busyText_);
  busyCard_->hide();

  // Until a save succeeds again: the user must not go on editing unaware.
  saveProblem_ = new Card(1, canvasArea_);
  saveProblem_->setObjectName("saveProblem");
  // The note has no layout in its card: placeOverlays sets its geometry, since the card's height
  // follows from how the text wraps.
  saveProblemNote_ = new widgets::Note(widgets::Icon::WarningFilled, {}, widgets::problem, saveProblem_);
  saveProblemNote_->setObjectName("saveProblemText");
  saveProblem_->hide();

  bindShortcuts();
  // Focus left nowhere (a rebuilt section took the focused field with it)
  // would leave the shortcuts dead until a click.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Put off to the next turn of the event loop, because focus may be nowhere only for a moment
    // while it moves from one widget to another. takeLostFocus then judges the settled state.
    if (!now) QTimer::singleShot(0, this, [this] { takeLostFocus(); });
  });
  // Both objects' changes share one coalescer, while a viewport change calls refresh() directly.
  auto* coalescer = new Coalescer([this] { refresh(); }, this);
  connect(&state_, &AppState::changed, coalescer, &Coalescer::request);
  connect(&controller_, &DesignController::changed, coalescer, &Coalescer::request);
  refresh();
}

BurnPreview* DesignScreen::preview() const { return preview_.data(); }

DesignScreen::~DesignScreen() {
  *alive_ = false;
  // The preview's parent is the window, not this screen, so it would live on with callbacks that
  // point at a deleted screen.
  if (preview_) delete preview_.data();
}

// The one place where the setting changes: the side panel's own switch calls back here, and
// refresh() hands the value to a panel that is already open.
void DesignScreen::setKeepProportions(bool keep) {
  keepProportions_ = keep;
  canvas_->setKeepProportions(keep);
  refresh();
}

// Gives 0 by 0 while the view has no bed with numeric sides; fit() treats that as having no bed to
// place.
QSizeF DesignScreen::bedSize() const {
  const Json& bed = memberOf(state_.view(), "bed");
  const Json& width = memberOf(bed, "width");
  const Json& height = memberOf(bed, "height");
  if (!width.is_number() || !height.is_number()) return {0, 0};
  return {width.get<double>(), height.get<double>()};
}

void DesignScreen::refresh() {
  // The refusal waited for the work: it goes with it.
  if (busyRefusal_ && !busy_ && !state_.working()) busyRefusal_->dismiss();
  // Refits only when the bed's size has changed, so an ordinary refresh keeps the user's zoom.
  // While the canvas has no size yet, fittedBed_ is left alone and canvasResized does the first
  // fit.
  const QSizeF bed = bedSize();
  if (bed != fittedBed_ && !controller_.canvasSize.isEmpty()) {
    // Stored before the fit is queued, so further refreshes in the meantime don't queue another
    // one.
    fittedBed_ = bed;
    QTimer::singleShot(0, this, [this] { fit(); });
  }
  showSidePanel(controller_.inspectorShown());
  // An empty function while busy leaves the button without an action, in addition to the whole bar
  // being disabled below.
  send_->set("Send to Laser", {.icon = widgets::Icon::Bolt, .filled = true},
             busy_ ? std::function<void()>() : [this] { prepareBurn(); });
  busyCard_->setVisible(busy_);
  // Only the parts are disabled, never the screen itself: its shortcuts must stay active to answer
  // with the busy refusal.
  canvas_->setEnabled(!busy_);
  bar_->setEnabled(!busy_);
  if (sidePanel_) sidePanel_->setEnabled(!busy_);
  const Json& saveProblem = memberOf(state_.view(), "saveProblem");
  const bool unsaved = saveProblem.is_string() && !saveProblem.get_ref<const std::string&>().empty();
  if (unsaved) saveProblemNote_->set(widgets::Icon::WarningFilled, QString::fromStdString(saveProblem.get<std::string>()), widgets::problem);
  saveProblem_->setVisible(unsaved);
  // Comes after the note's text is set, as the height of the save card depends on it.
  placeOverlays();
}

void DesignScreen::showSidePanel(bool shown) {
  divider_->setVisible(shown);
  // Built only while shown: hidden, nothing of it follows the design.
  if (!shown) {
    // Deleting a null pointer is harmless, so this also holds when the panel was never built or is
    // already gone.
    delete sidePanel_;
    sidePanel_ = nullptr;
    return;
  }
  // An open panel is kept and only told the current setting; building it anew on each refresh
  // would take the focus from a field in use.
  if (sidePanel_) return sidePanel_->setKeepProportions(keepProportions_);
  QPointer<DesignScreen> screen(this);
  sidePanel_ = new SidePanel(
      [screen](const QString& sentence) {
        if (screen) screen->problem(sentence);
      },
      keepProportions_, [this](bool keep) { setKeepProportions(keep); }, this);
  sidePanel_->setFixedWidth(380);
  row_->addWidget(sidePanel_);
}

void DesignScreen::canvasResized(QSize size) {
  // Set before the early return, so the canvas fills its area even when the controller already
  // holds this size.
  canvas_->setGeometry(QRect(QPoint(0, 0), size));
  if (size == controller_.canvasSize) return;
  const bool first = controller_.canvasSize.isEmpty();
  // Must be stored before fit(), which reads the size from the controller.
  controller_.canvasSize = size;
  // Records the bed that is about to be fitted, so the next refresh doesn't fit it a second time.
  fittedBed_ = bedSize();
  fit();
  // Runs after the resize event is done, since a refresh may add or remove the side panel and so
  // change the layout again.
  if (!first) QTimer::singleShot(0, this, [this] { refresh(); });
}

// Not a mere query: it also turns the bar's layout to a row or a column to suit the width. With
// frame buttons 250 wide and a send button 120 wide, one row needs 10 + 250 + 10 + 120 + 10 = 400
// pixels, so a canvas 424 wide keeps the row and one 400 wide, with 376 free, stacks them.
QSize DesignScreen::barSizeFor(int width) {
  auto* row = static_cast<QBoxLayout*>(bar_->layout());
  const QMargins margins = row->contentsMargins();
  const int oneRow = margins.left() + frameButtons_->sizeHint().width() + row->spacing() + send_->sizeHint().width() +
                     margins.right();
  const auto direction = oneRow <= width - 2 * barInset ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (row->direction() != direction) {
    row->setDirection(direction);
    // Stacked, the send button sits at the right; back in a row, the empty alignment lets it fill
    // its cell again.
    row->setAlignment(send_, direction == QBoxLayout::TopToBottom ? Qt::AlignRight : Qt::Alignment());
    // Makes the layout work out its new direction now, so that the size hint read below belongs to
    // it.
    row->activate();
  }
  // On a canvas too narrow even for the column, the bar is squeezed to the free width, and never
  // to less than 0.
  return bar_->sizeHint().boundedTo(QSize(std::max(0, width - 2 * barInset), QWIDGETSIZE_MAX));
}

void DesignScreen::placeOverlays() {
  const QSize area = canvasArea_->size();
  const QSize wanted = barSizeFor(area.width());
  // Measured from the right edge: on an area 1000 wide, a bar of 400 starts at 588 and ends 12
  // pixels before the edge.
  bar_->setGeometry(area.width() - barInset - wanted.width(), barInset, wanted.width(), wanted.height());
  bar_->raise();
  const QSize busy = busyCard_->sizeHint();
  busyCard_->setGeometry((area.width() - busy.width()) / 2, (area.height() - busy.height()) / 2, busy.width(),
                         busy.height());
  // The order of the raise calls decides what covers what on a small canvas: the bar lowest, then
  // the busy card, with the save problem on top.
  busyCard_->raise();
  // At the foot of the canvas, above the design, as wide as the text needs.
  const int width = std::max(0, std::min(saveProblemWidth, area.width() - 2 * barInset));
  // On an area 800 wide the card is 560 and its text 532; on one 300 wide they are 276 and 248.
  // The lower limit of 1 keeps heightForWidth from being asked about a zero or negative width.
  const int textWidth = std::max(1, width - 2 * saveProblemPadding);
  const int textHeight = saveProblemNote_->heightForWidth(textWidth);
  const int height = textHeight + 2 * saveProblemPadding;
  saveProblem_->setGeometry((area.width() - width) / 2, area.height() - barInset - height, width, height);
  saveProblemNote_->setGeometry(saveProblemPadding, saveProblemPadding, textWidth, textHeight);
  saveProblem_->raise();
}

void DesignScreen::fit() {
  // The bed fits below the floating bar, so nothing of it lies under the bar.
  const QSizeF canvas(controller_.canvasSize);
  // With a bar 50 pixels high the band is 62, so on a canvas 800 high the bed is fitted into the
  // lower 738.
  const int band = barInset + barSizeFor(controller_.canvasSize.width()).height();
  const QSizeF bed = bedSize();
  // Without a bed, or on a canvas no higher than the band, there is nothing sensible to keep free,
  // so the whole canvas is used.
  if (bed.width() > 0 && bed.height() > 0 && canvas.width() > 0 && canvas.height() - band > 0) {
    controller_.viewport.fit(bed, QSizeF(canvas.width(), canvas.height() - band));
    // The fit was made for an area that starts at 0; this moves the result down below the band.
    controller_.viewport.offset.ry() += band;
  } else {
    controller_.viewport.fit(bed, canvas);
  }
  // The viewport was changed directly in the controller, so the canvas is asked to repaint here.
  canvas_->update();
}

void DesignScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A child that held the focus before the screen was hidden keeps it; otherwise the focus proxy
  // passes it to the canvas.
  if (!focusWidget()) setFocus(Qt::OtherFocusReason);
}

void DesignScreen::takeLostFocus() {
  // Asks the window for its focus widget, not the application: when the user switches to another
  // program, the window still remembers its own and nothing is moved.
  if (!isVisible() || preview_ || window()->focusWidget()) return;
  for (const auto* overlay : window()->findChildren<widgets::Overlay*>(Qt::FindDirectChildrenOnly)) {
    // An open overlay has a claim to the keyboard, so the canvas must not take it. One that is
    // dismissed but still visible no longer counts.
    if (overlay->isVisible() && !overlay->dismissed()) return;
  }
  canvas_->setFocus(Qt::OtherFocusReason);
}

void DesignScreen::command(const char* name, const Json& arguments) {
  // The engine's sentences for the shortcuts and the menus' commands are
  // dropped: the design is unchanged. Morv's own refusal while it works is
  // told, or the key would seem dead.
  if (busy_) return refuseWhileBusy();
  // A duplicate of a large selection answers megabytes: made and read off
  // the window's thread. A key pressed meanwhile waits its turn.
  const bool large = std::string_view(name) == "duplicate";
  // The name is compared by content through string_view; comparing the two char pointers would not
  // be reliable.
  state_.runInTurn(this, name, arguments, large ? AppState::Turn::background : AppState::Turn::here);
}

void DesignScreen::bindShortcuts() {
  // The entries that go through command() get the busy refusal there, while Ctrl+B has its own
  // check because a repeat during its own preparation is no error.
  const std::pair<QKeySequence, std::function<void()>> bindings[] = {
      {QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { command("undo"); }},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] { command("redo"); }},
      {QKeySequence(Qt::CTRL | Qt::Key_A), [this] { command("selectAll"); }},
      {QKeySequence(Qt::CTRL | Qt::Key_D), [this] { command("duplicate"); }},
      {QKeySequence(Qt::CTRL | Qt::Key_B), [this] {
         // Pressed again while its own preparation runs, it is the same ask.
         if (busy_ && busyText_->text() != preparingTheBurn) return refuseWhileBusy();
         // While its own preparation runs, or with a preview open, this returns without doing
         // anything.
         prepareBurn();
       }},
      {QKeySequence(Qt::CTRL | Qt::Key_0), [this] { fit(); }},
      {QKeySequence(Qt::Key_Delete), [this] { command("delete"); }},
      {QKeySequence(Qt::Key_Backspace), [this] { command("delete"); }},
  };
  for (const auto& [keys, action] : bindings) {
    auto* shortcut = new QShortcut(keys, this);
    // Only while focus is inside; a text field that takes the key keeps it.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // The connection copies the action, so it stays valid after the local array is gone.
    connect(shortcut, &QShortcut::activated, this, action);
  }
}

std::vector<DesignScreen::MenuEntry> DesignScreen::addMenu() {
  using widgets::Icon;
  // The kind given to importDrawing is both the file extension the chooser offers and the value
  // the engine receives.
  return {
      {"Text…", Icon::Plus, [this] { sheets::showAddTextSheet(this); }},
      {"SVG File…", Icon::Folder, [this] { importDrawing("svg"); }},
      {"DXF File…", Icon::Folder, [this] { importDrawing("dxf"); }},
      {"PDF File…", Icon::Folder, [this] { importDrawing("pdf"); }},
      {"Image File…", Icon::Camera, [this] { importImage(); }},
  };
}

// The entries are built from the state at the time of the call, so the labels and enabled flags
// hold only for a menu shown right away and must be asked for again for the next one.
std::vector<DesignScreen::MenuEntry> DesignScreen::moreMenu() {
  using widgets::Icon;
  const Json& selection = memberOf(state_.view(), "selection");
  const bool selected = selection.is_array() && !selection.empty();
  CameraUnderlay& underlay = state_.underlay();
  const bool underlayOn = underlay.enabled();
  const BridgeController* bridge = state_.laser().bridge();
  const bool bridgeInUse = bridge != nullptr;
  // Calibrations are kept by the bridge's name, so one made with another bridge doesn't enable the
  // camera entry.
  const bool bridgeHasModel = bridge && CameraCalibrations::load(state_.prefs(), bridge->bridgeName()).has_value();
  MenuEntry divider;
  divider.divider = true;
  // The camera entry is enabled when the underlay is on, even without a bridge or a calibration,
  // so that it can still be hidden.
  return {
      {"Delete", Icon::Trash, [this] { command("delete"); }, selected, true},
      {"Select All", Icon::Check, [this] { command("selectAll"); }},
      {"Duplicate", Icon::Plus, [this] { command("duplicate"); }, selected},
      divider,
      {"Material Test…", Icon::Laser, [this] { openMaterialTest(); }},
      {underlayOn ? "Hide Camera on Bed" : "Show Camera on Bed", Icon::Camera,
       [this] { state_.underlay().setEnabled(!state_.underlay().enabled()); }, underlayOn || bridgeHasModel},
      {"Line Up the Camera…", Icon::Camera,
       [this] {
         // Looked up again when the entry is chosen, because the bridge seen while the menu was
         // built may be gone by then.
         if (BridgeController* inUse = state_.laser().bridge())
           camera_alignment::showCameraCalibration(this, state_, *inUse);
       },
       bridgeInUse},
      divider,
      {"Open…", Icon::Folder, [this] { openDesign(); }},
      {"Save As…", Icon::Folder, [this] { saveDesign(); }},
      divider,
      {"Set-up Guide", Icon::Info, [this] { platform::openLink(state_.platform(), this, setupGuideAddress); }},
      {"Fit Bed", Icon::Frame, [this] { fit(); }},
      {"Inspector", Icon::Gear, [this] { controller_.toggleInspector(); }},
  };
}

void DesignScreen::openMaterialTest() {
  // The sheet may answer after this screen is gone; the guarded pointer is null then and the test
  // is dropped.
  QPointer<DesignScreen> alive(this);
  material_test::showMaterialTestSheet(this, [alive](Json test) {
    if (alive) alive->prepareBurn(std::move(test));
  });
}

void DesignScreen::refuseWhileBusy() {
  // Repeated key presses don't stack refusals: while one is open, another isn't shown. refresh()
  // dismisses it once the work ends.
  if (busyRefusal_ && !busyRefusal_->dismissed()) return;
  busyRefusal_ = widgets::showRefusal(this, AppState::workingRefusal);
}

void DesignScreen::problem(const QString& sentence) { widgets::showProblem(this, sentence, "Can't do that"); }

void DesignScreen::notice(const QString& sentence) { widgets::showProblem(this, sentence, "Imported"); }

void DesignScreen::importDrawing(const QString& kind) {
  if (busy_) return refuseWhileBusy();
  const QString label = kind.toUpper();
  design_files::Request request{design_files::Request::Mode::open, "Import " + label, {{label, {kind}}}, {}};
  std::weak_ptr<bool> alive = alive_;
  chooser_(request, [this, alive, kind](std::optional<QString> path) {
    // No path means the chooser was cancelled. Whether the screen is still alive must be known
    // before any member is used.
    if (!path || alive.expired()) return;
    const QString name = design_files::withoutExtension(QFileInfo(*path).fileName());
    // The engine is given the path behind "file:" and not the contents, so the file isn't read
    // here.
    runLong("Importing the drawing…", "importDrawing",
            Json{{"kind", kind.toStdString()}, {"data", "file:" + pathOf(*path)}, {"name", name.toStdString()}},
            [this](const std::string& sentence) {
              if (!sentence.empty()) return problem(QString::fromStdString(sentence));
              // The tool changes only after a successful import; a refusal returned above and left
              // it alone.
              controller_.setTool(DesignTool::select);
              showImportNotes();
            });
  });
}

// Must be called straight from a finished import, as it reads whatever result the state holds at
// that moment. The two texts are independent, so one import can show both messages.
void DesignScreen::showImportNotes() {
  const Json& result = state_.result();
  if (const Json& text = memberOf(result, "notice"); text.is_string() && !text.get<std::string>().empty()) {
    notice(QString::fromStdString(text.get<std::string>()));
  }
  if (const Json& text = memberOf(result, "problem"); text.is_string() && !text.get<std::string>().empty()) {
    problem(QString::fromStdString(text.get<std::string>()));
  }
}

void DesignScreen::importImage() {
  if (busy_) return refuseWhileBusy();
  design_files::Request request{design_files::Request::Mode::open,
                                "Import a Picture",
                                {{"Pictures", {"png", "jpg", "jpeg", "gif", "tif", "tiff", "webp", "bmp", "svg", "pdf"}}},
                                {}};
  std::weak_ptr<bool> alive = alive_;
  chooser_(request, [this, alive](std::optional<QString> path) {
    if (!path || alive.expired()) return;
    const QString fileName = QFileInfo(*path).fileName();
    // Only the last dot counts: "plan.v2.SVG" gives "svg". A name without a dot gives an empty
    // extension and is treated as a picture.
    const qsizetype dot = fileName.lastIndexOf('.');
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    const std::string name = design_files::withoutExtension(fileName).toStdString();
    const std::string file = "file:" + pathOf(*path);
    // A drawing picked here shows no import notes and keeps the tool.
    if (extension == "svg" || extension == "pdf") {
      return runLong("Importing the drawing…", "importDrawing",
                     Json{{"kind", extension.toStdString()}, {"data", file}, {"name", name}},
                     [this](const std::string& sentence) {
                       if (!sentence.empty()) problem(QString::fromStdString(sentence));
                     });
    }
    runLong("Adding the picture…", "addImage", Json{{"data", file}, {"name", name}},
            [this](const std::string& sentence) {
              if (!sentence.empty()) problem(QString::fromStdString(sentence));
              // Unlike importDrawing, the select tool is set after a refusal too.
              controller_.setTool(DesignTool::select);
            });
  });
}

void DesignScreen::openDesign() {
  if (busy_) return refuseWhileBusy();
  design_files::Request request{design_files::Request::Mode::open, "Open a Design", {{"Morv design", {"morv"}}}, {}};
  std::weak_ptr<bool> alive = alive_;
  chooser_(request, [this, alive](std::optional<QString> path) {
    if (!path || alive.expired()) return;
    runLong("Opening the design…", "replaceDesign", Json{{"data", "file:" + pathOf(*path)}},
            [this](const std::string& sentence) {
              if (!sentence.empty()) problem(QString::fromStdString(sentence));
            });
  });
}

void DesignScreen::runLong(const QString& label, const char* command, const Json& arguments,
                           std::function<void(const std::string&)> done) {
  // Checked again although the callers did so before opening the chooser: other work may have
  // started while it was open.
  if (busy_) return refuseWhileBusy();
  // Done before the side panel is disabled, so a field being edited loses the focus in the
  // ordinary way, which is when Qt's editors finish an edit.
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  setBusy(true, label);
  state_.runInBackground(this, command, arguments, [this, done = std::move(done)](std::string sentence) {
    // Busy ends first, because a disabled canvas can't take the focus on the next line. The
    // callback comes last, so a dialog it opens appears over a working screen and keeps the focus.
    setBusy(false);
    setFocus();
    done(sentence);
  });
}

void DesignScreen::saveDesign() {
  if (busy_) return refuseWhileBusy();
  design_files::Request request{design_files::Request::Mode::save, "Save the Design", {}, "Design.morv"};
  std::weak_ptr<bool> alive = alive_;
  chooser_(request, [this, alive](std::optional<QString> path) {
    // The chooser may have been open for a while, so busy is checked again; here the save is
    // dropped without a message.
    if (!path || alive.expired() || busy_) return;
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    setBusy(true, "Saving the design…");
    // Needs its endWork on every outcome, or the state would count as working for good. The
    // background step captures copies only and no pointer to the screen.
    state_.beginWork();
    // A large design's text runs to megabytes: made and written off the UI thread.
    inBackground(
        this,
        [engine = state_.engine(), file = std::filesystem::path(pathOf(*path)),
         fileName = QFileInfo(*path).fileName().toStdString()] { return writeDesign(engine, file, fileName); },
        [this](Outcome<std::string> outcome) {
          // Ends before setBusy(false), whose refresh dismisses a waiting refusal only when the
          // state is no longer working.
          state_.endWork();
          setBusy(false);
          setFocus();
          // writeDesign returns its own failures as a sentence, empty when saved; outcome.problem
          // stands in when the background step gave no value at all.
          const std::string sentence = outcome.value ? *outcome.value : outcome.problem;
          if (!sentence.empty()) problem(QString::fromStdString(sentence));
        });
  });
}

void DesignScreen::setBusy(bool busy, const QString& label) {
  // The canvas goes inert behind the busy card: the card holds the keyboard
  // meanwhile, so the shortcuts still answer (with the busy sentence).
  QWidget* focused = window()->focusWidget();
  // Both focus facts are taken before refresh(), since disabling the canvas or hiding the card
  // moves the focus and would spoil the answer.
  const bool focusHere = !focused || focused == this || isAncestorOf(focused);
  const bool cardFocused = focused == busyCard_;
  busy_ = busy;
  if (busy) busyText_->setText(label);
  refresh();
  // Only after refresh() is the card visible and, in the other case, the canvas enabled, so the
  // focus is moved here. A focus outside this screen is left where it is.
  if (busy && focusHere) busyCard_->setFocus(Qt::OtherFocusReason);
  if (!busy && cardFocused) canvas_->setFocus(Qt::OtherFocusReason);
}

// Without a test the current design is burned; with one, the material test it describes.
void DesignScreen::prepareBurn(std::optional<Json> test) {
  // One preparation, one preview: the shortcut, the hook and the material
  // test must not open a second.
  if (busy_ || preview_) return;
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  // Set at once and not when the work begins, so the guard above also covers the short wait before
  // runBurn.
  setBusy(true, preparingTheBurn);
  // The busy card is drawn before the work starts.
  QTimer::singleShot(30, this, [this, test = std::move(test)] { runBurn(test); });
}

void DesignScreen::runBurn(std::optional<Json> test) {
  Json request = Json::object();
  request["cmd"] = test ? "materialTest" : "prepareBurn";
  const Json& profile = state_.profile();
  // A key missing from the profile is left out of the request and not sent as null.
  for (const char* key : {"scanOffsets", "rotary"}) {
    if (const Json& value = memberOf(profile, key); !value.is_null()) request[key] = value;
  }
  // Either hook may be unset or have no value yet, and a rate of 0 or less is left out as well, so
  // the engine receives only positive rates.
  const std::optional<double> rapid = rates_.rapidRate ? rates_.rapidRate() : std::nullopt;
  if (rapid && *rapid > 0) request["rapidRate"] = *rapid;
  const std::optional<double> acceleration = rates_.acceleration ? rates_.acceleration() : std::nullopt;
  if (acceleration && *acceleration > 0) request["acceleration"] = *acceleration;
  if (test) request["test"] = *test;
  // A photo's answer runs to hundreds of megabytes: read off the UI thread,
  // through the same engine library. The preview draws the moves as soon as
  // it opens, so they are read here too: the answer's text is let go of
  // before the preview asks the engine for its picture.
  const Engine engine = state_.engine();
  // The request is put together on the UI thread and passed as text, so the background step reads
  // neither the state nor the profile.
  state_.beginWork();
  inBackground(
      this,
      [engine, text = request.dump()] {
        BurnResult result = BurnResult::fromAnswer(engine.exchange(text));
        (void)result.moves();
        return result;
      },
      [this, framed = test ? Framed::burn : Framed::design](Outcome<BurnResult> outcome) {
        state_.endWork();
        setBusy(false);
        if (!outcome.value) {
          problem(QString::fromStdString(outcome.problem));
          // A failed run reports its end here; a successful one reports it when the preview
          // closes, so a listener hears of both.
          emit burnFinished();
          return;
        }
        openPreview(std::move(*outcome.value), framed);
      });
}

void DesignScreen::openPreview(BurnResult result, Framed framed) {
  // The preview covers the whole window and not just this tab, so it is the window's child and
  // needs a follower for its size.
  QWidget* page = window();
  // Only what framing reads: the answer's G-code text is tens of megabytes.
  Json box = Json::object();
  // The small object is what the framing callback captures and keeps for as long as the preview is
  // open.
  box["burnBounds"] = memberOf(result.info(), "burnBounds");
  box["startsAtLaserPosition"] = memberOf(result.info(), "startsAtLaserPosition");
  // The result shares its parts: its text is never copied here.
  auto* preview = new BurnPreview(
      state_, result, [this, result] { send(result.info()); },
      [this, framed, box](std::function<void(std::optional<QString>)> done) {
        // Converts the optional sentence from std::string to QString; an empty optional stays
        // empty.
        auto shown = [done](std::optional<std::string> sentence) {
          done(sentence ? std::optional<QString>(QString::fromStdString(*sentence)) : std::nullopt);
        };
        // A material test is framed by the bounds of its burn, the design by the outline the state
        // holds when the button is pressed.
        if (framed == Framed::burn) return framing::frameBurn(state_, box, shown);
        framing::frameDesign(state_, state_.frameOutline(), shown);
      },
      page);
  // Set before the preview is shown, so takeLostFocus and prepareBurn already see it while the
  // focus moves.
  preview_ = preview;
  preview->setGeometry(page->rect());
  page->installEventFilter(new WindowFollower(page, preview));
  preview->show();
  preview->raise();
  preview->setFocus();
  connect(preview, &BurnPreview::closeRequested, this, [this, preview] {
    // send() sets this property when the job is refused. It holds for one close request only: that
    // one is swallowed and the next closes the preview.
    if (preview->property("keepOpen").toBool()) {
      preview->setProperty("keepOpen", false);
      return;
    }
    preview->hide();
    // Deleted later, since this code runs inside a signal of the preview itself.
    preview->deleteLater();
    // Cleared now and not at the deletion, so a new burn can start at once.
    preview_ = nullptr;
    setFocus();
    emit burnFinished();
  });
}

void DesignScreen::send(const Json& info) {
  // Gives the reference below something lasting to bind to when there is no text, so a large
  // G-code text isn't copied just to cover that case.
  static const std::string none;
  const Json& nameValue = memberOf(info, "name");
  const Json& textValue = memberOf(info, "text");
  const std::string name = nameValue.is_string() ? nameValue.get<std::string>() : "";
  const std::string& text = textValue.is_string() ? textValue.get_ref<const std::string&>() : none;
  try {
    // May throw, so it comes before the tab change and the engine command: a refused job reaches
    // neither.
    state_.setPendingJob(PendingJob::fromText(state_.engine(), name, text));
  } catch (const std::exception& failure) {
    // The job was refused: the preview stays with the sentence over it, the
    // tab and the design's serial numbers as they were.
    if (preview_) {
      preview_->setProperty("keepOpen", true);
      widgets::showProblem(preview_, QString::fromUtf8(failure.what()));
    }
    return;
  }
  state_.setTab(AppTab::laser);
  // Only a job named exactly "Design" is reported to the engine; a job with another name or none
  // leaves the design untouched.
  if (name == "Design") command("sentToLaser");
}
