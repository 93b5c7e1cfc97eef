#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/geom.hpp"
#include "core/import/import.hpp"
#include "core/session/session.hpp"

// Bringing new material into the session: drawings, pictures, freehand
// strokes and whole designs. Each addition is one undo step and one save.
namespace actions {

// The longest side, in pixels, of every picture the session stores.
inline constexpr std::uint32_t stored_picture_side = 4096;

inline constexpr std::string_view heic_refused =
    "That's an HEIC photo, which Morv on this computer can't read yet. Save it as JPEG or PNG and add that "
    "instead.";
inline constexpr std::string_view picture_unreadable = "That image couldn't be read.";
inline constexpr std::string_view empty_file = "That file is empty.";
inline constexpr std::string_view cut_short_notice =
    "The file ends early or is broken after some shapes; only part of it was read.";
inline constexpr std::string_view drawing_too_big = "That drawing is bigger than the bed. Scale it down in the inspector.";

// A picture ready to store: the file bytes and their size in pixels.
struct PreparedPicture {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The picture file decoded, turned upright and scaled down to at most
// `longest` pixels a side. A file that is already upright and fits is kept
// byte for byte (no re-encoding loss, no JPEG grown into a PNG); any other is
// stored as PNG. Nothing when it can't be decoded or encoded.
std::optional<PreparedPicture> prepare_image(std::span<const std::uint8_t> bytes, std::uint32_t longest);

// True for an ISO media file of one of the HEIC brands.
bool is_heic(std::span<const std::uint8_t> bytes);

// As one change, the whole design replaced; the selection is emptied and the
// current layer fixed.
void replace_design(session::Session& session, design::Design design);

// A picture shape centred on the bed and selected, as one change: its id, or
// the sentence for the user (HEIC, unreadable) with nothing changed.
std::variant<std::string, std::string_view> add_image(session::Session& session,
                                                      std::span<const std::uint8_t> bytes, std::string name);

// A freehand line (bed mm, in drawing order) drawn at `scale` screen pixels a
// mm, simplified to half a pixel and closed when its ends meet within ten
// pixels, added as a drawing shape without changing the selection. Nothing
// when it simplifies to fewer than two points.
void add_stroke(session::Session& session, const std::vector<geom::Point>& points, double scale);

enum class DrawingKind : std::uint8_t { svg, dxf, pdf };

// "dxf" and "pdf" name their kinds; every other text is an SVG.
DrawingKind drawing_kind(std::string_view text);

// What an import tells the user: paragraphs joined by a blank line, and a problem.
struct Outcome {
  std::optional<std::string> notice;
  std::optional<std::string> problem;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The reader of each kind, at the import's flattening tolerance.
std::variant<import::ImportResult, import::ImportError> read_drawing(DrawingKind kind,
                                                                    std::span<const std::uint8_t> bytes);

// The sentence for a drawing of `kind` that failed to read as `error`.
std::string_view read_problem(DrawingKind kind, import::ImportError error);

// The drawing as one shape (with a layer per colour) and a picture shape per
// embedded picture, grouped when there are several, centred on the bed when
// any part lies off it, and selected; one change. Never fails: a drawing that
// can't be used comes back as the problem with nothing changed.
Outcome import_drawing(session::Session& session, DrawingKind kind, std::span<const std::uint8_t> bytes,
                       const std::string& name);
// The same for a drawing already read.
Outcome import_read_drawing(session::Session& session, DrawingKind kind, import::ImportResult drawing,
                            const std::string& name);

}  // namespace actions
