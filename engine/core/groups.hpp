#pragma once

#include <string>
#include <vector>

#include "core/design.hpp"

// Groups of shapes: shapes that share a group id are selected and moved together.
namespace design {

// The ids as given (repeats kept), then every other shape, in design order,
// that shares a group with one of them; the list unchanged when none of the
// named shapes has a group.
std::vector<std::string> with_groups(const Design& design, const std::vector<std::string>& ids);

// Gives every named shape one new group id, replacing any it had; ids that
// name no shape are passed over.
void group(Design& design, const std::vector<std::string>& ids);

}  // namespace design
