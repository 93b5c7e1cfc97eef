#include "core/import/text.hpp"

#include <cmath>

namespace text {

std::vector<design::Polyline> outline(const design::TextSpec&, std::optional<std::string_view>) {
  // No font machinery is built in yet, so every text draws nothing, which
  // every caller already treats as "nothing to draw".
  return {};
}

PathWalker::PathWalker(std::vector<design::Point> points, bool closed) : points_(std::move(points)) {
  if (closed && !points_.empty()) points_.push_back(points_.front());
  lengths_.reserve(points_.size());
  double total = 0;
  for (std::size_t i = 0; i < points_.size(); ++i) {
    if (i > 0) total += std::hypot(points_[i].x - points_[i - 1].x, points_[i].y - points_[i - 1].y);
    lengths_.push_back(total);
  }
}

}  // namespace text
