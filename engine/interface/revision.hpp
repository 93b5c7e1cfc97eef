#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/design/design.hpp"

namespace morv_ffi {

// SipHash-1-3 with two zero keys, fed in pieces; how the stream is cut into
// writes makes no difference to the hash.
class SipHasher13 {
 public:
  void write(std::span<const std::uint8_t> bytes);
  void write_u8(std::uint8_t value) { write({&value, 1}); }
  void write_u64(std::uint64_t value);  // little-endian
  void write_f64(double value);         // the IEEE 754 bits, little-endian
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_ = 0x736f6d6570736575;
  std::uint64_t v1_ = 0x646f72616e646f6d;
  std::uint64_t v2_ = 0x6c7967656e657261;
  std::uint64_t v3_ = 0x7465646279746573;
  std::uint64_t tail_ = 0;      // bytes not yet making a whole block, low byte first
  std::size_t tail_size_ = 0;
  std::uint64_t length_ = 0;    // bytes written in all
};

// The content revision of a shape: changes with its local size, outline or
// picture and colour-to-layer map; not with its placement, name, group or layer.
std::uint64_t revision(const design::DesignShape& shape);
// The revision as unsigned decimal text, as the view writes it.
std::string revision_text(const design::DesignShape& shape);

}  // namespace morv_ffi
