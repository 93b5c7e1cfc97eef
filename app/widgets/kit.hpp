#pragma once

// The controls every screen is built from. Each is a small painted widget
// that the screen keeps and refreshes in place through its setters. A
// control given no action is unavailable: drawn dimmed or grey, it takes no
// clicks and no focus.
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QPainter;
class QTimer;
class QVBoxLayout;

namespace widgets {

// The colour roles of the kit.
inline const QColor accent{0xFF, 0x5A, 0x1F};
inline const QColor problem{0xFF, 0x3B, 0x30};
inline const QColor warning{0xFF, 0x95, 0x00};
inline const QColor success{0x34, 0xC7, 0x59};
inline const QColor secondaryText = QColor::fromRgba(0x993C3C43);
inline const QColor disabled = QColor::fromRgba(0x4D3C3C43);
inline const QColor tint = QColor::fromRgba(0x1F787880);
inline const QColor separator = QColor::fromRgba(0x4A3C3C43);
inline const QColor card{0xFF, 0xFF, 0xFF};
inline const QColor bodyText{0, 0, 0};

inline constexpr double dimmed = 0.4;
inline constexpr double bigButtonDimmed = 0.5;
inline constexpr double focusRingWidth = 2;  // pixels, in the accent

// The application's face at `points` logical pixels.
QFont kitFont(double points, QFont::Weight weight = QFont::Normal);

// Our own line icons.
enum class Icon {
  None, Plus, Minus, Check, Close, Play, Pause, Stop, Home, ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
  Warning, Info, Trash, Gear, Link, Frame, Laser, Folder, Camera, Refresh, Bolt,
  Flame, Document, Unlock, WifiWarning, StopSign, People, Compass, Question, Download, Code, Antenna, Desktop,
  BoltCircle, Shield, CameraOff, Crosshair, WarningFilled, Grid, Offset, MagicWand, Scribble, Book,
};
void drawIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& colour);
// A smooth rounded ground in one colour, without an outline.
void fillRounded(QPainter& painter, const QRectF& box, const QColor& colour, double radius);
// A pill of `fill` as high as `box`, with round ends, without an outline.
void capsule(QPainter& painter, const QRectF& box, const QColor& fill);
// A drop-down's up-down chevron, 8 × 12 px round (x, y), in the painter's pen.
void drawUpDownChevron(QPainter& painter, double x, double y);

// A drop-down or slider in a scrolling column never turns its value on the
// wheel: the wheel over it scrolls the nearest scrolling area around it.
void passWheelOn(QWidget* control);

// A focus ring inside `box`, its corners rounded by `radius` at most.
QPainterPath focusRingOf(const QRect& box, double radius);

// The base of every tappable control: runs its action on a click released
// inside it, or on Space or Return while focused.
class TapControl : public QWidget {
  Q_OBJECT

 public:
  explicit TapControl(QWidget* parent = nullptr);
  void setAction(std::function<void()> action);
  bool hasAction() const { return bool(action_); }
  // The opacity the control is drawn at, as it is now.
  double drawnOpacity() const { return hasAction() ? 1.0 : unavailableOpacity(); }
  // Runs the action, if there is one, as a tap does.
  void tap();

 protected:
  // 1 for controls that turn grey instead of dimming.
  virtual double unavailableOpacity() const { return dimmed; }
  virtual void paintContent(QPainter& painter) = 0;
  // The ring drawn round the control while it has the keyboard focus.
  virtual QPainterPath focusRing() const;
  virtual void actionChanged() {}
  bool pressed() const { return pressed_; }

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> action_;
  bool pressed_ = false;
};

class PillButton : public TapControl {
  Q_OBJECT

 public:
  struct Look {
    Icon icon = Icon::None;
    Icon leading = Icon::None;  // drawn before the icon (the dashed frame on the design side)
    bool filled = false;
    bool small = false;
    // Draws a leading graphic of our own in its box where `leading` is None.
    std::function<void(QPainter& painter, const QRectF& box)> leadingPaint = nullptr;
  };
  PillButton(QString label, Look look, std::function<void()> action, QWidget* parent = nullptr);
  void set(QString label, Look look, std::function<void()> action);
  QSize sizeHint() const override;

 protected:
  void paintContent(QPainter& painter) override;
  QPainterPath focusRing() const override { return focusRingOf(rect(), height() / 2.0); }

 private:
  QString label_;
  Look look_;
};

class ToolbarButton : public TapControl {
  Q_OBJECT

 public:
  ToolbarButton(QString label, std::function<void()> action, bool flagged = false, QWidget* parent = nullptr);
  void set(QString label, std::function<void()> action, bool flagged);
  QSize sizeHint() const override;

 protected:
  void paintContent(QPainter& painter) override;

 private:
  QString label_;
  bool flagged_ = false;
};

// One segment per entry, in order; choosing one calls the action with its value.
class Segmented : public QWidget {
  Q_OBJECT

 public:
  using Entries = std::vector<std::pair<QString, QString>>;  // value, label
  Segmented(Entries entries, QString selected, std::function<void(const QString&)> onChange,
            QWidget* parent = nullptr);
  void set(Entries entries, QString selected, std::function<void(const QString&)> onChange);
  QSize sizeHint() const override;
  // Chooses the segment at `index` as a click does.
  void choose(int index);
  const Entries& entries() const { return entries_; }
  const QString& selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Entries entries_;
  QString selected_;
  std::function<void(const QString&)> onChange_;
};

// `text` laid out in lines of at most `width` pixels in `face`, at most
// `maxLines` of them, broken between words where it can; what still doesn't
// fit is cut at its end with an ellipsis.
QStringList wrappedLines(const QString& text, const QFont& face, double width, int maxLines);

// A row of a GroupCard: label and detail at the left, the trailing control
// at the right (at most 70 % of the row). A trailing QLabel is text: it takes
// the room the label leaves, and where both don't fit on one line it wraps
// onto a second (the label keeps at least half the row), cut at its end
// only past that. Without a tap it is an ordinary row.
class GroupRow : public TapControl {
  Q_OBJECT

 public:
  GroupRow(QString label, QWidget* parent = nullptr);
  void setLabel(QString label);
  void setDetail(std::optional<QString> detail);
  // The row takes the widget; a new one replaces (and deletes) the old.
  void setTrailing(QWidget* trailing);
  QWidget* trailing() const { return trailing_; }
  const QString& label() const { return label_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  // The lines the trailing text shows at the row's width; none when the
  // trailing control is not text.
  QStringList trailingLines() const;

 protected:
  double unavailableOpacity() const override { return 1.0; }
  void paintContent(QPainter& painter) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TextPlace {
    double width = 0;
    QStringList lines;
  };
  TextPlace placeText(int rowWidth) const;
  int baseHeight() const;
  void placeTrailing();
  QString label_;
  std::optional<QString> detail_;
  QWidget* trailing_ = nullptr;
};

// A row a card makes only once it comes near the part of the window that
// shows it: a card of thousands of rows (a layer for each colour of a
// drawing) costs what its shown rows cost.
struct LaterRow {
  int height = 44;  // the made row's height
  std::function<QWidget*()> make;
};
// A row given to a card: made already, or to be made later.
struct CardRow {
  CardRow(QWidget* made) : widget(made) {}
  CardRow(LaterRow row) : later(std::move(row)) {}
  QWidget* widget = nullptr;
  LaterRow later;
};
// How many rows of a long card are made at once: more than a window shows.
inline constexpr std::size_t eagerRows = 32;

// White rounded card of rows with hairline dividers between them.
class GroupCard : public QWidget {
  Q_OBJECT

 public:
  explicit GroupCard(std::vector<QWidget*> rows = {}, QWidget* parent = nullptr);
  // The card takes the rows; rows no longer given are deleted.
  void setRows(std::vector<QWidget*> rows);
  // The same, some rows made only once they come into view.
  void setLazyRows(std::vector<CardRow> rows);
  int rowCount() const { return int(entries_.size()); }
  // The dividers drawn: one between each two neighbouring rows.
  int dividerCount() const { return entries_.empty() ? 0 : int(entries_.size()) - 1; }
  // The row at `index`, made now if it was still to be made.
  QWidget* row(int index);
  int laterCount() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using Entry = CardRow;  // no widget while still to be made
  void relayout();
  void make(std::size_t first, std::size_t end);
  void makeShown();

  QVBoxLayout* layout_;
  std::vector<Entry> entries_;
  bool makeQueued_ = false;
};

// Text lines of the kit: labels in a fixed face and colour.
QLabel* sectionHeader(const QString& title, QWidget* parent = nullptr);
QLabel* footnote(const QString& text, QWidget* parent = nullptr);
QLabel* cardTitle(const QString& text, QWidget* parent = nullptr);

class IconButton;
class NamedLine;

class StepperRow : public GroupRow {
  Q_OBJECT

 public:
  StepperRow(QString label, int value, int minimum, int maximum, std::function<void(int)> onChange,
             QWidget* parent = nullptr);
  void set(QString label, int value, int minimum, int maximum, std::function<void(int)> onChange);
  TapControl* minus() const;
  TapControl* plus() const;

 private:
  IconButton* minus_;
  IconButton* plus_;
};

class Switch : public TapControl {
  Q_OBJECT

 public:
  explicit Switch(QWidget* parent = nullptr);
  void setOn(bool on);
  bool isOn() const { return on_; }
  QSize sizeHint() const override { return {51, 31}; }

 protected:
  void paintContent(QPainter& painter) override;

 private:
  bool on_ = false;
};

class SwitchRow : public GroupRow {
  Q_OBJECT

 public:
  SwitchRow(QString label, bool value, std::function<void(bool)> onChange, QWidget* parent = nullptr);
  void set(QString label, bool value, std::function<void(bool)> onChange);
  Switch* toggle() const { return switch_; }

 private:
  Switch* switch_;
};

class ActionRow : public TapControl {
  Q_OBJECT

 public:
  ActionRow(Icon icon, QString label, std::function<void()> action, bool destructive = false,
            QWidget* parent = nullptr);
  void set(Icon icon, QString label, std::function<void()> action, bool destructive);
  QSize sizeHint() const override;
  // A label too long for the row wraps onto a second line, and the row
  // grows; only what two lines can't hold is cut, with an ellipsis.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QStringList labelLines() const { return labelLines(width()); }

 protected:
  void paintContent(QPainter& painter) override;

 private:
  QStringList labelLines(int width) const;

  Icon icon_;
  QString label_;
  bool destructive_ = false;
};

// The content of one pop-up menu entry; the entry carries the action.
class MenuRow : public QWidget {
  Q_OBJECT

 public:
  MenuRow(Icon icon, QString label, bool destructive = false, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
  QString label_;
  bool destructive_;
};

// An icon and a wrapping text line; the icon accent, the text black, unless a colour is given.
class Note : public QWidget {
  Q_OBJECT

 public:
  Note(Icon icon, QString text, std::optional<QColor> colour = {}, QWidget* parent = nullptr);
  void set(Icon icon, QString text, std::optional<QColor> colour);
  const QString& text() const { return text_; }
  QColor iconColour() const;
  QColor textColour() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
  QString text_;
  std::optional<QColor> colour_;
};

// A white card of the full width holding a column; a 2-point border when coloured.
class LaserCard : public QWidget {
  Q_OBJECT

 public:
  explicit LaserCard(std::optional<QColor> border = {}, QWidget* parent = nullptr);
  void setBorder(std::optional<QColor> border);
  QVBoxLayout* column() const { return column_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* column_;
  std::optional<QColor> border_;
};

class IconLabel : public QWidget {
  Q_OBJECT

 public:
  IconLabel(QString text, Icon icon, QColor colour, double size, QFont::Weight weight = QFont::Normal,
            QWidget* parent = nullptr);
  void set(QString text, Icon icon, QColor colour, double size, QFont::Weight weight);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  Icon icon_;
  QColor colour_;
  double size_;
  QFont::Weight weight_;
};

class BigButton : public TapControl {
  Q_OBJECT

 public:
  struct Look {
    Icon icon = Icon::None;
    QColor colour = accent;
    double height = 64;
    double labelSize = 22;
    QFont::Weight weight = QFont::DemiBold;
  };
  BigButton(QString label, Look look, std::function<void()> action, QWidget* parent = nullptr);
  void set(QString label, Look look, std::function<void()> action);
  QSize sizeHint() const override;

 protected:
  double unavailableOpacity() const override { return bigButtonDimmed; }
  void paintContent(QPainter& painter) override;

 private:
  QString label_;
  Look look_;
};

class IconPad : public TapControl {
  Q_OBJECT

 public:
  IconPad(Icon icon, std::function<void()> action, QString tooltip = {}, double iconSize = 28,
          QWidget* parent = nullptr);
  void set(Icon icon, std::function<void()> action, QString tooltip, double iconSize);
  QColor iconColour() const { return hasAction() ? accent : disabled; }
  QSize sizeHint() const override { return {80, 70}; }

 protected:
  double unavailableOpacity() const override { return 1.0; }
  void paintContent(QPainter& painter) override;

 private:
  Icon icon_;
  double iconSize_;
};

class LinkText : public TapControl {
  Q_OBJECT

 public:
  LinkText(QString text, std::function<void()> action, Icon icon = Icon::None, double size = 17,
           QWidget* parent = nullptr);
  void set(QString text, std::function<void()> action, Icon icon, double size);
  QColor colour() const { return hasAction() ? accent : disabled; }
  QSize sizeHint() const override;

 protected:
  double unavailableOpacity() const override { return 1.0; }
  void paintContent(QPainter& painter) override;
  void actionChanged() override;

 private:
  QString text_;
  Icon icon_;
  double size_;
};

// Spins while shown.
class Spinner : public QWidget {
  Q_OBJECT

 public:
  explicit Spinner(std::optional<QColor> colour = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::optional<QColor> colour_;
  QTimer* timer_;
  int step_ = 0;
};

class LabelledSpinner : public QWidget {
  Q_OBJECT

 public:
  explicit LabelledSpinner(QString label, QWidget* parent = nullptr);
  // `label` may start with a name, which gives way as NamedLine's does.
  void setLabel(const QString& label, const QString& name = {});

 private:
  NamedLine* label_;
};

class ProgressBar : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressBar(double fraction = 0, QWidget* parent = nullptr);
  void setFraction(double fraction);
  // The part drawn filled, 0…1.
  double shownFraction() const;
  QSize sizeHint() const override { return {200, 4}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_ = 0;
};

}  // namespace widgets
