/*
 * Pins the revision of a design shape, a 64-bit hash, to fixed numbers and checks which edits
 * alter it. Small builders make drawings and pictures; the tests pass them to revision() and
 * compare the result with a stored number or with the revision of the unedited shape. The hasher
 * is also tested alone, by feeding it the same bytes in pieces of several lengths. The number
 * follows the shape's content and local size, while placement, name, layer and group must leave it
 * as it was.
 */
#include "interface/revision.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using design::DesignShape;
using design::Polyline;

DesignShape drawing(geom::Size size, std::vector<Polyline> polylines) {
  DesignShape shape;
  shape.id = "S";
  shape.name = "Drawing";
  shape.layer_id = "L1";
  shape.local_size = size;
  shape.placement = {1, 2, size.width, size.height, 0};
  shape.content = design::VectorContent{std::move(polylines)};
  return shape;
}

// The remainder keeps each value within a byte. As 251 is odd, the pattern does not line up with
// 8-byte blocks, so bytes read from the wrong place tend to show.
std::vector<std::uint8_t> counting_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

DesignShape picture(std::vector<std::uint8_t> bytes) {
  DesignShape shape;
  shape.id = "P";
  shape.layer_id = "L4";
  shape.local_size = {4, 3};
  shape.content = design::ImageContent{design::ImageSpec{design::PictureBytes(std::move(bytes)), 40, 30, {}}};
  return shape;
}

// Twenty points end at (19, 9.5), which is the local size the TwentyPoints row passes.
std::vector<geom::Point> sloped_points(int count) {
  std::vector<geom::Point> points;
  for (int i = 0; i < count; ++i) points.push_back({double(i), i * 0.5});
  return points;
}

// The same shapes are hashed by tests/siphash_check.py with its own
// SipHash-1-3; both hold these values.
TEST(RevisionTest, GoldenValues) {
  struct Row {
    const char* name;
    DesignShape shape;
    std::uint64_t rev;
  };
  DesignShape coloured = drawing({10, 20}, {Polyline{{{0, 0}, {10, 0}, {10, 20}}, true, "#ff0000"}});
  coloured.color_layers["#ff0000"] = "L1";
  DesignShape text;
  text.local_size = {5, 2};
  text.content = design::TextContent{{"Hi", "Sans", 5, {}}, {Polyline{{{0, 0}, {5, 2}}, false, {}}}};
  const Row rows[] = {
      // Sixteen zero bytes: the two sizes and nothing else.
      {"EmptyDrawing", drawing({0, 0}, {}), 8556445246977061536u},
      {"ColouredTriangleWithColourLayer", coloured, 5002297670624575299u},
      {"TextOutline", text, 16155842061819222076u},
      // Length and the bytes at 0, 997 and 1994.
      {"Picture", picture(counting_bytes(2000)), 8512905606435371331u},
      // 345 bytes: the length byte of the last block wraps past 255.
      {"TwentyPoints", drawing({19, 9.5}, {Polyline{sloped_points(20), false, {}}}), 10557764436297636240u},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(morv_ffi::revision(row.shape), row.rev) << row.name;
    // The text form is the same number in decimal, so the two functions must agree on each row.
    EXPECT_EQ(morv_ffi::revision_text(row.shape), std::to_string(row.rev)) << row.name;
  }
}

TEST(RevisionTest, HashDoesNotDependOnHowTheStreamIsCut) {
  const auto bytes = counting_bytes(300);
  morv_ffi::SipHasher13 whole;
  whole.write(bytes);
  // SipHash works in 8-byte blocks, so the lengths lie below, at and above one block. The 300
  // bytes make 37 blocks with 4 bytes over.
  for (const std::size_t piece : {1u, 3u, 7u, 8u, 9u, 64u}) {
    morv_ffi::SipHasher13 pieces;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      // The last piece is cut to what is left: at 7 bytes a time, 42 pieces cover 294 bytes and
      // the last one holds 6.
      pieces.write(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
    // The whole hasher is finished once per piece length, so finish() has to give the same value
    // when called again.
    EXPECT_EQ(pieces.finish(), whole.finish()) << piece;
  }
}

TEST(RevisionTest, WhatChangesTheRevisionAndWhatDoesNot) {
  const DesignShape base = drawing({10, 20}, {Polyline{{{0, 0}, {10, 0}, {10, 20}}, true, "#ff0000"}});
  const std::uint64_t rev = morv_ffi::revision(base);
  struct Row {
    const char* name;
    std::function<void(DesignShape&)> edit;
    bool changes;
  };
  const auto polyline = [](DesignShape& shape) -> Polyline& {
    return std::get<design::VectorContent>(shape.content).polylines.front();
  };
  // The negative zero row compares equal to the old coordinate as a number but differs in its sign
  // bit, so the hash must see the bits and not the value.
  const Row rows[] = {
      {"Moved", [](DesignShape& s) { s.placement.x += 5; s.placement.y -= 3; }, false},
      {"Resized", [](DesignShape& s) { s.placement.width *= 2; }, false},
      {"Rotated", [](DesignShape& s) { s.placement.rotation = 45; }, false},
      {"Renamed", [](DesignShape& s) { s.name = "Other"; }, false},
      {"OtherLayer", [](DesignShape& s) { s.layer_id = "L2"; }, false},
      {"Grouped", [](DesignShape& s) { s.group_id = "G"; }, false},
      {"PointsReversed", [&](DesignShape& s) { std::ranges::reverse(polyline(s).points); }, true},
      {"ClosedToggled", [&](DesignShape& s) { polyline(s).closed = false; }, true},
      {"ColourChanged", [&](DesignShape& s) { polyline(s).color = "#00ff00"; }, true},
      {"ColourRemoved", [&](DesignShape& s) { polyline(s).color.reset(); }, true},
      {"ColourMappedToLayer", [](DesignShape& s) { s.color_layers["#ff0000"] = "L2"; }, true},
      {"LocalSizeChanged", [](DesignShape& s) { s.local_size.width = 11; }, true},
      {"NegativeZeroPoint", [&](DesignShape& s) { polyline(s).points.front().x = -0.0; }, true},
  };
  for (const Row& row : rows) {
    // Each row edits a fresh copy, so the edits do not add up.
    DesignShape edited = base;
    row.edit(edited);
    EXPECT_EQ(morv_ffi::revision(edited) != rev, row.changes) << row.name;
  }
}

TEST(RevisionTest, PicturesCountByLengthAndEvery997thByte) {
  const auto bytes = counting_bytes(5000);
  const std::uint64_t rev = morv_ffi::revision(picture(bytes));

  auto unsampled = bytes;
  // Bytes 1 and 998 sit right after the sampled bytes 0 and 997, so flipping them must go
  // unnoticed.
  unsampled[1] ^= 0xFF;
  unsampled[998] ^= 0xFF;
  EXPECT_EQ(morv_ffi::revision(picture(unsampled)), rev);

  auto sampled = bytes;
  sampled[997] ^= 0xFF;
  EXPECT_NE(morv_ffi::revision(picture(sampled)), rev);

  auto longer = bytes;
  // The new byte lands at index 5000, and the last sampled index is 4985 (5 × 997), so only the
  // length can tell the two pictures apart.
  longer.push_back(0);
  EXPECT_NE(morv_ffi::revision(picture(longer)), rev);

  DesignShape toned = picture(bytes);
  // Tone settings are not part of the revision, even though they belong to the picture's content.
  std::get<design::ImageContent>(toned.content).image.tone.brightness = 0.5;
  EXPECT_EQ(morv_ffi::revision(toned), rev);
}

}  // namespace
