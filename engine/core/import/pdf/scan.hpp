#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/design/design.hpp"
#include "core/design/geom.hpp"
#include "core/design/path.hpp"

// The content-stream scanner: a PDF page's path and colour operators, and
// the forms they draw, to coloured polylines in page units.
namespace pdf {

// One point is this many mm.
inline constexpr double mm_per_point = 25.4 / 72;

// Forms can multiply a small file into endless work: past this many tokens
// or points (flattened, or waiting in the path) the read stops, so that one
// import stays within about 2 s and 500 MB.
inline constexpr std::size_t token_budget = 25'000'000;
inline constexpr std::size_t point_budget = 2'000'000;
// Graphics states saved deeper than this are not kept (their q and Q do nothing).
inline constexpr std::size_t saved_state_cap = 65'536;
// Forms drawn inside forms go this many levels below the page.
inline constexpr unsigned form_depth_cap = 8;

// A resource dictionary, as the document numbers them for the scanner.
using ResourceId = std::size_t;

// A form XObject found by name; `content` stays valid for the whole read.
struct Form {
  std::string_view content;
  std::optional<geom::Affine> matrix;
  ResourceId resources = 0;
};

// What the scanner needs of the document.
class Forms {
 public:
  virtual ~Forms() = default;
  // The form `name` names in the first of `resources` (innermost first) whose
  // XObject entry holds it as a form stream; nothing when none does. May
  // report the document's byte cap reached through `exhausted`.
  virtual std::optional<Form> find(std::span<const ResourceId> resources, std::string_view name) = 0;
  // True once decoding a form went past the document's byte cap.
  virtual bool exhausted() const = 0;
};

// The colour text of 1 (grey), 3 (RGB) or 4 (CMYK) numbers; nothing for any
// other count.
std::optional<std::string> colour(std::span<const double> numbers);

class Scan {
 public:
  // `tolerance` is in mm; `tokens` bounds the work, forms drawn included.
  Scan(Forms& forms, double tolerance, std::size_t tokens = token_budget);

  // Runs `content` with `resources` (innermost first), appending what it paints.
  void run(std::string_view content, std::span<const ResourceId> resources);

  // True once a token, point or byte cap stopped the scan.
  bool over_budget() const { return over_budget_; }
  std::vector<design::Polyline> take_polylines() { return std::move(polylines_); }

 private:
  struct State {
    std::uint32_t stroke = 0;  // 0xrrggbb
    std::uint32_t fill = 0;
    geom::Affine ctm;
  };
  struct Operand {
    bool number = false;
    bool name = false;
    double value = 0;
    std::string_view text;  // a name's bytes as written, "#" escapes and all
  };

  void execute(std::string_view op);
  bool numbers(std::size_t count, double* out) const;
  std::optional<std::uint32_t> colour_operands() const;
  void set_fill();
  void set_stroke();
  void paint(bool stroke, bool fill);
  void draw_form(std::span<const ResourceId> resources);
  geom::Point at(double x, double y) const { return state_.ctm.apply({x, y}); }

  Forms& forms_;
  double tolerance_;  // page units
  path::Path path_;
  std::vector<design::Polyline> polylines_;
  State state_;
  std::vector<State> saved_;
  std::size_t unsaved_ = 0;  // q operators past the cap, still to be balanced
  std::vector<Operand> operands_;
  std::span<const ResourceId> resources_;
  unsigned depth_ = 0;
  std::size_t tokens_left_;
  std::size_t points_ = 0;
  bool over_budget_ = false;
};

}  // namespace pdf
