/*
 * Shows the laser link's console as a read-only, coloured log and sends lines typed beneath it.
 * The machine owns the lines, and this view copies them into a text document, using their sequence
 * numbers to tell what is new. refresh() drives both halves: it brings the log up to date and
 * decides whether the Send link acts. A typed command goes through submit() to
 * TypedCommand::from(), which yields either a cleaned line for the machine or a sentence of
 * refusal for an alert. The view keeps only a reference to the machine, which must outlive it.
 */
#include "app/laser/screens/console_view.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QValidator>
#include <QVBoxLayout>

#include "app/laser/link/machine.hpp"
#include "grbl/lines.hpp"
#include "app/widgets/dialogs.hpp"
#include "app/widgets/kit.hpp"

namespace {

// The size is used as pixels, not points, and any fraction is cut. The style hint lets Qt choose
// another fixed-width face where this one isn't installed.
QFont monospaced(double points) {
  QFont face("DejaVu Sans Mono");
  face.setStyleHint(QFont::Monospace);
  face.setPixelSize(int(points));
  return face;
}

QColor colourOf(ConsoleKind kind) {
  switch (kind) {
    case ConsoleKind::sent: return widgets::accent;
    case ConsoleKind::received: return widgets::bodyText;
    case ConsoleKind::info: return widgets::secondaryText;
    case ConsoleKind::problem: return widgets::problem;
  }
  // Reached only by a value outside the four kinds above, which the switch lets through.
  return widgets::bodyText;
}

// Every character upper case, as GRBL's commands are written.
class CapitalsValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Rewrites the text in place and accepts whatever it holds, since QLineEdit emits returnPressed
  // only for acceptable input. Unsuitable characters are refused later, in TypedCommand::from(),
  // with a sentence that says why.
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

}  // namespace

ConsoleView::ConsoleView(LaserMachine& machine, QWidget* parent) : QWidget(parent), machine_(machine) {
  setObjectName("console");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  list_ = new QPlainTextEdit(this);
  list_->setObjectName("consoleList");
  list_->setReadOnly(true);
  list_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setFont(monospaced(13));
  list_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  list_->document()->setDocumentMargin(8);
  list_->setContentsMargins(4, 0, 4, 0);
  list_->setStyleSheet("QPlainTextEdit { background: transparent; }");
  // Past this count Qt drops the oldest block for each one added, so showLines() can go on
  // appending without trimming the list itself.
  list_->setMaximumBlockCount(LaserMachine::consoleLimit);
  column->addWidget(list_, 1);

  auto* divider = new QWidget(this);
  divider->setFixedHeight(1);
  divider->setStyleSheet("background: rgba(60, 60, 67, 74);");
  column->addWidget(divider);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(8);
  input_ = new QLineEdit(this);
  input_->setObjectName("consoleInput");
  input_->setFrame(false);
  input_->setFont(monospaced(17));
  input_->setPlaceholderText("Command, e.g. $$");
  input_->setValidator(new CapitalsValidator(input_));
  input_->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  input_->setStyleSheet("QLineEdit { background: transparent; }");
  send_ = new widgets::LinkText("Send", {}, widgets::Icon::None, 17, this);
  send_->setObjectName("consoleSend");
  row->addWidget(input_, 1);
  row->addWidget(send_);
  column->addLayout(row);

  // Each edit may turn the Send link on or off. The log half of refresh() costs little here, as
  // showLines() returns at once when no line is new.
  connect(input_, &QLineEdit::textChanged, this, &ConsoleView::refresh);
  connect(input_, &QLineEdit::returnPressed, this, &ConsoleView::submit);
  refresh();
}

void ConsoleView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(widgets::card);
  painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

void ConsoleView::refresh() {
  showLines();
  // This governs the Send link alone. Return goes straight to submit(), so a running job has to be
  // handled there too.
  const bool canSend = !input_->text().trimmed().isEmpty() && !machine_.isJobActive();
  send_->setAction(canSend ? std::function<void()>([this] { submit(); }) : nullptr);
}

// Appends only the lines not shown yet; the list keeps the newest 500 as the
// link does. A line count that went back (a new run of the console) redraws.
void ConsoleView::showLines() {
  const auto& lines = machine_.console();
  const std::optional<std::uint64_t> last = lines.empty() ? std::nullopt : std::optional(lines.back().seq);
  if (last == lastSeq_) return;
  // Appending is right only if the newest number grew and the oldest didn't go back. With 5 to 9
  // shown and 7 to 12 now held, the list stays and 10, 11 and 12 are added. If the newest is now
  // 3, or the console was emptied, the list is cleared and filled afresh.
  const bool continues = lastSeq_ && last && *last > *lastSeq_ && firstSeq_ && lines.front().seq >= *firstSeq_;
  if (!continues) list_->clear();
  QTextCursor cursor(list_->document());
  cursor.movePosition(QTextCursor::End);
  // An empty document already has one block. The first line goes into it, as a new block would
  // leave a blank line on top.
  bool first = list_->document()->isEmpty();
  for (const ConsoleLine& line : lines) {
    if (continues && line.seq <= *lastSeq_) continue;
    QTextCharFormat format;
    format.setForeground(colourOf(line.kind));
    if (!first) cursor.insertBlock();
    first = false;
    cursor.insertText(QString::fromStdString(line.text), format);
  }
  lastSeq_ = last;
  firstSeq_ = lines.empty() ? std::nullopt : std::optional(lines.front().seq);
  // Follow the end once the new lines are laid out, even when scrolled up.
  if (!jumpPending_) {
    // Several refreshes before the event loop runs again share a single jump.
    jumpPending_ = true;
    QTimer::singleShot(0, this, [this] {
      jumpPending_ = false;
      list_->verticalScrollBar()->setValue(list_->verticalScrollBar()->maximum());
    });
  }
}

TypedCommand TypedCommand::from(const QString& typed) {
  const std::string text = typed.toStdString();
  std::string buffer;
  bool ascii = true;
  const auto upperCase = [](std::string_view part) {
    return QString::fromUtf8(part.data(), qsizetype(part.size())).toUpper().toStdString();
  };
  // A line feed would end the line early: what follows one is left out, as
  // a file's next line would be its own.
  const std::string_view first = std::string_view(text).substr(0, text.find_first_of("\r\n"));
  const auto kept = grbl::CleanJobLine(first, buffer, ascii, upperCase);
  TypedCommand command;
  // Both fields stay empty here, which submit() doesn't treat as a refusal.
  if (!kept) return command;
  switch (grbl::CheckTypedLine(*kept)) {
    case grbl::LineFault::none:
      // GRBL takes realtime characters out of the incoming stream wherever they stand, so a line
      // holding one wouldn't arrive as the line typed.
      if (const std::string realtime = grbl::RealtimeInsideLine(*kept); !realtime.empty())
        command.refusal = "That command holds " + QString::fromStdString(realtime) + ".";
      else
        command.line = std::string(*kept);
      break;
    case grbl::LineFault::tooLong:
      command.refusal = "That command is longer than GRBL accepts (" + QString::number(grbl::jobLineCharacters) +
                        " characters).";
      break;
    case grbl::LineFault::character:
      command.refusal = "That command holds a character GRBL can't take: only letters, digits and the signs on a "
                        "keyboard without accents.";
      break;
    case grbl::LineFault::number: command.refusal = "That command holds a number GRBL can't read."; break;
  }
  return command;
}

void ConsoleView::submit() {
  const TypedCommand command = TypedCommand::from(input_->text());
  if (!command.refusal.isEmpty()) {
    // The text stays, to be mended.
    widgets::showProblem(this, command.refusal);
    return;
  }
  try {
    // A refused command throws, so the field is cleared only once the machine has taken the line.
    machine_.send(command.line);
    input_->clear();
  } catch (const CommandError& refused) {
    // The field takes the keyboard back only once the refusal has closed:
    // taken at once, the next Return would send the line behind the alert.
    const QFuture<void> closed = widgets::showProblem(
        this, refused.kind() == CommandError::jobRunning ? QStringLiteral("Commands can't be sent while a job is running.")
                                                         : QString::fromUtf8(refused.what()));
    widgets::whenClosed(this, closed, [this] { input_->setFocus(); });
    return;
  }
  input_->setFocus();
}

QStringList ConsoleView::shownLines() const {
  QStringList out;
  for (QTextBlock block = list_->document()->begin(); block.isValid(); block = block.next()) {
    // An empty document still has one empty block, which must not count as a shown line.
    if (block.text().isEmpty() && !block.next().isValid() && out.isEmpty()) break;
    out << block.text();
  }
  return out;
}

// Also true while everything fits, when value and maximum are equal.
bool ConsoleView::atEnd() const {
  const QScrollBar* bar = list_->verticalScrollBar();
  return bar->value() == bar->maximum();
}
