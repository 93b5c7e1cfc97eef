#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/path.hpp"

namespace text {

// ---- The font database ----------------------------------------------------

enum class Slant : std::uint8_t { upright, oblique, italic };

// One installed face as the system's font list describes it.
struct FaceRecord {
  std::vector<std::string> family_names;  // only the first names the face's family
  std::string postscript_name;            // compared byte for byte
  // OpenType weight and width percent; a variable face covers a range.
  std::pair<double, double> weight{400, 400};
  std::pair<double, double> width{100, 100};
  Slant slant = Slant::upright;
  std::string file;
  unsigned index = 0;  // face inside a collection

  friend bool operator==(const FaceRecord&, const FaceRecord&) = default;
};

// Position of a face in its database.
using FaceId = std::size_t;

// The faces in database order, with what is worked out from them on first
// use (the fallback list, each face's character coverage). Never changes
// after it is made; safe to read from any thread.
class Database {
 public:
  explicit Database(std::vector<FaceRecord> faces);
  ~Database();
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;

  // Every face installed on the computer, as fontconfig lists them; named
  // instances of variable faces are left out (they would draw in the
  // default instance anyway).
  static Database scan_system();
  // The faces of the font files in one folder only.
  static Database scan_folder(const std::string& folder);

  const std::vector<FaceRecord>& faces() const { return faces_; }

  // Faces that supply characters the chosen face lacks, in the order they
  // are tried; built once.
  const std::vector<FaceId>& fallbacks() const;

  struct Cache;  // lazily built values, behind once-guards
  Cache& cache() const { return *cache_; }

 private:
  std::vector<FaceRecord> faces_;
  std::unique_ptr<Cache> cache_;
};

// The process-wide database of installed faces, scanned on first call, and
// its fallback list.
const Database& database();
const std::vector<FaceId>& fallbacks();

// Families tried, in order, for a font name that no face has.
inline constexpr std::string_view default_families[] = {"Helvetica", "Arial", "Liberation Sans",
                                                        "DejaVu Sans", "Segoe UI", "Noto Sans"};

// The face of `family` closest to regular weight, normal width, upright, by
// the CSS matching rules; none when no face carries the family name.
// Families are matched by name only: there are no aliases.
std::optional<FaceId> regular_match(const Database& fonts, std::string_view family);

// The face a text shape's font name (a PostScript name) draws with: that
// face, else the regular face of the first installed default family.
std::optional<FaceId> resolve(const Database& fonts, std::string_view font_name);
std::optional<FaceId> resolve(std::string_view font_name);

// The first family names of all faces, sorted byte-wise, each once.
std::vector<std::string> families(const Database& fonts);
std::vector<std::string> families();

// PostScript name of the family's regular face; none when no face has it.
std::optional<std::string> font_name(const Database& fonts, std::string_view family);
std::optional<std::string> font_name(std::string_view family);

// Family of the first face with this PostScript name; "Helvetica" when
// there is none or it has no family name.
std::string family(const Database& fonts, std::string_view postscript_name);
std::string family(std::string_view postscript_name);

// ---- Faces ------------------------------------------------------------------

// Vertical metrics at a text size, mm; descent is positive below the baseline.
struct Metrics {
  double ascender = 0;
  double descent = 0;
  double line_gap = 0;
  friend bool operator==(const Metrics&, const Metrics&) = default;
};

// Whether the face draws `c`: white space always counts once the face
// loads. Coverage is read once per face and kept, so a face file removed
// after its first use still answers as it did then.
bool has_char(const Database& fonts, FaceId face, char32_t c);
bool has_char(FaceId face, char32_t c);

// None when the face cannot be read.
std::optional<Metrics> metrics(const Database& fonts, FaceId face, double size);
std::optional<Metrics> metrics(FaceId face, double size);

struct Glyph {
  path::Path path;     // mm, the glyph's origin on the baseline at (0, 0), y up
  double x = 0;        // mm from the start of the text to the glyph's origin
  double advance = 0;  // mm
};

// `text` shaped in `face` at `size` mm, characters the face lacks taken from
// the first fallback face that has them.
std::vector<Glyph> glyphs(const Database& fonts, std::string_view text, FaceId face, double size);
std::vector<Glyph> glyphs(std::string_view text, FaceId face, double size);

// ---- Outlines -----------------------------------------------------------------

// The text of `text_spec` as outlines in mm: in the text's own coordinates,
// or in the guide's coordinates when it has a guide. `shown`, when given, is
// drawn in place of its own string. Empty when there is nothing to
// draw; never fails.
std::vector<design::Polyline> outline(const design::TextSettings& text_spec,
                                      std::optional<std::string_view> shown);
// The same with the faces of `fonts`.
std::vector<design::Polyline> outline_in(const Database& fonts, const design::TextSettings& text_spec,
                                         std::optional<std::string_view> shown);

// Anything that outlines text as `outline` does; tests pass their own.
using Outliner = std::function<std::vector<design::Polyline>(
    const design::TextSettings&, std::optional<std::string_view>)>;

// Distances along a line of points; a closed line runs back to its first point.
class PathWalker {
 public:
  PathWalker(std::vector<design::Point> points, bool closed);

  // Sum of the straight segment lengths, the closing one included; 0 for a
  // line of one point or none.
  double total_length() const { return lengths_.empty() ? 0 : lengths_.back(); }

  struct Place {
    design::Point point;
    double angle = 0;  // radians, counter-clockwise from +x
  };
  // The point `distance` mm along the line and the line's direction there.
  // An open line runs on straight past either end; a closed one wraps.
  Place point_at(double distance) const;

 private:
  double segment_length(std::size_t i) const;

  std::vector<design::Point> points_;  // a closed line ends with its first point again
  std::vector<double> lengths_;        // cumulative, lengths_[0] == 0
  bool closed_ = false;
};

}  // namespace text
