/*
 * Hashes a shape's content to 64 bits and gives it as decimal text, which the view compares with
 * what the application already holds. One streaming hasher takes the local size, then the outline
 * or picture, then the colour-to-layer pairs; write gathers the bytes into eight-byte blocks and
 * finish mixes in the rest and the length. The order and form of these writes are part of the
 * result: changing either gives shapes new revisions, and their outlines are sent again.
 */
#include "interface/revision.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <variant>

namespace morv_ffi {

namespace {

// load_u64 and write_u64 copy numbers in the machine's own byte order, so another order would give
// other hashes.
static_assert(std::endian::native == std::endian::little, "the hash stream is little-endian");

// Copied with memcpy because `p` may have any alignment.
std::uint64_t load_u64(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

struct State {
  std::uint64_t v0, v1, v2, v3;
  // One round per block is the 1 in SipHash-1-3. The block goes into v3 before the round and into
  // v0 after it.
  void absorb(std::uint64_t block) {
    v3 ^= block;
    round();
    v0 ^= block;
  }
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

// This byte never occurs in UTF-8, so it marks where a text ends: "ab", "c" and "a", "bc" give
// different streams.
constexpr std::uint8_t separator = 0xFF;

void write_text(SipHasher13& hasher, const std::string& text) {
  hasher.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  hasher.write_u8(separator);
}

void write_polylines(SipHasher13& hasher, const std::vector<design::Polyline>& polylines) {
  for (const design::Polyline& polyline : polylines) {
    hasher.write_u8(polyline.closed ? 1 : 0);
    // The mark tells a polyline without a colour from one whose colour is an empty text.
    hasher.write_u64(polyline.color ? 1 : 0);
    if (polyline.color) write_text(hasher, *polyline.color);
    // Points are two doubles each, stored without padding: fed in one piece.
    static_assert(sizeof(geom::Point) == 2 * sizeof(double));
    const auto& points = polyline.points;
    // The bits are hashed, not the numeric values, so 0.0 and -0.0 count as different.
    hasher.write({reinterpret_cast<const std::uint8_t*>(points.data()), points.size() * sizeof(geom::Point)});
  }
}

// A picture counts by its length and one byte in 997, so that a large
// picture costs little to hash on every view.
constexpr std::size_t picture_stride = 997;

void write_picture(SipHasher13& hasher, const design::PictureBytes& picture) {
  const auto& bytes = picture.bytes();
  hasher.write_u64(bytes.size());
  // A picture of 2,000 bytes gives three: those at 0, 997 and 1994.
  for (std::size_t i = 0; i < bytes.size(); i += picture_stride) hasher.write_u8(bytes[i]);
}

}  // namespace

void SipHasher13::write(std::span<const std::uint8_t> bytes) {
  length_ += bytes.size();
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  // The state stays in registers through the bulk of a large outline.
  State state{v0_, v1_, v2_, v3_};
  if (tail_size_ > 0) {
    // Bytes kept from earlier writes are completed first. With 3 kept and 10 given, 5 fill the
    // block, which is absorbed, and the other 5 become the new tail.
    while (left > 0 && tail_size_ < 8) {
      tail_ |= std::uint64_t{*p++} << (8 * tail_size_++);
      --left;
    }
    if (tail_size_ == 8) {
      state.absorb(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
  }
  // A tail still open here means the input ran out before filling it, so nothing is left to read.
  if (tail_size_ == 0) {
    for (; left >= 8; p += 8, left -= 8) state.absorb(load_u64(p));
    for (; left > 0; --left) tail_ |= std::uint64_t{*p++} << (8 * tail_size_++);
  }
  v0_ = state.v0;
  v1_ = state.v1;
  v2_ = state.v2;
  v3_ = state.v3;
}

void SipHasher13::write_u64(std::uint64_t value) {
  std::uint8_t bytes[8];
  std::memcpy(bytes, &value, sizeof bytes);
  write(bytes);
}

void SipHasher13::write_f64(double value) { write_u64(std::bit_cast<std::uint64_t>(value)); }

std::uint64_t SipHasher13::finish() const {
  // Works on a copy, so the hasher itself is unchanged and can take more writes.
  State state{v0_, v1_, v2_, v3_};
  // The last block has the length modulo 256 in its top byte. The tail holds at most seven bytes,
  // so the two never overlap.
  state.absorb(((length_ & 0xFF) << 56) | tail_);
  state.v2 ^= 0xFF;
  state.round();
  state.round();
  state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::uint64_t revision(const design::DesignShape& shape) {
  SipHasher13 hasher;
  hasher.write_f64(shape.local_size.width);
  hasher.write_f64(shape.local_size.height);
  std::visit(
      [&](const auto& content) {
        using Content = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<Content, design::VectorContent>) {
          write_polylines(hasher, content.polylines);
        } else if constexpr (std::is_same_v<Content, design::TextContent>) {
          // Text counts by its outline: a setting that leaves the outline as it was keeps the
          // revision.
          write_polylines(hasher, content.outline);
        } else {
          write_picture(hasher, content.image.data);
        }
      },
      shape.content);
  // The view names a layer for each line, so a remapped colour has to change the revision even
  // when the points are the same.
  for (const auto& [colour, layer] : shape.color_layers) {
    write_text(hasher, colour);
    write_text(hasher, layer);
  }
  return hasher.finish();
}

std::string revision_text(const design::DesignShape& shape) {
  // The largest 64-bit number has 20 digits, so 24 bytes are enough. to_chars writes no closing
  // zero; its end pointer gives the length.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, revision(shape)).ptr;
  return std::string(buffer, end);
}

}  // namespace morv_ffi
