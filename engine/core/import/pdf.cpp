/*
 * Reads one page of a PDF into polylines in mm. The document yields the page's content, box and
 * resources; Scan runs over the content and asks DocumentForms for the forms it names; the
 * polylines it collected are then moved to the page's corner, scaled and filtered. Failures come
 * back as ImportError values, except running out of memory, which is thrown on to the caller.
 */
#include "core/import/pdf.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string_view>

#include "core/import/pdf/objects.hpp"
#include "core/import/pdf/scan.hpp"

namespace pdf {

namespace {

// The scanner's view of the document's forms: the innermost dictionary that
// holds the name as a form gives it.
class DocumentForms final : public Forms {
 public:
  explicit DocumentForms(objects::Document& document) : document_(document) {}

  std::optional<Form> find(std::span<const ResourceId> resources, std::string_view name) override {
    for (const ResourceId id : resources) {
      const objects::Lookup found = document_.form(id, name);
      // A stop ends the whole search, while a plain miss goes on to the next dictionary in the
      // list.
      if (found.stop) return std::nullopt;
      if (!found.form) continue;
      std::optional<geom::Affine> matrix;
      if (const auto& m = found.form->matrix) matrix = geom::Affine{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
      return Form{found.form->content, matrix, found.form->resources};
    }
    return std::nullopt;
  }

  bool exhausted() const override { return document_.exhausted(); }

 private:
  objects::Document& document_;
};

std::variant<import::ImportResult, import::ImportError> read_document(
    std::span<const std::uint8_t> bytes, double tolerance, int page_number) {
  objects::Document document(bytes.data(), bytes.size(), decoded_byte_cap);
  if (document.locked()) return import::ImportError::unreadable;
  const std::optional<objects::Page> page = document.page(page_number);
  if (!page) return import::ImportError::unreadable;

  // The adapter holds a reference to `document`, so the document has to be declared first and
  // outlive it.
  DocumentForms forms(document);
  Scan scan(forms, tolerance);
  const ResourceId list[] = {page->resources};
  scan.run(page->content, list);
  // A scan over its budget fails the whole read; the polylines gathered so far are not handed
  // back.
  if (scan.over_budget()) return import::ImportError::unreadable;

  const objects::Box& box = page->box;
  import::ImportResult result;
  result.size = geom::Size{box.width * mm_per_point, box.height * mm_per_point};
  // Scales and shifts in one step so that the box's corner becomes the origin: with box.x = 72, a
  // point at x = 82 lands at 10 * mm_per_point.
  const geom::Affine to_mm{mm_per_point, 0, 0, mm_per_point, -mm_per_point * box.x,
                           -mm_per_point * box.y};
  for (design::Polyline& polyline : scan.take_polylines()) {
    for (geom::Point& point : polyline.points) point = to_mm.apply(point);
    // Numbers pushed past any real size can't be drawn or saved.
    const bool finite = std::all_of(polyline.points.begin(), polyline.points.end(),
                                    [](const geom::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
    // One bad point drops its whole polyline, and so does having fewer than two points.
    if (finite && polyline.points.size() >= 2) result.polylines.push_back(std::move(polyline));
  }
  // Tested after the filter, so a page whose polylines were all dropped also counts as having no
  // shapes.
  if (result.polylines.empty()) return import::ImportError::noShapes;
  return result;
}

}  // namespace

std::variant<import::ImportResult, import::ImportError> read(std::span<const std::uint8_t> bytes,
                                                             double tolerance, int page) {
  try {
    return read_document(bytes, tolerance, page);
  } catch (const std::bad_alloc&) {
    // bad_alloc is itself a std::exception, so its handler must come first, or a lack of memory
    // would be reported as an unreadable file.
    throw;
  } catch (const std::exception&) {
    // qpdf throws for files it can't open, wrong passwords included.
    return import::ImportError::unreadable;
  }
}

}  // namespace pdf
