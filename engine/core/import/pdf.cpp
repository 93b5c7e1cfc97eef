#include "core/import/pdf.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "core/import/pdf/scan.hpp"

namespace pdf {

namespace {

using Handle = QPDFObjectHandle;

struct ByteCapReached : std::exception {
  const char* what() const noexcept override { return "decoded bytes past the cap"; }
};

// Collects decoded bytes and stops the decoder once the read as a whole has
// decoded more than the cap.
class Capped final : public Pipeline {
 public:
  Capped(std::string& out, std::size_t& total) : Pipeline("capped", nullptr), out_(out), total_(total) {}

  void write(unsigned char const* data, size_t length) override {
    if (length > decoded_byte_cap - std::min(total_, decoded_byte_cap)) {
      total_ = decoded_byte_cap + 1;
      throw ByteCapReached();
    }
    total_ += length;
    out_.append(reinterpret_cast<const char*>(data), length);
  }
  void finish() override {}

 private:
  std::string& out_;
  std::size_t& total_;
};

std::optional<Handle> as_dict(Handle object) {
  if (object.isDictionary()) return object;
  if (object.isStream()) return object.getDict();
  return std::nullopt;
}

// The key on the page or, when absent there, on its nearest ancestor.
std::optional<Handle> inherited(Handle dictionary, const std::string& key) {
  for (int level = 0; level < 32; ++level) {
    if (dictionary.hasKey(key)) {
      Handle value = dictionary.getKey(key);
      if (value.isNull()) return std::nullopt;
      return value;
    }
    Handle parent = dictionary.getKey("/Parent");
    if (!parent.isIndirect() || !parent.isDictionary()) return std::nullopt;
    dictionary = parent;
  }
  return std::nullopt;
}

// Reals of the object model are single precision; one past its range is no
// number (and no float).
std::optional<double> number_of(Handle object) {
  if (object.isInteger()) return static_cast<double>(object.getIntValue());
  if (!object.isReal()) return std::nullopt;
  const double value = object.getNumericValue();
  if (!(std::abs(value) <= std::numeric_limits<float>::max())) return std::nullopt;
  return static_cast<double>(static_cast<float>(value));
}

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
};

std::optional<Box> rect(Handle object) {
  if (!object.isArray() || object.getArrayNItems() != 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const auto value = number_of(object.getArrayItem(i));
    if (!value) return std::nullopt;
    v[i] = *value;
  }
  return Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::abs(v[2] - v[0]), std::abs(v[3] - v[1])};
}

Box page_box(const Box& media, const std::optional<Box>& crop) {
  if (!crop) return media;
  const double left = std::max(media.x, crop->x);
  const double bottom = std::max(media.y, crop->y);
  const double right = std::min(media.x + media.width, crop->x + crop->width);
  const double top = std::min(media.y + media.height, crop->y + crop->height);
  if (right < left || top < bottom) return media;
  return {left, bottom, right - left, top - bottom};
}

// The document as the scanner sees it: resource dictionaries by number and
// forms decoded once each.
class Document final : public Forms {
 public:
  explicit Document(QPDF& qpdf) : qpdf_(qpdf) {}

  ResourceId add_resources(Handle dictionary) {
    resources_.push_back(dictionary);
    found_.emplace_back();
    return resources_.size() - 1;
  }

  // A stream's decoded data, or its stored bytes when decoding fails; nothing
  // once the byte cap is reached.
  std::optional<std::string> data_of(Handle stream) {
    std::string out;
    try {
      Capped sink(out, decoded_);
      bool attempted = false;
      if (stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_all, true, true)) return out;
    } catch (const ByteCapReached&) {
      return std::nullopt;
    } catch (const std::exception&) {
      if (exhausted()) return std::nullopt;
    }
    if (exhausted()) return std::nullopt;
    out.clear();
    try {
      const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
      Capped sink(out, decoded_);
      sink.write(raw->getBuffer(), raw->getSize());
    } catch (const ByteCapReached&) {
      return std::nullopt;
    } catch (const std::exception&) {
    }
    return out;
  }

  std::optional<Form> find(std::span<const ResourceId> resources, std::string_view name) override {
    for (const ResourceId id : resources) {
      // Forms drawn again and again are looked up once per dictionary.
      auto& known = found_[id];
      auto hit = known.find(name);
      if (hit == known.end()) {
        const Decoded* form = nullptr;
        try {
          form = form_in(resources_[id], "/" + std::string(name));
        } catch (const std::exception&) {
          // A damaged object is skipped like a missing one.
        }
        if (exhausted()) return std::nullopt;
        hit = known.emplace(std::string(name), form).first;
      }
      if (const Decoded* form = hit->second) return Form{form->content, form->matrix, form->resources};
    }
    return std::nullopt;
  }

  bool exhausted() const override { return decoded_ > decoded_byte_cap; }

 private:
  struct Decoded {
    std::string content;
    std::optional<geom::Affine> matrix;
    ResourceId resources = 0;
  };

  // The form `key` names in this dictionary, decoded; null when there is none.
  const Decoded* form_in(Handle dictionary, const std::string& key) {
    std::optional<Handle> xobjects = as_dict(dictionary.getKey("/XObject"));
    if (!xobjects || !xobjects->hasKey(key)) return nullptr;
    Handle stream = xobjects->getKey(key);
    if (!stream.isStream()) return nullptr;
    Handle form_dict = stream.getDict();
    Handle subtype = form_dict.getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Form") return nullptr;

    const QPDFObjGen id = stream.getObjGen();
    auto known = forms_.find(id);
    if (known == forms_.end()) {
      std::optional<std::string> content = data_of(stream);
      if (!content) return nullptr;
      Decoded decoded;
      decoded.content = std::move(*content);
      decoded.matrix = matrix_of(form_dict.getKey("/Matrix"));
      const std::optional<Handle> own = as_dict(form_dict.getKey("/Resources"));
      decoded.resources = add_resources(own ? *own : form_dict);
      known = forms_.emplace(id, std::make_unique<Decoded>(std::move(decoded))).first;
    }
    return known->second.get();
  }

  static std::optional<geom::Affine> matrix_of(Handle matrix) {
    if (!matrix.isArray() || matrix.getArrayNItems() != 6) return std::nullopt;
    double v[6];
    for (int i = 0; i < 6; ++i) v[i] = number_of(matrix.getArrayItem(i)).value_or(0);
    return geom::Affine{v[0], v[1], v[2], v[3], v[4], v[5]};
  }

  QPDF& qpdf_;
  std::vector<Handle> resources_;
  std::map<QPDFObjGen, std::unique_ptr<Decoded>> forms_;
  // Per resource dictionary: what each name looked up there gave.
  // A deque: decoding a form adds dictionaries while a lookup holds its own.
  std::deque<std::map<std::string, const Decoded*, std::less<>>> found_;
  std::size_t decoded_ = 0;
};

// The page's content streams joined, a line feed after each.
std::optional<std::string> page_content(Document& document, Handle page) {
  std::vector<Handle> streams;
  Handle contents = page.getKey("/Contents");
  if (contents.isArray()) {
    const int count = contents.getArrayNItems();
    for (int i = 0; i < count; ++i) streams.push_back(contents.getArrayItem(i));
  } else {
    streams.push_back(contents);
  }
  std::string joined;
  for (Handle& stream : streams) {
    try {
      if (!stream.isStream()) continue;
    } catch (const std::exception&) {
      continue;
    }
    std::optional<std::string> data = document.data_of(stream);
    if (!data || document.exhausted()) return std::nullopt;
    joined += *data;
    joined += '\n';
  }
  return joined;
}

// Page-tree nodes looked at before the walk to a page gives up.
constexpr std::size_t page_walk_budget = 100'000;

// The page with this number (1 = first) in page-tree order, walked depth
// first up to that page: listing every page first would take a tree that
// names one page a million times a million copies. A node with Kids is
// inner; an inner node met again (a loop) is passed over.
std::optional<Handle> find_page(QPDF& qpdf, int number) {
  struct Level {
    Handle kids;
    int next = 0;
  };
  std::vector<Level> open;
  std::set<QPDFObjGen> entered;
  int seen = 0;
  const auto visit = [&](Handle node) -> std::optional<Handle> {
    if (!node.isDictionary()) return std::nullopt;
    Handle kids = node.getKey("/Kids");
    if (!kids.isArray()) {
      if (++seen == number) return node;
      return std::nullopt;
    }
    if (!node.isIndirect() || entered.insert(node.getObjGen()).second) open.push_back({kids, 0});
    return std::nullopt;
  };
  if (number < 1) return std::nullopt;
  if (auto page = visit(qpdf.getRoot().getKey("/Pages"))) return page;
  for (std::size_t visits = 0; !open.empty() && visits < page_walk_budget; ++visits) {
    Level& level = open.back();
    if (level.next >= level.kids.getArrayNItems()) {
      open.pop_back();
      continue;
    }
    Handle kid = level.kids.getArrayItem(level.next++);
    if (auto page = visit(kid)) return page;
  }
  return std::nullopt;
}

void quiet(QPDF& qpdf) {
  qpdf.setSuppressWarnings(true);
  auto logger = QPDFLogger::create();
  logger->setInfo(logger->discard());
  logger->setWarn(logger->discard());
  logger->setError(logger->discard());
  qpdf.setLogger(logger);
}

std::variant<import::ImportResult, import::ImportError> read_document(
    std::span<const std::uint8_t> bytes, double tolerance, int page_number) {
  QPDF qpdf;
  quiet(qpdf);
  qpdf.processMemoryFile("drawing", reinterpret_cast<const char*>(bytes.data()), bytes.size(), "");
  // qpdf also opens a file whose owner password is empty: that is not the
  // empty user password.
  if (qpdf.isEncrypted() && !qpdf.userPasswordMatched()) return import::ImportError::unreadable;
  const std::optional<Handle> chosen = find_page(qpdf, page_number);
  if (!chosen) return import::ImportError::unreadable;
  Handle page = *chosen;

  Document document(qpdf);
  const std::optional<std::string> content = page_content(document, page);
  if (!content) return import::ImportError::unreadable;
  std::optional<Handle> resources;
  if (const auto found = inherited(page, "/Resources")) resources = as_dict(*found);
  const ResourceId page_resources =
      document.add_resources(resources ? *resources : Handle::newDictionary());

  Scan scan(document, tolerance);
  const ResourceId list[] = {page_resources};
  scan.run(*content, list);
  if (scan.over_budget()) return import::ImportError::unreadable;

  const auto media = inherited(page, "/MediaBox");
  const std::optional<Box> media_box = media ? rect(*media) : std::nullopt;
  if (!media_box) return import::ImportError::unreadable;
  const auto crop = inherited(page, "/CropBox");
  const Box box = page_box(*media_box, crop ? rect(*crop) : std::nullopt);

  import::ImportResult result;
  result.size = geom::Size{box.width * mm_per_point, box.height * mm_per_point};
  const geom::Affine to_mm{mm_per_point, 0, 0, mm_per_point, -mm_per_point * box.x,
                           -mm_per_point * box.y};
  for (design::Polyline& polyline : scan.take_polylines()) {
    for (geom::Point& point : polyline.points) point = to_mm.apply(point);
    // Numbers pushed past any real size can't be drawn or saved.
    const bool finite = std::all_of(polyline.points.begin(), polyline.points.end(),
                                    [](const geom::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
    if (finite && polyline.points.size() >= 2) result.polylines.push_back(std::move(polyline));
  }
  if (result.polylines.empty()) return import::ImportError::noShapes;
  return result;
}

}  // namespace

std::variant<import::ImportResult, import::ImportError> read(std::span<const std::uint8_t> bytes,
                                                             double tolerance, int page) {
  try {
    return read_document(bytes, tolerance, page);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // qpdf throws for files it can't open, wrong passwords included.
    return import::ImportError::unreadable;
  }
}

}  // namespace pdf
