// The font database: fontconfig's list of installed faces, and our own
// family matching over it. fontconfig's matching is not used because it
// answers every request with some face (aliases, then anything): a missing
// Helvetica must not silently draw in another face.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <tuple>

#include "core/import/text.hpp"
#include "core/import/text/cache.hpp"

namespace text {

namespace {

// Reads one property of a face as a low/high pair, trying it as a range, then as a double, then as
// an integer. A single value comes back with both ends equal, so the ranking functions below can
// treat every face as a range. When the property is absent the pair is the fallback, which is not
// passed through convert and so must already be on the target scale.
std::pair<double, double> range_of(FcPattern* pattern, const char* object, double fallback,
                                   double (*convert)(double)) {
  FcRange* range = nullptr;
  if (FcPatternGetRange(pattern, object, 0, &range) == FcResultMatch && range) {
    double low = 0, high = 0;
    if (FcRangeGetDouble(range, &low, &high)) return {convert(low), convert(high)};
  }
  double value = 0;
  if (FcPatternGetDouble(pattern, object, 0, &value) == FcResultMatch) return {convert(value), convert(value)};
  int whole = 0;
  if (FcPatternGetInteger(pattern, object, 0, &whole) == FcResultMatch) {
    return {convert(whole), convert(whole)};
  }
  return {fallback, fallback};
}

double same(double value) { return value; }
// Fontconfig has its own weight scale, where regular is 80 and bold 200; this maps them to 400 and
// 700, the scale weight_rank compares on.
double opentype_weight(double value) { return FcWeightToOpenTypeDouble(value); }

// Turns one fontconfig pattern into a record of our own, or nothing when the pattern has no file
// or is one of the variable entries dropped below. The strings fontconfig hands out belong to the
// pattern, so they are copied here and the record stays valid after the pattern is destroyed.
std::optional<FaceRecord> record_of(FcPattern* pattern) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
  // Stays 0, the first face of the file, when the pattern has no index.
  int index = 0;
  FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
  // The upper bits number a named instance of a variable face; fontconfig
  // also lists a variable face once more as a whole, beside its default
  // instance. Both would draw as the default instance, which is kept.
  if (index < 0 || (index >> 16) != 0) return std::nullopt;
  FcBool variable = FcFalse;
  if (FcPatternGetBool(pattern, FC_VARIABLE, 0, &variable) == FcResultMatch && variable) return std::nullopt;

  FaceRecord face;
  face.file = reinterpret_cast<const char*>(file);
  // Past the check above only the low 16 bits can be set: the position of the face inside its
  // file, such as 2 for the third face of a collection.
  face.index = static_cast<unsigned>(index);
  FcChar8* name = nullptr;
  // A face may carry several family names. All are kept in fontconfig's order, because carries
  // accepts any of them while families and family show the first.
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    face.family_names.emplace_back(reinterpret_cast<const char*>(name));
  }
  if (FcPatternGetString(pattern, FC_POSTSCRIPT_NAME, 0, &name) == FcResultMatch && name) {
    face.postscript_name = reinterpret_cast<const char*>(name);
  }
  face.weight = range_of(pattern, FC_WEIGHT, 400, opentype_weight);
  face.width = range_of(pattern, FC_WIDTH, 100, same);
  int slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(pattern, FC_SLANT, 0, &slant);
  // Fontconfig's slants are numbers that grow from roman through italic to oblique, so the larger
  // threshold has to be tested first; otherwise an oblique face would be taken as italic.
  face.slant = slant >= FC_SLANT_OBLIQUE ? Slant::oblique : slant >= FC_SLANT_ITALIC ? Slant::italic
                                                                                  : Slant::upright;
  return face;
}

// Collects the usable faces, system fonts before application fonts. This order becomes the order
// of the FaceIds and so decides which face wins a tie. The font sets stay owned by the config and
// are not freed here.
std::vector<FaceRecord> records_of(FcConfig* config) {
  std::vector<FaceRecord> faces;
  for (const FcSetName set : {FcSetSystem, FcSetApplication}) {
    FcFontSet* fonts = FcConfigGetFonts(config, set);
    if (!fonts) continue;
    for (int i = 0; i < fonts->nfont; ++i) {
      if (auto face = record_of(fonts->fonts[i])) faces.push_back(std::move(*face));
    }
  }
  return faces;
}

// CSS font matching narrows the faces by width, then style, then weight;
// each rank is smaller for a better face, and the first face wins ties.
using Rank = std::pair<int, double>;

// A range that covers 100 is perfect. Otherwise a narrower face beats a wider one whatever the
// distance: 75 gives {1, 25}, 125 gives {2, 25}, and even 50 with {1, 50} still comes before 125.
Rank width_rank(const std::pair<double, double>& width) {
  constexpr double normal = 100;
  if (width.first <= normal && normal <= width.second) return {0, 0};
  if (width.second < normal) return {1, normal - width.second};  // narrower first
  return {2, width.first - normal};
}

Rank slant_rank(Slant slant) {
  switch (slant) {
    case Slant::upright: return {0, 0};
    case Slant::oblique: return {1, 0};
    case Slant::italic: return {2, 0};
  }
  return {3, 0};
}

// For a wanted weight of 400: heavier up to 500, then lighter, then heavier still.
Rank weight_rank(const std::pair<double, double>& weight) {
  constexpr double wanted = 400;
  // For single weights this orders 500 as {1, 100}, 300 as {2, 100} and 700 as {3, 200}, so 500 is
  // taken first, then 300, then 700.
  if (weight.first <= wanted && wanted <= weight.second) return {0, 0};
  if (weight.first > wanted && weight.first <= 500) return {1, weight.first - wanted};
  if (weight.second < wanted) return {2, wanted - weight.second};
  return {3, weight.first - 500};
}

// The comparison is exact, byte for byte, so a different case or spacing in the name does not
// match.
bool carries(const FaceRecord& face, std::string_view family) {
  return std::find(face.family_names.begin(), face.family_names.end(), family) != face.family_names.end();
}

std::optional<FaceId> first_with_postscript_name(const Database& fonts, std::string_view name) {
  const auto& faces = fonts.faces();
  for (FaceId id = 0; id < faces.size(); ++id) {
    if (faces[id].postscript_name == name) return id;
  }
  return std::nullopt;
}

// Fills out in order of preference: the faces named here, then every face of the database. A face
// found by name therefore occurs again in the last part, and the list is empty only when the
// database is.
void build_fallbacks(const Database& fonts, std::vector<FaceId>& out) {
  constexpr std::array<std::string_view, 5> postscript_names = {
      "LucidaGrande", ".AppleSymbolsFB", "AppleSymbols", "PingFangSC-Regular", "HiraginoSans-W3"};
  constexpr std::array<std::string_view, 13> family_names = {
      "Segoe UI",         "Segoe UI Symbol", "Segoe UI Emoji", "Microsoft YaHei",    "Yu Gothic",
      "Malgun Gothic",    "Arial Unicode MS", "DejaVu Sans",   "Noto Sans",          "Noto Sans Symbols",
      "Noto Sans Symbols2", "Noto Sans CJK SC", "Noto Color Emoji"};
  for (const std::string_view name : postscript_names) {
    if (const auto id = first_with_postscript_name(fonts, name)) out.push_back(*id);
  }
  // These families are looked up by regular_match, so each adds at most one face, the one closest
  // to a regular style.
  for (const std::string_view family : family_names) {
    if (const auto id = regular_match(fonts, family)) out.push_back(*id);
  }
  for (FaceId id = 0; id < fonts.faces().size(); ++id) out.push_back(id);
}

}  // namespace

// The cache is sized from the member faces_, since the parameter is already empty after the move.
// This needs faces_ to be initialised before cache_, that is, declared before it in the class.
Database::Database(std::vector<FaceRecord> faces)
    : faces_(std::move(faces)), cache_(std::make_unique<Cache>(faces_.size())) {}
// Defined here because destroying the Cache needs its complete type, which cache.hpp provides.
Database::~Database() = default;
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;

// Loads a configuration of its own and destroys it once records_of has copied what it needs. If
// fontconfig cannot load one, the database is empty and every lookup finds nothing.
Database Database::scan_system() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return Database({});
  Database fonts(records_of(config));
  FcConfigDestroy(config);
  return fonts;
}

Database Database::scan_folder(const std::string& folder) {
  // Each file queried directly: no configuration, and no cache written.
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error)) files.push_back(entry.path().string());
  }
  // A directory lists its files in no fixed order. Sorting makes the FaceIds, and with them the
  // winners of ties, the same on each run.
  std::sort(files.begin(), files.end());
  FcFontSet* set = FcFontSetCreate();
  if (!set) return Database({});
  for (const std::string& file : files) {
    int count = 0;
    // The id -1 asks for all faces of the file, which are appended to set. Several of them may
    // come from one file.
    FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(file.c_str()), static_cast<unsigned>(-1), nullptr,
                       &count, set);
  }
  std::vector<FaceRecord> faces;
  for (int i = 0; i < set->nfont; ++i) {
    if (auto face = record_of(set->fonts[i])) faces.push_back(std::move(*face));
  }
  // The records hold copies of the strings, so the set can go before the database is built from
  // them.
  FcFontSetDestroy(set);
  return Database(std::move(faces));
}

// Builds the list on the first call and returns the same one afterwards. call_once lets several
// threads ask at the same time: one builds while the others wait. The reference points into the
// cache, so it must not outlive the database.
const std::vector<FaceId>& Database::fallbacks() const {
  std::call_once(cache_->fallbacks_once, [&] { build_fallbacks(*this, cache_->fallbacks); });
  return cache_->fallbacks;
}

const Database& database() {
  // Scanned on the first call and kept until the program ends, so fonts installed later do not
  // appear. Initialisation of a local static is thread-safe.
  static const Database installed = Database::scan_system();
  return installed;
}

const std::vector<FaceId>& fallbacks() { return database().fallbacks(); }

// Finds the face of a family closest to upright, weight 400 and normal width, or nothing when no
// face carries the name. The tuple compares width first: an italic of normal width beats an
// upright condensed face.
std::optional<FaceId> regular_match(const Database& fonts, std::string_view family) {
  const auto& faces = fonts.faces();
  std::optional<FaceId> best;
  std::tuple<Rank, Rank, Rank> best_rank;
  for (FaceId id = 0; id < faces.size(); ++id) {
    if (!carries(faces[id], family)) continue;
    const auto rank = std::tuple(width_rank(faces[id].width), slant_rank(faces[id].slant),
                                 weight_rank(faces[id].weight));
    // The strict comparison keeps the earlier face on equal ranks.
    if (!best || rank < best_rank) best = id, best_rank = rank;
  }
  return best;
}

// Takes font_name as a PostScript name first. When no face has it, the default families are tried
// in their order, so the result is empty only if none of those is present either.
std::optional<FaceId> resolve(const Database& fonts, std::string_view font_name) {
  if (const auto id = first_with_postscript_name(fonts, font_name)) return id;
  for (const std::string_view family : default_families) {
    if (const auto id = regular_match(fonts, family)) return id;
  }
  return std::nullopt;
}

std::vector<std::string> families(const Database& fonts) {
  std::vector<std::string> names;
  for (const FaceRecord& face : fonts.faces()) {
    if (!face.family_names.empty()) names.push_back(face.family_names.front());
  }
  // unique drops only neighbouring duplicates, so the names must be sorted before it runs.
  std::stable_sort(names.begin(), names.end());  // std::string compares bytes
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::optional<std::string> font_name(const Database& fonts, std::string_view family) {
  const auto id = regular_match(fonts, family);
  if (!id) return std::nullopt;
  return fonts.faces()[*id].postscript_name;
}

// Goes from a PostScript name back to the first family name of its face. An unknown name, or a
// face without family names, gives the fixed text Helvetica, whether or not such a family is in
// the database.
std::string family(const Database& fonts, std::string_view postscript_name) {
  const auto id = first_with_postscript_name(fonts, postscript_name);
  if (!id || fonts.faces()[*id].family_names.empty()) return "Helvetica";
  return fonts.faces()[*id].family_names.front();
}

std::optional<FaceId> resolve(std::string_view font_name) { return resolve(database(), font_name); }
std::vector<std::string> families() { return families(database()); }
std::optional<std::string> font_name(std::string_view family) { return font_name(database(), family); }
std::string family(std::string_view postscript_name) { return family(database(), postscript_name); }

}  // namespace text
