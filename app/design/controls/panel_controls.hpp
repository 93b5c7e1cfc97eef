#pragma once

// Controls the text sheet and panels share beyond the kit: the font
// families' drop-down, a text entry that grows with its lines, a plain text
// button and a column of rows with hairlines between them.
#include <QComboBox>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace panels {

// `text` without the runs of line feeds at its start and at its end; spaces
// and every other character stay.
QString withoutOuterLineFeeds(const QString& text);

// The drop-down of installed font families: a list of hundreds that opens
// at most a given height and scrolls (a pop-up menu would run off the
// screen), and that shows a family it doesn't list as a grey hint in its
// place. Its value is drawn at the row's end. Picking an entry calls the
// action with that entry's value, also when it is the one selected.
class FontList : public QComboBox {
  Q_OBJECT

 public:
  using Entries = std::vector<std::pair<QString, QString>>;  // value, label

  FontList(QWidget* parent = nullptr);
  // `selected` that matches no entry selects nothing.
  void set(const Entries& entries, const std::optional<QString>& selected, const QString& hint,
           std::function<void(const QString&)> onPick);
  // The open list is at most this many logical pixels high.
  void setMaximumListHeight(int height);
  const Entries& entries() const { return entries_; }
  // The value selected, none when nothing is.
  std::optional<QString> selectedValue() const;
  // Picks the entry at `index` as the user does.
  void pick(int index);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Entries entries_;
  std::function<void(const QString&)> onPick_;
};

// A card row holding one control, inset as the rows' labels are, at least
// a row high.
QWidget* insetRow(QWidget* control, int top = 6, int bottom = 6);

// A row of a card: the label at the left and a control that fills the rest.
class LabelledRow : public QWidget {
  Q_OBJECT

 public:
  // The row takes the control.
  LabelledRow(const QString& label, QWidget* control, QWidget* parent = nullptr);
  void setLabel(const QString& label);
  QString label() const;
  QWidget* control() const { return control_; }

 private:
  QLabel* label_;
  QWidget* control_;
};

// A borderless multi-line entry one line high that grows with its lines to
// at most `maximumLines`, then scrolls. Return starts a new line; Ctrl+Return
// submits.
class TextEntry : public QPlainTextEdit {
  Q_OBJECT

 public:
  TextEntry(const QString& hint, int maximumLines = 4, QWidget* parent = nullptr);
  void setOnSubmit(std::function<void()> onSubmit) { onSubmit_ = std::move(onSubmit); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // The lines shown now, 1 to the maximum.
  int shownLines() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitHeight();
  int maximumLines_;
  std::function<void()> onSubmit_;
};

// A text button: its label in the given colour, dimmed and inert without an
// action.
class TextButton : public QWidget {
  Q_OBJECT

 public:
  TextButton(QString label, QColor colour, std::function<void()> action, QWidget* parent = nullptr);
  void set(QString label, QColor colour, std::function<void()> action);
  bool hasAction() const { return bool(action_); }
  double drawnOpacity() const;
  void tap();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString label_;
  QColor colour_;
  std::function<void()> action_;
};

// Rows stacked as in a GroupCard, on no ground of its own, with a hairline
// between each two neighbouring rows that show: for rows that come and go
// inside a card.
class RowColumn : public QWidget {
  Q_OBJECT

 public:
  explicit RowColumn(QWidget* parent = nullptr);
  // The column takes the widget; rows keep the order they were added in.
  void addRow(QWidget* row);
  int shownRows() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* layout_;
  std::vector<QWidget*> rows_;
};

}  // namespace panels
