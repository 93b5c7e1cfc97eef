#include "core/burn/cut.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace cut {

namespace {

using design::Point;
using design::Polyline;

constexpr double infinite = std::numeric_limits<double>::infinity();
// Containment allows this much slack around the container's box.
constexpr double box_slack = 1e-6;

struct Box {
  double x, y, width, height;
};

std::optional<Box> box_of(const Polyline& outline) {
  double min_x = infinite, min_y = infinite, max_x = -infinite, max_y = -infinite;
  bool any_x = false, any_y = false;
  for (const Point& p : outline.points) {
    if (!std::isnan(p.x)) {
      min_x = std::min(min_x, p.x);
      max_x = std::max(max_x, p.x);
      any_x = true;
    }
    if (!std::isnan(p.y)) {
      min_y = std::min(min_y, p.y);
      max_y = std::max(max_y, p.y);
      any_y = true;
    }
  }
  if (!any_x || !any_y) return std::nullopt;
  return Box{min_x, min_y, max_x - min_x, max_y - min_y};
}

bool box_within(const Box& inner, const Box& outer) {
  const double x = outer.x - box_slack;
  const double y = outer.y - box_slack;
  return x <= inner.x && y <= inner.y &&
         inner.x + inner.width <= x + (outer.width + 2 * box_slack) &&
         inner.y + inner.height <= y + (outer.height + 2 * box_slack);
}

// Even-odd crossing test of the point against the ring.
bool inside_ring(Point p, const std::vector<Point>& ring) {
  bool inside = false;
  const std::size_t n = ring.size();
  for (std::size_t k = 0, previous = n - 1; k < n; previous = k++) {
    const Point a = ring[k];
    const Point b = ring[previous];
    if ((p.y < a.y) != (p.y < b.y) && p.x < (p.y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

// The boxes of all outlines, and a way to ask which contain which.
class Containment {
 public:
  explicit Containment(const std::vector<Polyline>& outlines) : outlines_(outlines) {
    boxes_.reserve(outlines.size());
    for (std::size_t i = 0; i < outlines.size(); ++i) {
      boxes_.push_back(box_of(outlines[i]));
      if (boxes_.back()) by_left_.push_back(i);
    }
    std::sort(by_left_.begin(), by_left_.end(),
              [&](std::size_t a, std::size_t b) { return boxes_[a]->x < boxes_[b]->x; });
  }

  const std::optional<Box>& box(std::size_t i) const { return boxes_[i]; }

  // Calls found(i, j) for every pair where outline j contains outline i. Only
  // outlines whose left edge lies within j's widened box can be inside it, so
  // separate outlines cost a binary search each instead of a full scan.
  template <typename Found>
  void each_pair(Found found) const {
    for (std::size_t j = 0; j < outlines_.size(); ++j) {
      if (!outlines_[j].closed || outlines_[j].points.empty() || !boxes_[j]) continue;
      const Box& outer = *boxes_[j];
      const double left = outer.x - box_slack;
      const double right = left + (outer.width + 2 * box_slack);
      auto candidate = std::lower_bound(by_left_.begin(), by_left_.end(), left,
                                        [&](std::size_t i, double x) { return boxes_[i]->x < x; });
      for (; candidate != by_left_.end() && boxes_[*candidate]->x <= right; ++candidate) {
        const std::size_t i = *candidate;
        if (i == j || !box_within(*boxes_[i], outer)) continue;
        if (inside_ring(outlines_[i].points.front(), outlines_[j].points)) found(i, j);
      }
    }
  }

 private:
  const std::vector<Polyline>& outlines_;
  std::vector<std::optional<Box>> boxes_;
  std::vector<std::size_t> by_left_;  // outlines with a box, by their box's left edge
};

double squared_distance(Point a, Point b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return dx * dx + dy * dy;
}

struct Best {
  double cost = infinite;
  std::size_t index = 0;

  bool found() const { return cost < infinite; }
  // Less cost wins, then the lower index; nothing beats a find.
  bool better_than(const Best& other) const {
    return found() && (!other.found() || cost < other.cost || (cost == other.cost && index < other.index));
  }
};

enum class Reach : std::uint8_t { box, ends };

// Outlines of one kind that are free to be cut next, each with two points
// (a box's corners or a line's ends), in flat arrays so that the search for
// the nearest one is a tight loop the compiler can vectorise; removal swaps
// in the last entry.
class Candidates {
 public:
  explicit Candidates(Reach reach) : reach_(reach) {}

  void add(std::size_t outline, Point a, Point b) {
    if (slot_of_.size() <= outline) slot_of_.resize(outline + 1, none);
    slot_of_[outline] = index_.size();
    index_.push_back(outline);
    ax_.push_back(a.x);
    ay_.push_back(a.y);
    bx_.push_back(b.x);
    by_.push_back(b.y);
  }

  void remove(std::size_t outline) {
    if (outline >= slot_of_.size() || slot_of_[outline] == none) return;
    const std::size_t slot = slot_of_[outline];
    for (std::vector<double>* column : {&ax_, &ay_, &bx_, &by_}) {
      (*column)[slot] = column->back();
      column->pop_back();
    }
    index_[slot] = index_.back();
    index_.pop_back();
    if (slot < index_.size()) slot_of_[index_[slot]] = slot;
    slot_of_[outline] = none;
  }

  Best nearest(Point head) const {
    const std::size_t count = index_.size();
    costs_.resize(count);
    if (reach_ == Reach::box) {
      // Squared distance to the box; 0 inside or on it.
      for (std::size_t k = 0; k < count; ++k) {
        const double dx = std::max(std::max(ax_[k] - head.x, 0.0), head.x - bx_[k]);
        const double dy = std::max(std::max(ay_[k] - head.y, 0.0), head.y - by_[k]);
        costs_[k] = dx * dx + dy * dy;
      }
    } else {
      // Squared distance to the nearer end.
      for (std::size_t k = 0; k < count; ++k) {
        const double fx = ax_[k] - head.x, fy = ay_[k] - head.y;
        const double lx = bx_[k] - head.x, ly = by_[k] - head.y;
        costs_[k] = std::min(fx * fx + fy * fy, lx * lx + ly * ly);
      }
    }
    Best best;
    for (std::size_t k = 0; k < count; ++k) {
      if (costs_[k] <= best.cost) {
        const Best here{costs_[k], index_[k]};
        if (here.better_than(best)) best = here;
      }
    }
    return best;
  }

 private:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  Reach reach_;
  std::vector<std::size_t> index_;
  std::vector<double> ax_, ay_, bx_, by_;
  std::vector<std::size_t> slot_of_;  // by outline index
  mutable std::vector<double> costs_;  // scratch of `nearest`
};

// The outlines free to be cut next. Those that no distance reaches (a closed
// outline without a box, an open one without points) are never listed: only
// the fallback of `optimise` takes them.
class Ready {
 public:
  void add(std::size_t index, const Polyline& outline, const std::optional<Box>& box) {
    if (outline.closed) {
      if (box) boxes_.add(index, {box->x, box->y}, {box->x + box->width, box->y + box->height});
    } else if (!outline.points.empty()) {
      lines_.add(index, outline.points.front(), outline.points.back());
    }
  }

  void remove(std::size_t index) {
    boxes_.remove(index);
    lines_.remove(index);
  }

  // The listed outline of least cost from `head`, the lowest index on ties.
  std::optional<std::size_t> nearest(Point head) const {
    const Best box = boxes_.nearest(head);
    const Best line = lines_.nearest(head);
    const Best& best = line.better_than(box) ? line : box;
    if (!best.found()) return std::nullopt;
    return best.index;
  }

 private:
  Candidates boxes_{Reach::box};
  Candidates lines_{Reach::ends};
};

}  // namespace

std::vector<std::size_t> nesting_depth(const std::vector<Polyline>& outlines) {
  std::vector<std::size_t> depth(outlines.size(), 0);
  Containment(outlines).each_pair([&](std::size_t inner, std::size_t) { ++depth[inner]; });
  return depth;
}

Polyline orient(Polyline outline, Point from) {
  std::vector<Point>& points = outline.points;
  if (points.size() < 2) return outline;
  if (outline.closed) {
    std::size_t nearest = 0;
    double best = squared_distance(from, points[0]);
    for (std::size_t i = 1; i < points.size(); ++i) {
      const double distance = squared_distance(from, points[i]);
      if (distance < best) {
        best = distance;
        nearest = i;
      }
    }
    std::rotate(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(nearest), points.end());
  } else if (squared_distance(from, points.front()) > squared_distance(from, points.back())) {
    std::reverse(points.begin(), points.end());
  }
  return outline;
}

std::vector<Polyline> optimise(std::vector<Polyline> outlines, Point start) {
  const std::size_t n = outlines.size();
  std::vector<Polyline> ordered;
  ordered.reserve(n);
  if (n < 2) {
    for (Polyline& outline : outlines) ordered.push_back(orient(std::move(outline), start));
    return ordered;
  }

  const Containment containment(outlines);
  std::vector<std::vector<std::size_t>> containers(n);
  std::vector<std::size_t> pending(n, 0);
  containment.each_pair([&](std::size_t inner, std::size_t outer) {
    containers[inner].push_back(outer);
    ++pending[outer];
  });

  Ready ready;
  for (std::size_t i = 0; i < n; ++i) {
    if (pending[i] == 0) ready.add(i, outlines[i], containment.box(i));
  }
  std::vector<bool> taken(n, false);
  std::size_t lowest_untaken = 0;
  Point head = start;
  for (std::size_t step = 0; step < n; ++step) {
    std::optional<std::size_t> next = ready.nearest(head);
    if (!next) {
      // Outlines that contain each other wait forever, and outlines without a
      // position have no distance: take the lowest index left.
      while (taken[lowest_untaken]) ++lowest_untaken;
      next = lowest_untaken;
    }
    const std::size_t chosen = *next;
    ready.remove(chosen);
    taken[chosen] = true;
    for (std::size_t outer : containers[chosen]) {
      if (--pending[outer] == 0 && !taken[outer]) ready.add(outer, outlines[outer], containment.box(outer));
    }

    Polyline entered = orient(std::move(outlines[chosen]), head);
    if (!entered.points.empty()) head = entered.closed ? entered.points.front() : entered.points.back();
    ordered.push_back(std::move(entered));
  }
  return ordered;
}

}  // namespace cut
