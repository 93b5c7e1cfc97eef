/*
 * Draws line icons from coordinates in a unit square, where (0, 0) is the top left of the target
 * box and (1, 1) the bottom right. drawIcon() sets up one pen and a few small drawing helpers,
 * then picks the figure in a switch, with the painter saved before and restored after. IconLabel
 * uses it to put an icon in front of text that wraps; its measuring and its painting share the
 * same proportions of the font size and must stay in step.
 */
#include "app/widgets/kit.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace widgets {

namespace {

// The stroke is 11% of the box width but at least 1.2, so a box of 20 gets 2.2 and a box of 10
// gets 1.2 instead of 1.1. The round caps matter to the figures: a line only 0.01 long shows as a
// dot.
QPen iconPen(const QColor& colour, const QRectF& box) {
  QPen pen(colour, std::max(1.2, box.width() * 0.11));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Maps a unit point onto the box: in a box 20 wide that starts at 10, x = 0.5 lands on 20. Width
// and height scale separately, so a box that is not square stretches the figure.
QPointF at(const QRectF& box, double x, double y) {
  return {box.left() + x * box.width(), box.top() + y * box.height()};
}

}  // namespace

void drawIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& colour) {
  // Returns before save(), so the pairing with restore() at the end holds. Past this point a case
  // has to leave by break, never by return, or the painter state stays on the stack.
  if (icon == Icon::None) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(iconPen(colour, box));
  painter.setBrush(Qt::NoBrush);
  auto line = [&](double x1, double y1, double x2, double y2) { painter.drawLine(at(box, x1, y1), at(box, x2, y2)); };
  // A filled polygon is closed by drawPolygon(), but an outline is left open. Figures that need a
  // closed outline therefore repeat their first point at the end, as the triangle of Icon::Warning
  // does.
  auto poly = [&](std::initializer_list<std::pair<double, double>> points, bool fill) {
    QPolygonF polygon;
    for (const auto& [x, y] : points) polygon << at(box, x, y);
    if (fill) {
      painter.setBrush(colour);
      painter.drawPolygon(polygon);
      painter.setBrush(Qt::NoBrush);
    } else {
      painter.drawPolyline(polygon);
    }
  };
  // Curved figures are laid out in the unit box and mapped onto the real one,
  // so the pen keeps its width whatever the size.
  const QTransform toBox = QTransform::fromTranslate(box.left(), box.top()).scale(box.width(), box.height());
  auto path = [&](const QPainterPath& unit, bool fill) {
    painter.setBrush(fill ? QBrush(colour) : QBrush(Qt::NoBrush));
    painter.drawPath(toBox.map(unit));
    painter.setBrush(Qt::NoBrush);
  };
  // An arc of the circle about (x, y) with the given radius, angles in degrees
  // counter-clockwise from three o'clock.
  auto arc = [&](double x, double y, double radius, double from, double sweep) {
    // Qt counts arc angles in sixteenths of a degree, hence the factor of 16.
    painter.drawArc(QRectF(at(box, x - radius, y - radius), at(box, x + radius, y + radius)), int(from * 16),
                    int(sweep * 16));
  };
  // Drawn without a pen, so the radius is the true one and not widened by half a stroke. The icon
  // pen is put back because lines and arcs may follow in the same figure.
  auto dot = [&](double x, double y, double radius) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(at(box, x, y), box.width() * radius, box.height() * radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(iconPen(colour, box));
  };
  // Shared by Camera and CameraOff, which adds a stroke across it.
  auto camera = [&] {
    painter.drawRoundedRect(QRectF(at(box, 0.1, 0.3), at(box, 0.9, 0.82)), box.width() * 0.08, box.width() * 0.08);
    painter.drawEllipse(at(box, 0.5, 0.56), box.width() * 0.15, box.width() * 0.15);
    line(0.35, 0.3, 0.42, 0.18);
    line(0.42, 0.18, 0.58, 0.18);
    line(0.58, 0.18, 0.65, 0.3);
  };
  // The inset of 10% on each side leaves room for the outer half of the stroke, which is 5.5% of
  // the width at normal sizes.
  const QRectF inner = box.adjusted(box.width() * 0.1, box.height() * 0.1, -box.width() * 0.1, -box.height() * 0.1);
  // Cases may leave their own pen or brush set, since restore() follows directly after the switch.
  switch (icon) {
    case Icon::None: break;
    case Icon::Plus: line(0.5, 0.15, 0.5, 0.85); line(0.15, 0.5, 0.85, 0.5); break;
    case Icon::Minus: line(0.15, 0.5, 0.85, 0.5); break;
    case Icon::Check: poly({{0.15, 0.52}, {0.4, 0.78}, {0.87, 0.25}}, false); break;
    case Icon::Close: line(0.22, 0.22, 0.78, 0.78); line(0.78, 0.22, 0.22, 0.78); break;
    case Icon::Play: poly({{0.28, 0.15}, {0.85, 0.5}, {0.28, 0.85}}, true); break;
    case Icon::Pause: line(0.35, 0.2, 0.35, 0.8); line(0.65, 0.2, 0.65, 0.8); break;
    case Icon::Stop:
      painter.setBrush(colour);
      painter.drawRoundedRect(QRectF(at(box, 0.22, 0.22), at(box, 0.78, 0.78)), box.width() * 0.06, box.width() * 0.06);
      break;
    case Icon::Home: poly({{0.15, 0.5}, {0.5, 0.15}, {0.85, 0.5}}, false); poly({{0.27, 0.42}, {0.27, 0.85}, {0.73, 0.85}, {0.73, 0.42}}, false); break;
    case Icon::ArrowUp: line(0.5, 0.85, 0.5, 0.18); poly({{0.22, 0.45}, {0.5, 0.17}, {0.78, 0.45}}, false); break;
    case Icon::ArrowDown: line(0.5, 0.15, 0.5, 0.82); poly({{0.22, 0.55}, {0.5, 0.83}, {0.78, 0.55}}, false); break;
    case Icon::ArrowLeft: line(0.85, 0.5, 0.18, 0.5); poly({{0.45, 0.22}, {0.17, 0.5}, {0.45, 0.78}}, false); break;
    case Icon::ArrowRight: line(0.15, 0.5, 0.82, 0.5); poly({{0.55, 0.22}, {0.83, 0.5}, {0.55, 0.78}}, false); break;
    case Icon::Warning:
      poly({{0.5, 0.12}, {0.9, 0.86}, {0.1, 0.86}, {0.5, 0.12}}, false);
      line(0.5, 0.4, 0.5, 0.6);
      // Almost no length, so the round caps turn it into the dot of the mark. Info, StopSign,
      // WifiWarning and Question make their dots the same way.
      line(0.5, 0.73, 0.5, 0.74);
      break;
    case Icon::Info:
      painter.drawEllipse(inner);
      line(0.5, 0.45, 0.5, 0.72);
      line(0.5, 0.3, 0.5, 0.31);
      break;
    case Icon::Trash:
      line(0.15, 0.25, 0.85, 0.25);
      line(0.4, 0.15, 0.6, 0.15);
      poly({{0.25, 0.25}, {0.3, 0.87}, {0.7, 0.87}, {0.75, 0.25}}, false);
      break;
    case Icon::Gear:
      painter.drawEllipse(QRectF(at(box, 0.32, 0.32), at(box, 0.68, 0.68)));
      for (int k = 0; k < 8; ++k) {
        // Eight teeth, 45 degrees apart, each a short line from radius 0.25 to 0.4, clear of the
        // hub with its radius of 0.18.
        const double angle = k * M_PI / 4;
        line(0.5 + 0.25 * std::cos(angle), 0.5 + 0.25 * std::sin(angle), 0.5 + 0.4 * std::cos(angle),
             0.5 + 0.4 * std::sin(angle));
      }
      break;
    case Icon::Link:
      painter.drawRoundedRect(QRectF(at(box, 0.1, 0.35), at(box, 0.55, 0.65)), box.width() * 0.15, box.width() * 0.15);
      painter.drawRoundedRect(QRectF(at(box, 0.45, 0.35), at(box, 0.9, 0.65)), box.width() * 0.15, box.width() * 0.15);
      break;
    case Icon::Frame: {
      QPen dashed = iconPen(colour, box);
      dashed.setWidthF(std::max(1.0, box.width() * 0.08));
      // Dash lengths are counted in pen widths: in a box of 20 the pen is 1.6, so dashes and gaps
      // are 3.2 each before the round caps lengthen the dashes.
      dashed.setDashPattern({2, 2});
      painter.setPen(dashed);
      painter.drawRect(inner);
      break;
    }
    case Icon::Laser:
      line(0.5, 0.1, 0.5, 0.62);
      painter.setBrush(colour);
      // Both radii come from the width, so the spot stays a circle even in a box that is not
      // square.
      painter.drawEllipse(at(box, 0.5, 0.78), box.width() * 0.12, box.width() * 0.12);
      break;
    case Icon::Folder: poly({{0.1, 0.25}, {0.4, 0.25}, {0.5, 0.35}, {0.9, 0.35}, {0.9, 0.82}, {0.1, 0.82}, {0.1, 0.25}}, false); break;
    case Icon::Camera: camera(); break;
    case Icon::Refresh:
      // Runs counter-clockwise from 60 to 350 degrees and leaves a gap of 70 degrees at the upper
      // right, with the arrow head beside the 60 degree end.
      painter.drawArc(inner, 60 * 16, 290 * 16);
      poly({{0.62, 0.08}, {0.75, 0.17}, {0.63, 0.3}}, false);
      break;
    case Icon::Bolt: poly({{0.58, 0.08}, {0.25, 0.55}, {0.5, 0.55}, {0.42, 0.92}, {0.75, 0.45}, {0.5, 0.45}, {0.58, 0.08}}, true); break;
    case Icon::Flame: {
      // Outline and core both start and end at (0.5, 0.9), so they meet at the base. Only the core
      // is filled.
      QPainterPath outer({0.5, 0.9});
      outer.cubicTo(0.28, 0.9, 0.18, 0.74, 0.22, 0.56);
      outer.cubicTo(0.26, 0.4, 0.44, 0.32, 0.44, 0.1);
      outer.cubicTo(0.62, 0.2, 0.82, 0.42, 0.8, 0.62);
      outer.cubicTo(0.79, 0.79, 0.68, 0.9, 0.5, 0.9);
      path(outer, false);
      QPainterPath core({0.5, 0.9});
      core.cubicTo(0.4, 0.9, 0.36, 0.8, 0.4, 0.72);
      core.cubicTo(0.43, 0.65, 0.5, 0.62, 0.53, 0.55);
      core.cubicTo(0.6, 0.62, 0.64, 0.72, 0.61, 0.8);
      core.cubicTo(0.59, 0.86, 0.55, 0.9, 0.5, 0.9);
      path(core, true);
      break;
    }
    case Icon::Document:
      poly({{0.58, 0.1}, {0.22, 0.1}, {0.22, 0.9}, {0.78, 0.9}, {0.78, 0.3}, {0.58, 0.1}}, false);
      poly({{0.58, 0.1}, {0.58, 0.3}, {0.78, 0.3}}, false);
      line(0.36, 0.52, 0.64, 0.52);
      line(0.36, 0.7, 0.64, 0.7);
      break;
    case Icon::Unlock: {
      painter.drawRoundedRect(QRectF(at(box, 0.12, 0.46), at(box, 0.66, 0.9)), box.width() * 0.07, box.width() * 0.07);
      // The shackle swung up and off to the right: one leg out of the body.
      QPainterPath shackle({0.52, 0.46});
      shackle.lineTo(0.52, 0.27);
      // The negative sweep goes from the left over the top to the right. The arc starts at (0.52,
      // 0.27), where the line before it ends, and comes down at (0.86, 0.27); the last line stops
      // at 0.36, above the body's top edge at 0.46.
      shackle.arcTo(QRectF(0.52, 0.1, 0.34, 0.34), 180, -180);
      shackle.lineTo(0.86, 0.36);
      path(shackle, false);
      line(0.39, 0.63, 0.39, 0.72);
      break;
    }
    case Icon::WifiWarning:
      dot(0.4, 0.8, 0.07);
      // Each arc starts at 55 and sweeps 70 degrees, which centres it on 90, straight above the
      // dot.
      arc(0.4, 0.8, 0.18, 55, 70);
      arc(0.4, 0.8, 0.35, 55, 70);
      arc(0.4, 0.8, 0.52, 55, 70);
      line(0.88, 0.3, 0.88, 0.6);
      line(0.88, 0.79, 0.88, 0.8);
      break;
    case Icon::StopSign: {
      QPolygonF octagon;
      for (int k = 0; k < 8; ++k) {
        // The half step puts the corners at 22.5, 67.5 degrees and so on, which gives the octagon
        // a flat top and flat sides instead of a corner pointing up.
        const double angle = (k + 0.5) * M_PI / 4;
        octagon << at(box, 0.5 + 0.41 * std::cos(angle), 0.5 + 0.41 * std::sin(angle));
      }
      painter.drawPolygon(octagon);
      line(0.5, 0.3, 0.5, 0.54);
      line(0.5, 0.69, 0.5, 0.7);
      break;
    }
    case Icon::People:
      painter.drawEllipse(at(box, 0.36, 0.36), box.width() * 0.13, box.height() * 0.13);
      arc(0.36, 0.88, 0.26, 0, 180);
      painter.drawEllipse(at(box, 0.7, 0.3), box.width() * 0.11, box.height() * 0.11);
      // Stops at 75 degrees rather than 180, so the shoulder of the rear figure does not run into
      // the front one, which reaches to 0.62.
      arc(0.7, 0.76, 0.21, 0, 75);
      break;
    case Icon::Compass:
      painter.drawEllipse(inner);
      poly({{0.66, 0.34}, {0.56, 0.56}, {0.34, 0.66}, {0.44, 0.44}, {0.66, 0.34}}, true);
      break;
    case Icon::Question: {
      painter.drawEllipse(inner);
      QPainterPath hook({0.38, 0.4});
      // Sweeps clockwise from the left over the top and on to 50 degrees below the right side. The
      // next line draws from there back to the middle for the stem.
      hook.arcTo(QRectF(0.38, 0.28, 0.24, 0.24), 180, -230);
      hook.lineTo(0.5, 0.56);
      hook.lineTo(0.5, 0.58);
      path(hook, false);
      line(0.5, 0.72, 0.5, 0.73);
      break;
    }
    case Icon::Download:
      line(0.5, 0.12, 0.5, 0.62);
      poly({{0.3, 0.43}, {0.5, 0.63}, {0.7, 0.43}}, false);
      poly({{0.15, 0.62}, {0.15, 0.86}, {0.85, 0.86}, {0.85, 0.62}}, false);
      break;
    case Icon::Code:
      poly({{0.3, 0.26}, {0.1, 0.5}, {0.3, 0.74}}, false);
      poly({{0.7, 0.26}, {0.9, 0.5}, {0.7, 0.74}}, false);
      line(0.58, 0.2, 0.42, 0.8);
      break;
    case Icon::Antenna:
      line(0.5, 0.5, 0.5, 0.9);
      dot(0.5, 0.4, 0.08);
      // Arcs from -40 over 80 degrees centre on the right; those from 140 centre on 180, the left,
      // so the waves mirror each other about the mast.
      arc(0.5, 0.4, 0.2, -40, 80);
      arc(0.5, 0.4, 0.2, 140, 80);
      arc(0.5, 0.4, 0.38, -40, 80);
      arc(0.5, 0.4, 0.38, 140, 80);
      break;
    case Icon::Desktop:
      painter.drawRoundedRect(QRectF(at(box, 0.1, 0.16), at(box, 0.9, 0.68)), box.width() * 0.06, box.width() * 0.06);
      line(0.5, 0.68, 0.5, 0.84);
      line(0.32, 0.85, 0.68, 0.85);
      break;
    case Icon::BoltCircle:
      painter.drawEllipse(inner);
      poly({{0.54, 0.24}, {0.36, 0.52}, {0.5, 0.52}, {0.46, 0.76}, {0.64, 0.48}, {0.5, 0.48}, {0.54, 0.24}}, true);
      break;
    case Icon::Shield: {
      QPainterPath shield({0.5, 0.1});
      shield.lineTo(0.84, 0.22);
      shield.lineTo(0.84, 0.48);
      shield.cubicTo(0.84, 0.7, 0.7, 0.84, 0.5, 0.91);
      shield.cubicTo(0.3, 0.84, 0.16, 0.7, 0.16, 0.48);
      shield.lineTo(0.16, 0.22);
      shield.closeSubpath();
      path(shield, false);
      break;
    }
    case Icon::CameraOff:
      camera();
      line(0.12, 0.1, 0.88, 0.9);
      break;
    case Icon::Crosshair:
      painter.drawEllipse(at(box, 0.5, 0.5), box.width() * 0.27, box.height() * 0.27);
      line(0.5, 0.08, 0.5, 0.3);
      line(0.5, 0.7, 0.5, 0.92);
      line(0.08, 0.5, 0.3, 0.5);
      line(0.7, 0.5, 0.92, 0.5);
      break;
    case Icon::Grid:
      // Copies in rows and columns.
      for (double x : {0.12, 0.56})
        for (double y : {0.12, 0.56}) painter.drawRect(QRectF(at(box, x, y), at(box, x + 0.32, y + 0.32)));
      break;
    case Icon::Offset:
      // A shape with an outline round it.
      painter.drawRect(QRectF(at(box, 0.32, 0.32), at(box, 0.68, 0.68)));
      painter.drawRoundedRect(QRectF(at(box, 0.1, 0.1), at(box, 0.9, 0.9)), box.width() * 0.18, box.height() * 0.18);
      break;
    case Icon::WarningFilled: {
      // The triangle with its rounded pen corners, the mark left open.
      QPainterPath triangle({0.5, 0.12});
      triangle.lineTo(0.9, 0.86);
      triangle.lineTo(0.1, 0.86);
      triangle.closeSubpath();
      // Mapped before stroking, because the stroker's width is in painter units and not in unit
      // coordinates.
      triangle = toBox.map(triangle);
      QPainterPathStroker stroker(iconPen(colour, box));
      // Joining the stroke to the triangle adds its outer half with the rounded corners, so the
      // filled shape has the same outer edge as a triangle drawn with the icon pen.
      QPainterPath solid = triangle.united(stroker.createStroke(triangle));
      QPainterPath mark;
      // Half the width of the bar: 1.1 in a box of 20, so the bar is 2.2 wide, like the pen there.
      const double bar = box.width() * 0.055;
      mark.addRoundedRect(QRectF(at(box, 0.5, 0.38) - QPointF(bar, 0), at(box, 0.5, 0.62) + QPointF(bar, 0)), bar, bar);
      mark.addEllipse(at(box, 0.5, 0.74), bar * 1.1, bar * 1.1);
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      // The mark is cut out of the shape, so whatever lies behind the icon shows through it. The
      // pen is off because the outline is already part of the path.
      painter.drawPath(solid.subtracted(mark));
      break;
    }
    case Icon::MagicWand:
      line(0.15, 0.85, 0.62, 0.38);
      poly({{0.72, 0.08}, {0.76, 0.2}, {0.88, 0.24}, {0.76, 0.28}, {0.72, 0.4}, {0.68, 0.28}, {0.56, 0.24}, {0.68, 0.2}}, true);
      dot(0.36, 0.2, 0.05);
      dot(0.86, 0.6, 0.05);
      break;
    case Icon::Scribble: {
      QPainterPath scribble({0.1, 0.7});
      scribble.cubicTo(0.25, 0.15, 0.4, 0.15, 0.42, 0.45);
      scribble.cubicTo(0.44, 0.8, 0.6, 0.85, 0.66, 0.45);
      scribble.cubicTo(0.7, 0.2, 0.85, 0.2, 0.9, 0.35);
      path(scribble, false);
      break;
    }
    case Icon::Book: {
      // An open book: two pages bowed from the spine.
      QPainterPath left({0.5, 0.28});
      left.cubicTo(0.4, 0.18, 0.22, 0.18, 0.1, 0.24);
      left.lineTo(0.1, 0.8);
      left.cubicTo(0.22, 0.74, 0.4, 0.74, 0.5, 0.84);
      QPainterPath right({0.5, 0.28});
      right.cubicTo(0.6, 0.18, 0.78, 0.18, 0.9, 0.24);
      right.lineTo(0.9, 0.8);
      right.cubicTo(0.78, 0.74, 0.6, 0.74, 0.5, 0.84);
      path(left, false);
      path(right, false);
      // The page outlines are open at the spine, both running from (0.5, 0.28) to (0.5, 0.84);
      // this line closes them.
      line(0.5, 0.28, 0.5, 0.84);
      break;
    }
  }
  painter.restore();
}

// --- IconLabel

IconLabel::IconLabel(QString content, Icon icon, QColor colour, double size, QFont::Weight weight, QWidget* parent)
    : QWidget(parent) {
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  set(std::move(content), icon, colour, size, weight);
}

void IconLabel::set(QString content, Icon icon, QColor colour, double size, QFont::Weight weight) {
  // Icon and colour are not compared, as neither changes the size: the room for the icon is kept
  // even for Icon::None.
  if (content != text_ || size != size_ || weight != weight_) updateGeometry();
  text_ = std::move(content);
  icon_ = icon;
  colour_ = colour;
  size_ = size;
  weight_ = weight;
  update();
}

// Wraps the text in what the icon and gap leave over. At size 15 they take 24, so a width of 200
// leaves 176 for the text. The result is never less than 1.25 times the size, where the icon ends:
// it starts at 0.1 and is 1.15 high. The width is kept at 1 or more for very narrow labels.
int IconLabel::heightForWidth(int width) const {
  const double lead = 1.15 * size_ + 0.45 * size_;
  QFontMetrics metrics(kitFont(size_, weight_));
  const QRect bound = metrics.boundingRect(QRect(0, 0, std::max(1, int(width - lead)), 10000), Qt::TextWordWrap, text_);
  return std::max(int(std::ceil(1.25 * size_)), bound.height());
}

QSize IconLabel::sizeHint() const {
  const double lead = 1.15 * size_ + 0.45 * size_;
  // Asks for the text on one line. The extra pixel makes up for rounding, which could otherwise
  // wrap the last word.
  const int width = int(std::ceil(lead + QFontMetricsF(kitFont(size_, weight_)).horizontalAdvance(text_))) + 1;
  return {width, heightForWidth(width)};
}

void IconLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double icon = 1.15 * size_;
  drawIcon(painter, icon_, QRectF(0, 0.1 * size_, icon, icon), colour_);
  // Matches lead in heightForWidth(); a different offset here would wrap the text differently from
  // the measured height.
  const double x = icon + 0.45 * size_;
  painter.setFont(kitFont(size_, weight_));
  painter.setPen(colour_);
  painter.drawText(QRectF(x, 0, width() - x, height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
}

}  // namespace widgets
