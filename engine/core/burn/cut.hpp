#pragma once

#include <cstddef>
#include <vector>

#include "core/design/design.hpp"

// Cutting order of a line layer's outlines: whatever lies inside a closed
// outline is cut before it, and among the outlines free to go next the one
// nearest the head goes first, entered where the head already is.
namespace cut {

// For each outline, how many outlines contain it (a closed outline whose
// widened box holds its box and whose ring holds its first point).
std::vector<std::size_t> nesting_depth(const std::vector<design::Polyline>& outlines);

// The outline entered from `from`: a closed ring starts at its nearest vertex
// (direction kept), an open line runs from its nearer end.
design::Polyline orient(design::Polyline outline, design::Point from);

// Every outline, oriented, in cutting order starting with the head at `start`.
std::vector<design::Polyline> optimise(std::vector<design::Polyline> outlines, design::Point start);

}  // namespace cut
