/*
 * Widens a list of shape ids to whole groups and forms new groups, by scanning the design's
 * shapes. Both work on the groupID a shape carries; no separate list of groups is kept here.
 */
#include "core/groups.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace design {

namespace {

const DesignShape* find_shape(const Design& design, const std::string& id) {
  for (const DesignShape& shape : design.shapes) {
    if (shape.id == id) return &shape;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> with_groups(const Design& design, const std::vector<std::string>& ids) {
  std::set<std::string> groups;
  for (const std::string& id : ids) {
    const DesignShape* shape = find_shape(design, id);
    if (shape && shape->groupID) groups.insert(*shape->groupID);
  }
  std::vector<std::string> widened = ids;
  if (groups.empty()) return widened;
  // Starts with the given ids so that none of them is added a second time; the insert below also
  // keeps an id that two shapes share from being added twice.
  std::unordered_set<std::string> seen(ids.begin(), ids.end());
  for (const DesignShape& shape : design.shapes) {
    if (shape.groupID && groups.contains(*shape.groupID) && seen.insert(shape.id).second) {
      widened.push_back(shape.id);
    }
  }
  return widened;
}

void group(Design& design, const std::vector<std::string>& ids) {
  const std::string id = new_id();
  const std::unordered_set<std::string> named(ids.begin(), ids.end());
  for (DesignShape& shape : design.shapes) {
    if (named.contains(shape.id)) shape.groupID = id;
  }
}

}  // namespace design
