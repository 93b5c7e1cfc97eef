#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/design/design.hpp"
#include "core/burn/offset.hpp"

// Groups of shapes and combining closed outlines into one new drawing. Ids
// are compared as whole texts; an id that names no shape is passed over.
namespace design {

// For each id in order, the position in `shapes` of the first shape with it;
// an id given twice gives its position twice.
std::vector<std::size_t> indices(const Design& design, const std::vector<std::string>& ids);

// The ids followed by every other member, in design order, of the groups
// that the named shapes belong to.
std::vector<std::string> with_groups(const Design& design, const std::vector<std::string>& ids);

// Puts every named shape in one new group, leaving any group it had.
void group(Design& design, const std::vector<std::string>& ids);

// Why the shapes can't be combined, as a sentence for the user, or none when
// they can: fewer than two shapes, a picture among them, or one without a
// closed outline.
std::optional<std::string> combine_problem(const Design& design,
                                           const std::vector<std::string>& ids);

enum class CombineOutcome : std::uint8_t {
  combined,
  not_combinable,  // combine_problem has the sentence
  nothing_left,    // the operation would leave no outline
};

struct Combination {
  CombineOutcome outcome = CombineOutcome::not_combinable;
  std::string id;  // the new shape's, when combined
  friend bool operator==(const Combination&, const Combination&) = default;
};

// Combines the closed outlines of the named shapes into one new drawing on the
// first named shape's layer: union, intersection or exclusive-or taken shape
// by shape, or the first shape minus all the others. The new shape replaces
// them at the stacking place of the lowest of them. The design is unchanged
// unless the outcome is `combined`.
Combination combine(Design& design, const std::vector<std::string>& ids, offset::Op op);

}  // namespace design
