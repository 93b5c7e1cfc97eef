#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/import/text.hpp"
#include "core/import/text/cmap.hpp"

namespace text {

// Which characters one face maps, read the first time the face is asked.
struct Coverage {
  std::once_flag once;
  bool loads = false;
  CharRanges ranges;
};

struct Database::Cache {
  explicit Cache(std::size_t face_count) : coverage(face_count) {}

  std::once_flag fallbacks_once;
  std::vector<FaceId> fallbacks;
  std::vector<Coverage> coverage;  // one per face
};

}  // namespace text
