#pragma once

// Text rows that edit one value and report it only when the user commits:
// a half-typed number never leaves its field.
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace widgets {

// The number in `text` when it reads as a decimal (optional leading minus,
// digits, optional point and fraction; "," taken as the point, outer blanks
// ignored) and is finite.
std::optional<double> parseNumber(const QString& text);

class NumberField : public QWidget {
  Q_OBJECT

 public:
  NumberField(QString label, double value, QString unit, std::optional<double> minimum,
              std::function<void(double)> onChange, QWidget* parent = nullptr);
  // The owner's refresh: the new value shows unless the user is typing.
  void set(QString label, double value, QString unit, std::optional<double> minimum,
           std::function<void(double)> onChange);
  void setValue(double value);
  double value() const { return value_; }
  QLineEdit* field() const { return field_; }
  // Two fields side by side share the gap between them: each keeps half of
  // its own inner margin there.
  enum class Side { left, right };
  void sitBeside(Side side);
  // Runs what Return and focus loss run.
  void commit();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* label_;
  QLineEdit* field_;
  QLabel* unit_;
  double value_;
  std::optional<double> minimum_;
  std::function<void(double)> onChange_;
};

// A layer name: sent trimmed on Return, or on focus loss when it changed;
// blank names are never sent.
class NameField : public QLineEdit {
  Q_OBJECT

 public:
  NameField(QString name, std::function<void(const QString&)> onChange, QWidget* parent = nullptr);
  void setOnChange(std::function<void(const QString&)> onChange) { onChange_ = std::move(onChange); }

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QString name_;
  std::function<void(const QString&)> onChange_;
};

}  // namespace widgets
