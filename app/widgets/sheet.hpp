#pragma once

// The one modal sheet of the design side: a header of cancel, title and
// optional action over a body that scrolls under it.
#include <QFuture>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QScrollArea;

namespace widgets {
class Overlay;
class TapControl;
}  // namespace widgets

namespace sheets {

class Sheet;

struct SheetOptions {
  // Builds the body; it is given the sheet, through which it may close it.
  std::function<QWidget*(Sheet& sheet)> body;
  QString title;
  std::optional<QString> action;  // without one the header has no action button
  QString cancel = "Cancel";
  // Runs when the action is pressed; the sheet then closes, unless it
  // answers false (a refusal the user can mend in the sheet).
  std::function<bool()> onAction;
  double width = 520;              // the greatest width
};

// The frame every sheet shares: the rounded ground it paints and clips to,
// and a body that grows or shrinks having the overlay place it again.
class SheetFrame : public QWidget {
 protected:
  explicit SheetFrame(widgets::Overlay& overlay) : overlay_(overlay) {}
  // The body whose size changes place the sheet again.
  void followSize(QWidget* body);
  // The rectangle of a sheet `width` wide that would be `wanted` high, at
  // most `tallest`, in an overlay of `area`: centred when it opens (or the
  // window's size changes); later its top edge holds while its body grows or
  // shrinks, down to the bottom margin that the tallest centred sheet leaves.
  QRect steadyPlace(const QSize& area, int width, int wanted, int tallest);
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  widgets::Overlay& overlay_;

 private:
  QWidget* followed_ = nullptr;
  QSize placedIn_;
  int top_ = 0;
};

class Sheet : public SheetFrame {
  Q_OBJECT

 public:
  Sheet(widgets::Overlay& overlay, SheetOptions options);
  void close();
  QWidget* body() const { return body_; }
  QWidget* header() const { return header_; }
  QLabel* titleLabel() const { return title_; }
  widgets::TapControl* cancelButton() const { return cancel_; }
  widgets::TapControl* actionButton() const { return action_; }  // none without an action
  QScrollArea* scroller() const { return scroller_; }
  // The sheet's rectangle in an overlay of `area`: centred when it opens (or
  // the window's size changes); later its top edge holds while its body
  // grows downwards, to the bottom margin that the tallest centred sheet
  // leaves, and the body scrolls past that.
  QRect placeIn(const QSize& area);

 private:
  void act();

  SheetOptions options_;
  QWidget* header_;
  QLabel* title_;
  widgets::TapControl* cancel_;
  widgets::TapControl* action_ = nullptr;
  QScrollArea* scroller_;
  QWidget* content_;
  QWidget* body_ = nullptr;
  bool acting_ = false;
};

// Opens the sheet over `context`'s window; the future finishes when it closes.
QFuture<void> showSheet(QWidget* context, SheetOptions options);

}  // namespace sheets
