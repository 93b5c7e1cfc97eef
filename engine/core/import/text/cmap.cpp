/*
 * Reads a font's cmap table into the character ranges that have a glyph. unicode_coverage walks
 * the subtable records, passes each Unicode subtable to the reader for its format, and the readers
 * append to one shared list. Subtables may repeat or overlap each other, so the merge at the end
 * is what puts the ranges in order and apart. Reads go through Bytes, which answers nothing past
 * the end, so a cut-off table keeps what was found before the cut.
 */
#include "core/import/text/cmap.hpp"

#include <algorithm>
#include <optional>

namespace text {

namespace {

constexpr char32_t last_character = 0x10FFFF;

// A big-endian view that does not own its data; offsets count from the start of the view.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  std::optional<std::uint8_t> u8(std::size_t at) const {
    if (at >= data_.size()) return std::nullopt;
    return data_[at];
  }
  std::optional<std::uint16_t> u16(std::size_t at) const {
    // Comparing the remaining length, not at + 2, keeps a huge offset from wrapping round.
    if (at > data_.size() || data_.size() - at < 2) return std::nullopt;
    return static_cast<std::uint16_t>((data_[at] << 8) | data_[at + 1]);
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    const auto high = u16(at), low = u16(at + 2);
    if (!high || !low) return std::nullopt;
    return (std::uint32_t{*high} << 16) | *low;
  }
  // An offset past the end gives an empty view, on which every read fails; subspan itself must not
  // be given such an offset.
  Bytes from(std::size_t at) const { return Bytes(at <= data_.size() ? data_.subspan(at) : data_.subspan(0, 0)); }

 private:
  std::span<const std::uint8_t> data_;
};

void add(CharRanges& out, std::uint32_t first, std::uint32_t last) {
  // Reversed ranges and those wholly beyond Unicode are dropped; one that only ends beyond it is
  // cut at the last character.
  if (first > last_character || first > last) return;
  last = std::min<std::uint32_t>(last, last_character);
  // Joins only with the range added just before, so readers that add 65, 66 and 67 singly leave
  // one range 65 to 67.
  if (!out.empty() && out.back().second + 1 == first) {
    out.back().second = last;
  } else {
    out.emplace_back(first, last);
  }
}

void format_0(const Bytes& table, CharRanges& out) {
  for (std::uint32_t c = 0; c < 256; ++c) {
    // The glyph array follows a 6 byte header, one byte a character.
    const auto glyph = table.u8(6 + c);
    if (!glyph) return;
    if (*glyph != 0) add(out, c, c);
  }
}

void format_4(const Bytes& table, CharRanges& out) {
  const auto doubled = table.u16(6);
  if (!doubled) return;
  // The table stores twice the segment count.
  const std::size_t segments = *doubled / 2;
  // Four parallel arrays of 16 bit values, with 2 bytes of padding after the first. Three segments
  // put them at 14, 22, 28 and 34.
  const std::size_t ends = 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                    range_offsets = deltas + 2 * segments;
  // Segments ascend; a segment reaching back over an earlier one is read
  // only past it, so no table makes this walk more than 65536 characters.
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < segments; ++i) {
    const auto end = table.u16(ends + 2 * i), start = table.u16(starts + 2 * i);
    const auto delta = table.u16(deltas + 2 * i), range_offset = table.u16(range_offsets + 2 * i);
    if (!end || !start || !delta || !range_offset) return;
    // After a segment ending at 90, one that runs from 80 to 100 is read from 91 on; one ending at
    // 90 or earlier is skipped.
    const std::uint32_t from = std::max<std::uint32_t>(*start, next);
    if (*end + 1u > next) next = *end + 1u;
    if (from > *end) continue;
    if (*range_offset == 0) {
      // Glyph c + delta (mod 65536): 0 for one character only.
      const std::uint32_t unmapped = (0x10000u - *delta) & 0xFFFFu;
      if (unmapped < from || unmapped > *end) {
        add(out, from, *end);
      } else {
        if (unmapped > from) add(out, from, unmapped - 1);
        if (unmapped < *end) add(out, unmapped + 1, *end);
      }
      continue;
    }
    for (std::uint32_t c = from; c <= *end; ++c) {
      // The offset counts from its own place in the range offset array. The index uses the
      // segment's real start, not `from`, because skipped characters still have their slots.
      const auto at = table.u16(range_offsets + 2 * i + *range_offset + 2 * (c - *start));
      if (!at) break;
      // A stored 0 means no glyph before delta is applied; otherwise the sum wraps at 16 bits and
      // may itself come to 0.
      if (*at != 0 && static_cast<std::uint16_t>(*at + *delta) != 0) add(out, c, c);
    }
  }
}

void format_6(const Bytes& table, CharRanges& out) {
  const auto first = table.u16(6), count = table.u16(8);
  if (!first || !count) return;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto glyph = table.u16(10 + 2 * i);
    if (!glyph) return;
    if (*glyph != 0) add(out, *first + i, *first + i);
  }
}

// Format 12 maps a run onto consecutive glyphs, format 13 onto one glyph.
void groups(const Bytes& table, bool one_glyph, CharRanges& out) {
  const auto count = table.u32(12);
  if (!count) return;
  for (std::uint32_t i = 0; i < *count; ++i) {
    // Groups are 12 bytes each from byte 16, so the third starts at 40. An exaggerated count does
    // no harm, as the loop ends at the first group it cannot read in full.
    const std::size_t at = 16 + std::size_t{12} * i;
    const auto first = table.u32(at), last = table.u32(at + 4), glyph = table.u32(at + 8);
    if (!first || !last || !glyph) return;
    if (*glyph != 0) {
      add(out, *first, *last);
    } else if (!one_glyph && *first < *last) {
      add(out, *first + 1, *last);  // only the first maps to glyph 0
    }
  }
}

CharRanges merged(CharRanges ranges) {
  std::sort(ranges.begin(), ranges.end());
  CharRanges out;
  for (const auto& [first, last] : ranges) {
    // Touching ranges join too: 65 to 70 and 71 to 80 become 65 to 80. The maximum matters for
    // nested ones, where 70 to 75 must not shorten 65 to 90.
    if (!out.empty() && first <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, last);
    } else {
      out.emplace_back(first, last);
    }
  }
  return out;
}

}  // namespace

CharRanges unicode_coverage(std::span<const std::uint8_t> cmap) {
  const Bytes header(cmap);
  const auto count = header.u16(2);
  if (!count) return {};
  CharRanges found;
  for (std::size_t i = 0; i < *count; ++i) {
    // Records are 8 bytes each after a 4 byte header; their offsets count from the start of cmap.
    const std::size_t record = 4 + 8 * i;
    const auto platform = header.u16(record), encoding = header.u16(record + 2);
    const auto offset = header.u32(record + 4);
    // A record that is cut off means later ones are too, so the walk stops; an unreadable subtable
    // below costs only its own record.
    if (!platform || !encoding || !offset) break;
    const Bytes table = header.from(*offset);
    const auto format = table.u16(0);
    if (!format) continue;
    const bool unicode = *platform == 0 || (*platform == 3 && *encoding == 1) ||
                         (*platform == 3 && *encoding == 10 && (*format == 12 || *format == 13));
    if (!unicode) continue;
    switch (*format) {
      case 0: format_0(table, found); break;
      case 4: format_4(table, found); break;
      case 6: format_6(table, found); break;
      case 12: groups(table, false, found); break;
      case 13: groups(table, true, found); break;
      default: break;
    }
  }
  return merged(std::move(found));
}

}  // namespace text
