/*
 * Draws the wordmark as vector shapes in a fixed canvas coordinate system and scales that to the
 * widget. The letter outlines are SVG path strings: tokens splits them, parseSvgPath turns them
 * into painter paths, and lettersPath flips and shifts them into place. The emblem is given
 * directly in canvas units. Both paths are built on first use and kept, so a repaint only sets the
 * scale and calls paintCanvas.
 */
#include "app/widgets/wordmark.hpp"

#include <QPainter>
#include <QRegularExpression>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace wordmark {

// Separators simply fall between matches, and numbers may touch: "10-5" gives 10 and -5, "1.5.5"
// gives 1.5 and .5.
QStringList tokens(const QString& data) {
  static const QRegularExpression pattern(R"([MLHVQCZmlhvqcz]|-?\d*\.?\d+(?:[eE][-+]?\d+)?)");
  QStringList found;
  for (auto match = pattern.globalMatch(data); match.hasNext();) found << match.next().captured(0);
  return found;
}

namespace {

std::optional<double> number(const QString& token) {
  const std::string text = token.toStdString();
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole token must be consumed and in range; a command letter fails here, which is how read
  // notices missing operands.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The letter test matters because a one-digit number is also a single character.
bool isCommand(const QString& token) { return token.size() == 1 && token[0].isLetter(); }

}  // namespace

QPainterPath parseSvgPath(const QString& data) {
  const QStringList list = tokens(data);
  QPainterPath path;
  // The command stays in force until another replaces it, so "L10 0 10 10" draws two lines.
  QChar command = 'M';
  QPointF current(0, 0);
  qsizetype index = 0;
  // The next `count` tokens as numbers, or nothing when the data runs out or a command comes first.
  auto read = [&](int count) -> std::optional<std::vector<double>> {
    if (index + count > list.size()) return std::nullopt;
    std::vector<double> values;
    for (int k = 0; k < count; ++k) {
      const std::optional<double> value = number(list[index + k]);
      if (!value) return std::nullopt;
      values.push_back(*value);
    }
    // Advances only once all operands are read, so a failed read consumes nothing.
    index += count;
    return values;
  };
  while (index < list.size()) {
    if (isCommand(list[index])) {
      command = list[index][0];
      ++index;
      if (command != 'Z' && command != 'z' && index >= list.size()) break;
    }
    if (command == 'M') {
      const auto v = read(2);
      if (!v) break;
      current = {(*v)[0], (*v)[1]};
      path.moveTo(current);
      // As SVG defines, further pairs after a move are lines: "M0 0 10 0" moves, then draws to
      // (10, 0).
      command = 'L';
    } else if (command == 'L') {
      const auto v = read(2);
      if (!v) break;
      current = {(*v)[0], (*v)[1]};
      path.lineTo(current);
    } else if (command == 'H') {
      const auto v = read(1);
      if (!v) break;
      current.setX((*v)[0]);
      path.lineTo(current);
    } else if (command == 'V') {
      const auto v = read(1);
      if (!v) break;
      current.setY((*v)[0]);
      path.lineTo(current);
    } else if (command == 'Q') {
      const auto v = read(4);
      if (!v) break;
      current = {(*v)[2], (*v)[3]};
      path.quadTo({(*v)[0], (*v)[1]}, current);
    } else if (command == 'C') {
      const auto v = read(6);
      if (!v) break;
      current = {(*v)[4], (*v)[5]};
      path.cubicTo({(*v)[0], (*v)[1]}, {(*v)[2], (*v)[3]}, current);
    } else if (command == 'Z' || command == 'z') {
      path.closeSubpath();
      // Z takes no operands, so if it stayed in force a number after it would never be consumed
      // and the loop would not end.
      command = QChar();
    } else {
      ++index;  // relative commands and numbers after a close are not ours
    }
  }
  return path;
}

namespace {

const QColor ink{0x17, 0x18, 0x1C};
const QColor beam{0xFF, 0x5A, 0x1F};
const QColor spotCore{0xFF, 0xD2, 0x7A};
constexpr double baseline = 1530;
constexpr double beamWidth = 85.14;
constexpr double spotRadius = 146.34;
constexpr double coreRadius = 61.2;

// The emblem letter: stem and arm filled, its last stroke the beam, which
// comes down to a spot resting on the baseline.
constexpr double capTop = 330;
const QPointF beamStart{1600, 330};
// The spot's centre lies one radius above the baseline, at 1530 - 146.34 = 1383.66, so the disc
// just touches it.
const QPointF beamEnd{1600, baseline - spotRadius};

struct Glyph {
  // Canvas x of the glyph's origin. The last outline is 690 wide, so it spans 3400 to 4090 of the
  // canvas's 4173.
  double offset;
  const char* outline;  // font units, y up from the baseline
};

// The rest of the name: o, r, v.
const Glyph glyphs[] = {
    {1880,
     "M0 415C0 652 188 845 420 845C652 845 840 652 840 415C840 178 652 -15 420 -15C188 -15 0 178 0 415Z"
     "M170 415C170 566 282 685 420 685C558 685 670 566 670 415C670 264 558 145 420 145C282 145 170 264 170 415Z"},
    {2880, "M0 0H175V460C175 600 265 675 395 675H480V845H410C305 845 225 795 175 715V830H0Z"},
    {3400, "M0 830H185L345 190L505 830H690L440 0H250Z"},
};

// These points are already canvas units with y down, so they need no flip, unlike the letters.
const QPainterPath& emblemPath() {
  static const QPainterPath path = [] {
    QPainterPath shape;
    shape.addRect(QRectF(QPointF(140, capTop), QPointF(340, baseline)));
    shape.addPolygon(QPolygonF({{140, capTop}, {370, capTop}, {930, 1090}, {1490, capTop}, {1700, capTop},
                                {1010, 1270}, {850, 1270}, {140, capTop}}));
    return shape.simplified();
  }();
  return path;
}

const QPainterPath& lettersPath() {
  static const QPainterPath path = [] {
    QPainterPath letters;
    // Both contours of the first glyph run the same way round, so a winding fill would close its
    // hole. Odd-even keeps it open, provided glyphs do not overlap.
    letters.setFillRule(Qt::OddEvenFill);
    for (const Glyph& glyph : glyphs) {
      // The mapping is x + offset and 1530 - y: the last glyph's point (0, 830) lands at (3400,
      // 700).
      const QPainterPath outline = parseSvgPath(QString::fromLatin1(glyph.outline));
      // Font units have y up: flip onto the baseline.
      letters.addPath(QTransform(1, 0, 0, -1, glyph.offset, baseline).map(outline));
    }
    return letters;
  }();
  return path;
}

}  // namespace

void paintCanvas(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.fillPath(emblemPath(), ink);
  QPen beamPen(beam, beamWidth);
  beamPen.setCapStyle(Qt::RoundCap);
  painter.setPen(beamPen);
  painter.drawLine(beamStart, beamEnd);
  // With the beam's pen still set, each circle would grow by half its width, 42.57. The order
  // matters too: the disc covers the beam's lower end, and the core lies on the disc.
  painter.setPen(Qt::NoPen);
  painter.setBrush(beam);
  painter.drawEllipse(beamEnd, spotRadius, spotRadius);
  painter.setBrush(spotCore);
  painter.drawEllipse(beamEnd, coreRadius, coreRadius);
  painter.fillPath(lettersPath(), ink);
}

}  // namespace wordmark

namespace widgets {

// The default height 44 gives 44 * 4173 / 1716 = 107.
int Wordmark::widthFor(double height) { return int(std::lround(height * wordmark::canvasWidth / wordmark::canvasHeight)); }

Wordmark::Wordmark(double height, QWidget* parent) : QWidget(parent) {
  setObjectName("wordmark");
  setAccessibleName("Morv");
  setFixedSize(widthFor(height), int(std::lround(height)));
}

void Wordmark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Width and height are rounded to whole pixels separately, so each axis has its own scale and
  // the canvas fills the widget exactly.
  painter.scale(width() / wordmark::canvasWidth, height() / wordmark::canvasHeight);
  wordmark::paintCanvas(painter);
}

}  // namespace widgets
