#include "core/import/pdf/objects.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace pdf::objects {

namespace {

using Handle = QPDFObjectHandle;

struct ByteCapReached : std::exception {
  const char* what() const noexcept override { return "decoded bytes past the cap"; }
};

// Collects decoded bytes and stops the decoder once the read as a whole has
// decoded more than the cap.
class Capped final : public Pipeline {
 public:
  Capped(std::string& out, std::size_t& total, std::size_t cap)
      : Pipeline("capped", nullptr), out_(out), total_(total), cap_(cap) {}

  void write(unsigned char const* data, size_t length) override {
    if (length > cap_ - std::min(total_, cap_)) {
      total_ = cap_ + 1;
      throw ByteCapReached();
    }
    total_ += length;
    out_.append(reinterpret_cast<const char*>(data), length);
  }
  void finish() override {}

 private:
  std::string& out_;
  std::size_t& total_;
  std::size_t cap_;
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

// Resource dictionaries by number and forms decoded once each.
class Objects {
 public:
  explicit Objects(std::size_t cap) : cap_(cap) {}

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
      Capped sink(out, decoded_, cap_);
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
      Capped sink(out, decoded_, cap_);
      sink.write(raw->getBuffer(), raw->getSize());
    } catch (const ByteCapReached&) {
      return std::nullopt;
    } catch (const std::exception&) {
    }
    return out;
  }

  Lookup find(ResourceId id, std::string_view name) {
    auto& known = found_[id];
    auto hit = known.find(name);
    if (hit == known.end()) {
      const Decoded* form = nullptr;
      try {
        form = form_in(resources_[id], "/" + std::string(name));
      } catch (const std::exception&) {
        // A damaged object is skipped like a missing one.
      }
      if (exhausted()) return {std::nullopt, true};
      hit = known.emplace(std::string(name), form).first;
    }
    if (const Decoded* form = hit->second) return {Form{form->content, form->matrix, form->resources}, false};
    return {};
  }

  bool exhausted() const { return decoded_ > cap_; }

 private:
  struct Decoded {
    std::string content;
    std::optional<std::array<double, 6>> matrix;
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

  static std::optional<std::array<double, 6>> matrix_of(Handle matrix) {
    if (!matrix.isArray() || matrix.getArrayNItems() != 6) return std::nullopt;
    std::array<double, 6> v{};
    for (int i = 0; i < 6; ++i) v[i] = number_of(matrix.getArrayItem(i)).value_or(0);
    return v;
  }

  std::size_t cap_;
  std::vector<Handle> resources_;
  std::map<QPDFObjGen, std::unique_ptr<Decoded>> forms_;
  // Per resource dictionary: what each name looked up there gave.
  // A deque: decoding a form adds dictionaries while a lookup holds its own.
  std::deque<std::map<std::string, const Decoded*, std::less<>>> found_;
  std::size_t decoded_ = 0;
};

// The page's content streams joined, a line feed after each.
std::optional<std::string> page_content(Objects& document, Handle page) {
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

}  // namespace

struct Document::Parts {
  explicit Parts(std::size_t cap) : objects(cap) {}
  QPDF qpdf;
  Objects objects;
};

Document::Document(const std::uint8_t* bytes, std::size_t size, std::size_t byteCap)
    : parts_(std::make_unique<Parts>(byteCap)) {
  quiet(parts_->qpdf);
  parts_->qpdf.processMemoryFile("drawing", reinterpret_cast<const char*>(bytes), size, "");
}

Document::~Document() = default;

// qpdf also opens a file whose owner password is empty: that is not the
// empty user password.
bool Document::locked() const { return parts_->qpdf.isEncrypted() && !parts_->qpdf.userPasswordMatched(); }

std::optional<Page> Document::page(int number) {
  const std::optional<Handle> chosen = find_page(parts_->qpdf, number);
  if (!chosen) return std::nullopt;
  Handle page = *chosen;
  Page found;
  std::optional<std::string> content = page_content(parts_->objects, page);
  if (!content) return std::nullopt;
  found.content = std::move(*content);
  std::optional<Handle> resources;
  if (const auto dictionary = inherited(page, "/Resources")) resources = as_dict(*dictionary);
  found.resources = parts_->objects.add_resources(resources ? *resources : Handle::newDictionary());

  const auto media = inherited(page, "/MediaBox");
  const std::optional<Box> media_box = media ? rect(*media) : std::nullopt;
  if (!media_box) return std::nullopt;
  const auto crop = inherited(page, "/CropBox");
  found.box = page_box(*media_box, crop ? rect(*crop) : std::nullopt);
  return found;
}

Lookup Document::form(ResourceId resources, std::string_view name) { return parts_->objects.find(resources, name); }

bool Document::exhausted() const { return parts_->objects.exhausted(); }

}  // namespace pdf::objects
