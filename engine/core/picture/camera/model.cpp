/*
 * Maps bed points in mm to picture pixels through a homography followed by a radial lens term, and
 * answers the reverse questions the camera code needs. The forward path is one free function,
 * which the model calls after checking its own numbers; the offset in mm is built from three such
 * projections. Points on a raised surface are shifted away from the bed point under the picture
 * centre, using the stored camera height. The rest turns a model into JSON and back, and a
 * calibration error into a sentence for the user.
 */
#include "core/picture/camera/model.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace camera {
namespace {

// The keys must stay the same as those in write(). The defaulted ones are those write() leaves out
// when they are unset.
constexpr auto model_record = json::record<CameraModel>(
    {"CameraModel"}, json::required<&CameraModel::homography>("homography"),
    json::required<&CameraModel::k1>("k1"), json::required<&CameraModel::k2>("k2"),
    json::required<&CameraModel::width>("width"), json::required<&CameraModel::height>("height"),
    json::required<&CameraModel::rms_mm>("rmsMM"), json::defaulted<&CameraModel::worst_mm>("worstMM"),
    json::required<&CameraModel::dots>("dots"), json::defaulted<&CameraModel::focus>("focus"),
    json::required<&CameraModel::calibrated_at>("calibratedAt"),
    json::defaulted<&CameraModel::camera_height>("cameraHeight"));

// JSON has no form for infinity or NaN, so these become null.
json::Value number(double value) {
  if (!std::isfinite(value)) return json::Value(nullptr);
  return json::Value(value);
}

// to_chars ignores the locale, so the decimal sign is a point everywhere: 1.46 gives "1.5".
std::string one_decimal(double value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return std::string(buffer, end.ptr);
}

// The cast drops the fraction, so 7.9 gives "7". The value must be finite, not negative and within
// 64 bits, as the conversion is undefined otherwise.
std::string whole(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(value));
  return std::string(buffer, end.ptr);
}

}  // namespace

// Reads only h[0] to h[7] and takes h8 as 1, so a homography must be scaled that way before it
// comes here.
std::optional<geom::Point> project_through(const double* h, double k1, double k2, std::uint64_t width,
                                           std::uint64_t height, double x, double y) {
  const double w = h[6] * x + h[7] * y + 1;
  // Written as a negated comparison so that a NaN is refused along with zero and negative
  // divisors.
  if (!(w > 1e-9)) return std::nullopt;
  const double u = (h[0] * x + h[1] * y + h[2]) / w;
  const double v = (h[3] * x + h[4] * y + h[5]) / w;
  const double cx = static_cast<double>(width) / 2;
  const double cy = static_cast<double>(height) / 2;
  // Both axes are divided by half the width, which keeps the lens term circular. In a 1920 by 1080
  // picture the right edge is nx = 1 and the bottom edge ny = 0.5625.
  const double s = static_cast<double>(width) / 2;
  const double nx = (u - cx) / s;
  const double ny = (v - cy) / s;
  const double r2 = nx * nx + ny * ny;
  // The factor is 1 at the picture centre. With k1 = -0.1 and k2 = 0, a point at nx = 1, ny = 0
  // gets 0.9 and moves from pixel 1920 to 1824.
  const double f = k2 * r2 * r2 + (k1 * r2 + 1);
  return geom::Point{cx + f * s * nx, cy + f * s * ny};
}

std::optional<geom::Point> CameraModel::project(double x, double y) const {
  // A zero width would make the scale in project_through zero and divide by it.
  if (homography.size() < 8 || width == 0) return std::nullopt;
  return project_through(homography.data(), k1, k2, width, height, x, y);
}

// Takes the picture centre back to the bed through the inverse homography. The lens terms can be
// left out because they don't move the centre. Unlike project(), this reads h8, so it needs all
// nine numbers. With a plain scale of 2 pixels per mm, a 1920 by 1080 picture gives (480, 270).
std::optional<geom::Point> CameraModel::nadir() const {
  if (homography.size() < 9) return std::nullopt;
  const auto& h = homography;
  const double det = h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) +
                     h[2] * (h[3] * h[7] - h[4] * h[6]);
  if (!(std::abs(det) > 1e-12)) return std::nullopt;
  const double cx = static_cast<double>(width) / 2;
  const double cy = static_cast<double>(height) / 2;
  // Adjugate rows times (cx, cy, 1); the common 1/det cancels in X/W, Y/W
  // but W's size is judged after dividing.
  const double X = (h[4] * h[8] - h[5] * h[7]) * cx + (h[2] * h[7] - h[1] * h[8]) * cy +
                   (h[1] * h[5] - h[2] * h[4]);
  const double Y = (h[5] * h[6] - h[3] * h[8]) * cx + (h[0] * h[8] - h[2] * h[6]) * cy +
                   (h[2] * h[3] - h[0] * h[5]);
  const double W = ((h[3] * h[7] - h[4] * h[6]) * cx + (h[1] * h[6] - h[0] * h[7]) * cy +
                    (h[0] * h[4] - h[1] * h[3])) /
                   det;
  // A W near zero means the centre looks along the bed's horizon and meets it at no finite point.
  if (!(std::abs(W) > 1e-12)) return std::nullopt;
  return geom::Point{X / det / W, Y / det / W};
}

geom::Point CameraModel::seen_at(double x, double y, double surface) const {
  // The camera must be more than 1 above the surface, which keeps the divisor below greater than
  // 1. Otherwise the point comes back unchanged.
  if (!camera_height || surface <= 0 || *camera_height <= surface + 1) return {x, y};
  const auto n = nadir();
  if (!n) return {x, y};
  // Similar triangles: with the camera at 500 and the surface at 20, k is 500 / 480, so a point
  // 100 from the nadir appears about 104.2 from it.
  const double k = *camera_height / (*camera_height - surface);
  return {n->x + (x - n->x) * k, n->y + (y - n->y) * k};
}

// Gives how far the pixel q lies from the bed point p, in bed mm. Steps of 1 mm along x and y show
// how the picture moves near p, and that 2 by 2 system is solved for the offset. It is a linear
// estimate, so it is closest for small offsets. At 2 pixels per mm, a pixel gap of (6, -4) gives
// (3, -2).
std::optional<geom::Point> offset_mm(const CameraModel& model, geom::Point p, geom::Point q) {
  const auto p0 = model.project(p.x, p.y);
  const auto p1 = model.project(p.x + 1, p.y);
  const auto p2 = model.project(p.x, p.y + 1);
  if (!p0 || !p1 || !p2) return std::nullopt;
  const geom::Point a{p1->x - p0->x, p1->y - p0->y};
  const geom::Point b{p2->x - p0->x, p2->y - p0->y};
  const double det = a.x * b.y - b.x * a.y;
  // Nothing can be solved when the two steps move the picture along the same line or hardly at
  // all.
  if (!(std::abs(det) > 1e-12)) return std::nullopt;
  const geom::Point d{q.x - p0->x, q.y - p0->y};
  return geom::Point{(b.y * d.x - b.x * d.y) / det, (a.x * d.y - a.y * d.x) / det};
}

void read(json::Input& input, CameraModel& target) {
  target = json::read_record(input, model_record, {});
}

json::Value write(const CameraModel& model) {
  json::Value object = json::Value::object();
  json::Value homography = json::Value::array();
  for (const double h : model.homography) homography.push_back(number(h));
  object.emplace("homography", std::move(homography));
  object.emplace("k1", number(model.k1));
  object.emplace("k2", number(model.k2));
  object.emplace("width", json::Value(model.width));
  object.emplace("height", json::Value(model.height));
  object.emplace("rmsMM", number(model.rms_mm));
  if (model.worst_mm) object.emplace("worstMM", number(*model.worst_mm));
  object.emplace("dots", json::Value(model.dots));
  if (model.focus) object.emplace("focus", json::Value(*model.focus));
  object.emplace("calibratedAt", number(model.calibrated_at));
  if (model.camera_height) object.emplace("cameraHeight", number(*model.camera_height));
  return object;
}

// The meaning of error.value depends on the kind: a count of dots for too_few_dots and
// corner_uncovered, mm for poor_fit and dot_off, and unused for the others.
std::string sentence(const CameraCalibrationError& error) {
  using Kind = CameraCalibrationError::Kind;
  switch (error.kind) {
    case Kind::different_sizes:
      return "The two pictures are different sizes. Try again.";
    case Kind::too_few_dots:
      if (error.value == 0) {
        return "No burned dots showed up in the camera. Check the dots burned and the whole card "
               "is well lit \u2014 a lamp over the bed helps.";
      }
      return "Only " + whole(error.value) +
             " of the dots showed up in the camera. Light the card well and evenly \u2014 a lamp "
             "over the bed helps \u2014 and check the whole bed is in view.";
    case Kind::no_corner_dots:
      return "Morv couldn't pick out the big and medium corner dots. Light the card well and "
             "evenly \u2014 a lamp over the bed helps, and shadows across the front row hide them "
             "\u2014 then try again.";
    // A figure that isn't a number is no figure to tell.
    case Kind::poor_fit:
      if (!std::isfinite(error.value)) {
        return "The dots don't line up well enough. Make sure the card is flat and didn't move, then try again.";
      }
      return "The dots don't line up well enough (out by " + one_decimal(error.value) +
             " mm on average). Make sure the card is flat and didn't move, then try again.";
    case Kind::corner_uncovered:
      return "Morv found " + whole(error.value) +
             " dots, but none near one of the bed's corners, so work there could land off. Light "
             "the card evenly and check the whole bed is in view, then try again.";
    case Kind::dot_off:
      if (!std::isfinite(error.value)) {
        return "One dot is far from where the others put it. Make sure the card is flat, nothing on it looks "
               "like a dot, and it didn't move, then try again.";
      }
      return "One dot is " + one_decimal(error.value) +
             " mm from where the others put it. Make sure the card is flat, nothing on it looks "
             "like a dot, and it didn't move, then try again.";
  }
  // Reached only when the kind matches no case. With no default label, compilers can warn about a
  // kind added without its sentence.
  return {};
}

}  // namespace camera
