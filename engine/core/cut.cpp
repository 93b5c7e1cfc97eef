/*
 * Puts outlines into a cutting order in which the contents of a closed outline normally come
 * before that outline, choosing each next one by its distance from the head. Containment computes
 * every box once and reports the containing pairs; nesting_depth counts them per outline, while
 * optimise turns them into a count of unfinished contents per container. An outline becomes a
 * candidate when its count reaches zero, cost ranks the candidates, and orient sets where the
 * chosen one is entered. The head then moves to where that outline ends, so each choice depends on
 * the ones before it.
 */
#include "core/cut.hpp"

#include <algorithm>
#include <cmath>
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

// NaN coordinates are skipped on each axis separately, so (NaN, 5) still counts towards the
// height. Without a usable x and a usable y there is no box.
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
    // The two comparisons differ only when the edge spans the point's height, so b.y - a.y is
    // never zero here and level edges are passed over. A vertex at exactly that height counts as
    // below, which keeps two edges meeting there from being counted wrongly.
    if ((p.y < a.y) != (p.y < b.y) && p.x < (p.y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

// The boxes of all outlines, and a way to ask whether one contains another.
class Containment {
 public:
  // Keeps a reference to the outlines but its own copy of the boxes. The points must be intact
  // while each_pair runs; box stays valid after outlines are moved away.
  explicit Containment(const std::vector<Polyline>& outlines) : outlines_(outlines) {
    boxes_.reserve(outlines.size());
    for (const Polyline& outline : outlines) boxes_.push_back(box_of(outline));
  }

  const std::optional<Box>& box(std::size_t i) const { return boxes_[i]; }

  // Calls found(i, j) for every pair where outline j contains outline i.
  template <typename Found>
  void each_pair(Found found) const {
    const std::size_t n = outlines_.size();
    for (std::size_t j = 0; j < n; ++j) {
      if (!outlines_[j].closed || outlines_[j].points.empty() || !boxes_[j]) continue;
      for (std::size_t i = 0; i < n; ++i) {
        // The cheap box test comes first. Having a box also means outline i has at least one
        // point, so front() below is valid.
        if (i == j || !boxes_[i] || !box_within(*boxes_[i], *boxes_[j])) continue;
        if (inside_ring(outlines_[i].points.front(), outlines_[j].points)) found(i, j);
      }
    }
  }

 private:
  const std::vector<Polyline>& outlines_;
  std::vector<std::optional<Box>> boxes_;
};

double squared_distance(Point a, Point b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// How far the head must travel to start this outline, squared.
double cost(const Polyline& outline, const std::optional<Box>& box, Point from) {
  if (outline.closed) {
    if (!box) return infinite;
    // Each axis gives the gap to the box, or 0 within its span: for a box from 10 to 20 and a head
    // at 25, max(-15, 0, 5) is 5. A head inside the box costs nothing.
    const double dx = std::max({box->x - from.x, 0.0, from.x - (box->x + box->width)});
    const double dy = std::max({box->y - from.y, 0.0, from.y - (box->y + box->height)});
    return dx * dx + dy * dy;
  }
  if (outline.points.empty()) return infinite;
  return std::min(squared_distance(from, outline.points.front()),
                  squared_distance(from, outline.points.back()));
}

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
      // The strict comparison keeps the first of several equally near points. An open outline may
      // only be reversed, since it has to start at one of its ends.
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

  // The pairs must be collected before the loop below moves points out of the outlines; after that
  // only the stored boxes are used.
  const Containment containment(outlines);
  std::vector<std::vector<std::size_t>> containers(n);
  std::vector<std::size_t> pending(n, 0);
  containment.each_pair([&](std::size_t inner, std::size_t outer) {
    containers[inner].push_back(outer);
    ++pending[outer];
  });

  // Outlines not taken yet with nothing left inside them; order within is free
  // because ties are settled by index below.
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < n; ++i) {
    if (pending[i] == 0) ready.push_back(i);
  }
  std::vector<bool> taken(n, false);
  std::size_t lowest_untaken = 0;
  Point head = start;
  for (std::size_t step = 0; step < n; ++step) {
    std::size_t best_slot = ready.size();
    double best_cost = infinite;
    for (std::size_t slot = 0; slot < ready.size(); ++slot) {
      const std::size_t i = ready[slot];
      const double c = cost(outlines[i], containment.box(i), head);
      // Written as a negation so that a NaN cost is passed over along with an infinite one.
      if (!(c < infinite)) continue;
      if (best_slot == ready.size() || c < best_cost || (c == best_cost && i < ready[best_slot])) {
        best_slot = slot;
        best_cost = c;
      }
    }
    std::size_t chosen;
    if (best_slot < ready.size()) {
      chosen = ready[best_slot];
      // Filling the gap with the last entry avoids shifting the rest but shuffles the list, which
      // is why ties compare outline indices and not slots.
      ready[best_slot] = ready.back();
      ready.pop_back();
    } else {
      // Outlines that contain each other wait forever, and outlines without a
      // position have no cost: take the lowest index left.
      while (taken[lowest_untaken]) ++lowest_untaken;
      chosen = lowest_untaken;
      // An outline without a cost may still be listed as ready, and leaving it there could get it
      // taken twice.
      std::erase(ready, chosen);
    }
    taken[chosen] = true;
    for (std::size_t outer : containers[chosen]) {
      // The taken check matters for outlines that contain each other: the first was taken with its
      // count above zero, and the second brings that count to zero later.
      if (--pending[outer] == 0 && !taken[outer]) ready.push_back(outer);
    }

    Polyline entered = orient(std::move(outlines[chosen]), head);
    // A closed cut returns to its first point, while an open one leaves the head at its far end.
    if (!entered.points.empty()) head = entered.closed ? entered.points.front() : entered.points.back();
    ordered.push_back(std::move(entered));
  }
  return ordered;
}

}  // namespace cut
