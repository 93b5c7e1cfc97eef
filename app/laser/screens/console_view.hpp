#pragma once

// The direct link's console: every line sent, received, noted and every
// problem, and an input to send one GRBL command by hand.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

class LaserMachine;

// A line typed into the console, cleaned as a job file's line is (comments
// and blanks dropped, letters raised): the cleaned line to send, empty when
// nothing is left, or the sentence that refuses it.
struct TypedCommand {
  std::string line;
  QString refusal;
  static TypedCommand from(const QString& typed);
};

class QLineEdit;
class QPlainTextEdit;
namespace widgets {
class LinkText;
}

class ConsoleView : public QWidget {
  Q_OBJECT

 public:
  explicit ConsoleView(LaserMachine& machine, QWidget* parent = nullptr);
  QPlainTextEdit& list() const { return *list_; }
  QLineEdit& input() const { return *input_; }
  widgets::LinkText& sendButton() const { return *send_; }
  // The lines shown, oldest first.
  QStringList shownLines() const;
  // The list stands at its end.
  bool atEnd() const;

 public slots:
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void submit();
  void showLines();
  LaserMachine& machine_;
  QPlainTextEdit* list_;
  QLineEdit* input_;
  widgets::LinkText* send_;
  std::optional<std::uint64_t> lastSeq_;  // the last line seen
  std::optional<std::uint64_t> firstSeq_;  // the oldest line shown
  bool jumpPending_ = false;
};
