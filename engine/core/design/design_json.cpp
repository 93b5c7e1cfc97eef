/*
 * Converts designs, and the records within them, to and from JSON. One constexpr table per record
 * ties members to keys and serves both directions: write() builds a tree from it, and read() fills
 * a record from the input with it. to_json bypasses the tree for the bulky parts and writes text
 * directly, so its hand-written keys, their order and its omitted members have to agree with the
 * tables. from_json reads through the tables and then bounds the layers' burn settings, while
 * patch_layer goes through a tree to change single members.
 */
#include "core/design/design_json.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/base64.hpp"
#include "core/base/json_writer.hpp"

#include "core/design/layers.hpp"

// Records that only the design file reads have their readers here alone.
// They are `static` members of their records' namespaces rather than in an
// unnamed one, since the record tables find readers by argument-dependent
// lookup, which looks into the namespace itself.

namespace design {

// Reading is nested: a Design reads its ShapeList, which reads each DesignShape, then its
// ShapeContent and so on down to PictureBytes. Declaring these readers ahead lets the tables and
// the outer readers use them before their definitions.
static void read(json::Input& input, Design& target);
static void read(json::Input& input, DesignShape& target);
static void read(json::Input& input, ShapeList& target);
static void read(json::Input& input, ShapeContent& target);
static void read(json::Input& input, Polyline& target);
static void read(json::Input& input, ImageSpec& target);
static void read(json::Input& input, PictureBytes& target);

namespace {

// The position of a text is the numeric value of its enumerator, both when writing and when
// reading. These arrays must keep the order of their enums; swapping two texts would make existing
// files read as another mode.
constexpr std::array<std::string_view, 3> layer_mode_texts{"line", "fill", "image"};
constexpr std::array<std::string_view, 7> dither_texts{
    "threshold", "ordered", "floydSteinberg", "atkinson", "jarvis", "stucki", "grayscale"};
constexpr std::array<std::string_view, 2> path_kind_texts{"arc", "outline"};
// Follows the order of the alternatives in ShapeContent, since write() looks a kind up by the
// variant's index and read() switches on the position found.
constexpr std::array<std::string_view, 3> content_kinds{"vector", "text", "image"};

// at() checks the range, so a value without a text throws std::out_of_range and is not written as
// something else.
template <class Enum, std::size_t N>
json::Value enum_text(const std::array<std::string_view, N>& texts, Enum value) {
  return std::string(texts.at(static_cast<std::size_t>(value)));
}

// `required` marks a key that must be present; a `defaulted` one may be missing and then keeps the
// value of the record handed to read_record. A placement without "rotation" thus reads as 0
// degrees.
constexpr auto placement_record = json::record<Placement>(
    {"Placement"}, json::required<&Placement::x>("x"), json::required<&Placement::y>("y"),
    json::required<&Placement::width>("width"), json::required<&Placement::height>("height"),
    json::defaulted<&Placement::rotation>("rotation"));

// A tone that is present must have all three values. An image may leave out the whole tone, and
// then gets the neutral 0, 0 and gamma 1.
constexpr auto tone_record = json::record<ToneAdjust>(
    {"ToneAdjust"}, json::required<&ToneAdjust::brightness>("brightness"),
    json::required<&ToneAdjust::contrast>("contrast"), json::required<&ToneAdjust::gamma>("gamma"));

constexpr auto image_record = json::record<ImageSpec>(
    {"ImageSpec"}, json::required<&ImageSpec::data>("data"),
    json::required<&ImageSpec::pixel_width>("pixelWidth"),
    json::required<&ImageSpec::pixel_height>("pixelHeight"), json::defaulted<&ImageSpec::tone>("tone"));

// A missing colour reads as no colour at all, which is distinct from an empty text.
constexpr auto polyline_record = json::record<Polyline>(
    {"Polyline"}, json::required<&Polyline::points>("points"), json::required<&Polyline::closed>("closed"),
    json::defaulted<&Polyline::color>("color"));

// Only the kind is required, because an arc and an outline use different members. The fallback
// values for radius and position come from the reader of TextPath, not from the struct.
constexpr auto path_record = json::record<TextPath>(
    {"TextPath"}, json::required<&TextPath::kind>("kind"), json::defaulted<&TextPath::radius>("radius"),
    json::defaulted<&TextPath::bottom>("bottom"), json::defaulted<&TextPath::points>("points"),
    json::defaulted<&TextPath::closed>("closed"), json::defaulted<&TextPath::reversed>("reversed"),
    json::defaulted<&TextPath::position>("position"), json::defaulted<&TextPath::origin>("origin"));

constexpr auto text_record = json::record<TextSettings>(
    {"TextSpec"}, json::required<&TextSettings::string>("string"), json::required<&TextSettings::font_name>("fontName"),
    json::required<&TextSettings::size>("size"), json::defaulted<&TextSettings::path>("path"));

// The first nine keys are required and the others fall back on the struct's defaults, such as an
// interval of 0.1 mm and the jarvis dither. A new setting belongs among the defaulted ones, or
// files that lack its key could no longer be read.
constexpr auto layer_record = json::record<DesignLayer>(
    {"DesignLayer"}, json::required<&DesignLayer::id>("id"), json::required<&DesignLayer::name>("name"),
    json::required<&DesignLayer::color_hex>("colorHex"), json::required<&DesignLayer::mode>("mode"),
    json::required<&DesignLayer::speed>("speed"), json::required<&DesignLayer::power>("power"),
    json::required<&DesignLayer::passes>("passes"), json::required<&DesignLayer::visible>("visible"),
    json::required<&DesignLayer::output>("output"), json::defaulted<&DesignLayer::interval>("interval"),
    json::defaulted<&DesignLayer::overscan>("overscan"),
    json::defaulted<&DesignLayer::bidirectional>("bidirectional"),
    json::defaulted<&DesignLayer::hatch_angle>("hatchAngle"), json::defaulted<&DesignLayer::dither>("dither"),
    json::defaulted<&DesignLayer::invert>("invert"), json::defaulted<&DesignLayer::min_power>("minPower"),
    json::defaulted<&DesignLayer::cross_hatch>("crossHatch"),
    json::defaulted<&DesignLayer::morv_offset>("morvOffset"), json::defaulted<&DesignLayer::tab_count>("tabCount"),
    json::defaulted<&DesignLayer::tab_width>("tabWidth"), json::defaulted<&DesignLayer::air_assist>("airAssist"),
    json::defaulted<&DesignLayer::z_step>("zStep"));

// The payloads of a shape's content, under the key that names its kind.
constexpr auto vector_payload = json::record<VectorContent>(
    {"ShapeContent::Vector", true}, json::required<&VectorContent::polylines>("_0"));
// The outlines are stored beside the settings they were made from, so reading takes them as they
// are and lays out no text.
constexpr auto text_payload = json::record<TextContent>(
    {"ShapeContent::Text", true}, json::required<&TextContent::text>("_0"),
    json::required<&TextContent::outline>("outline"));
constexpr auto image_payload = json::record<ImageContent>(
    {"ShapeContent::Image", true}, json::required<&ImageContent::image>("_0"));

// write_shape spells out these same keys by hand, so a member added here has to be added there
// too, at its place in the key order.
constexpr auto shape_record = json::record<DesignShape>(
    {"DesignShape"}, json::required<&DesignShape::id>("id"), json::required<&DesignShape::name>("name"),
    json::required<&DesignShape::layer_id>("layerID"), json::required<&DesignShape::content>("content"),
    json::required<&DesignShape::local_size>("localSize"), json::required<&DesignShape::placement>("placement"),
    json::defaulted<&DesignShape::color_layers>("colorLayers"), json::defaulted<&DesignShape::group_id>("groupID"));

// The member full_power_s goes under the key "maxPower". Files without "origin" or "variables"
// read with those records at their defaults.
constexpr auto design_record = json::record<Design>(
    {"Design"}, json::required<&Design::bed_width>("bedWidth"), json::required<&Design::bed_height>("bedHeight"),
    json::required<&Design::full_power_s>("maxPower"), json::required<&Design::layers>("layers"),
    json::required<&Design::shapes>("shapes"), json::defaulted<&Design::origin>("origin"),
    json::defaulted<&Design::variables>("variables"));

}  // namespace

namespace {

// The design file written straight as text, in the layout to_text gives the
// tree of write(Design): a large drawing's tree would take more memory than
// its text. Members go in ascending key order; the small records are written
// through their trees.
using TextWriter = json::Writer;

// Points and sizes are arrays of two numbers without keys: the point (3, 4) is written as 3, then
// 4.
void write_pair(TextWriter& out, double first, double second) {
  out.begin_array().value(first).value(second).end_array();
}

// Writes points one by one with no tree between, as they make up most of a large drawing. A
// polyline without a colour gets no "color" key, in keeping with the defaulted member of its
// table.
void write_polylines(TextWriter& out, const std::vector<Polyline>& polylines) {
  out.begin_array();
  for (const Polyline& polyline : polylines) {
    out.begin_object();
    out.key("closed").value(polyline.closed);
    if (polyline.color) out.key("color").value(std::string_view(*polyline.color));
    out.key("points").begin_array();
    for (const Point& point : polyline.points) write_pair(out, point.x, point.y);
    out.end_array();
    out.end_object();
  }
  out.end_array();
}

void write_image(TextWriter& out, const ImageSpec& image) {
  const std::vector<std::uint8_t>& bytes = image.data.bytes();
  out.begin_object();
  // The encoded length is known beforehand, 4 characters for every 3 bytes or part of them, so the
  // encoder can fill the output in place without a second copy of the picture. Base64 characters
  // need no escaping in JSON.
  out.key("data").plain_text(json::base64_length(bytes.size()),
                             [&](char* text) { json::base64_encode_into(bytes, text); });
  out.key("pixelHeight").value(image.pixel_height);
  out.key("pixelWidth").value(image.pixel_width);
  out.key("tone").value(write(image.tone));
  out.end_object();
}

// Writes an object with a single key, the kind, whose value is the payload object. Each branch
// opens the payload and leaves it open; the two end_object calls at the end close the payload and
// then the outer object. "_0" precedes "outline" because the underscore sorts before lower-case
// letters.
void write_content(TextWriter& out, const ShapeContent& content) {
  out.begin_object();
  if (const auto* drawing = std::get_if<VectorContent>(&content)) {
    out.key("vector").begin_object();
    write_polylines(out.key("_0"), drawing->polylines);
  } else if (const auto* text = std::get_if<TextContent>(&content)) {
    out.key("text").begin_object();
    out.key("_0").value(write(text->text));
    write_polylines(out.key("outline"), text->outline);
  } else {
    out.key("image").begin_object();
    write_image(out.key("_0"), std::get<ImageContent>(content).image);
  }
  out.end_object();
  out.end_object();
}

// "colorLayers" is written even when the map is empty, whereas "groupID" appears only for a shape
// in a group. Capitals sort before lower-case letters, which matters when a key is added between
// these.
void write_shape(TextWriter& out, const DesignShape& shape) {
  out.begin_object();
  out.key("colorLayers").value(json::write(shape.color_layers));
  write_content(out.key("content"), shape.content);
  if (shape.group_id) out.key("groupID").value(std::string_view(*shape.group_id));
  out.key("id").value(std::string_view(shape.id));
  out.key("layerID").value(std::string_view(shape.layer_id));
  write_pair(out.key("localSize"), shape.local_size.width, shape.local_size.height);
  out.key("name").value(std::string_view(shape.name));
  out.key("placement").value(write(shape.placement));
  out.end_object();
}

// About the length of the text, so that it is made in one allocation
// instead of growing by copies as large as itself.
std::size_t estimated_length(const Design& design) {
  // Rough character counts; a wrong guess costs memory or a reallocation, never a wrong text. One
  // uncoloured polyline of 100 points in a shape adds 640 + 48 + 100 × 24 = 3,088.
  constexpr std::size_t per_point = 24, per_line = 48, per_shape = 640;
  std::size_t length = 4096 + design.layers.size() * 512;
  const auto lines = [&](const std::vector<Polyline>& polylines) {
    for (const Polyline& polyline : polylines) {
      length += per_line + polyline.points.size() * per_point + (polyline.color ? polyline.color->size() : 0);
    }
  };
  for (const DesignShape& shape : design.shapes) {
    length += per_shape + shape.color_layers.size() * 96;
    if (const auto* drawing = std::get_if<VectorContent>(&shape.content)) lines(drawing->polylines);
    if (const auto* text = std::get_if<TextContent>(&shape.content)) lines(text->outline);
    // Pictures are counted exactly, since one of them can outweigh all the rest of the file.
    if (const auto* image = std::get_if<ImageContent>(&shape.content)) {
      length += json::base64_length(image->image.data.size());
    }
  }
  return length;
}

}  // namespace

// The space is reserved before the writer starts appending to `text`. Layers, origin and variables
// are small enough to go through their trees, while the shapes are streamed one at a time.
std::string to_json(const Design& design) {
  std::string text;
  text.reserve(estimated_length(design));
  TextWriter out(text, json::Form::file);
  out.begin_object();
  out.key("bedHeight").value(design.bed_height);
  out.key("bedWidth").value(design.bed_width);
  out.key("layers").value(json::write(design.layers));
  out.key("maxPower").value(design.full_power_s);
  out.key("origin").value(origin::write(design.origin));
  out.key("shapes").begin_array();
  for (const DesignShape& shape : design.shapes) write_shape(out, shape);
  out.end_array();
  out.key("variables").value(variables::write(design.variables));
  out.end_object();
  return text;
}

// A failed read is returned as it is, with its error; the layers are touched only when there is a
// design.
json::Result<Design> from_json(std::string_view bytes) {
  auto read = json::read_text<Design>(bytes);
  // Files written before layer settings were bounded stay readable.
  if (read) {
    for (DesignLayer& layer : read->layers) hold_burn_settings(layer);
  }
  return read;
}

// Overlays the patch on the layer's complete tree and reads the result back, so the new values
// pass the same checks as those from a file. A patch holding only "speed" changes the speed and
// keeps the other members; the layer passed in is left alone.
json::Result<DesignLayer> patch_layer(const DesignLayer& layer, const json::Value& patch) {
  if (!patch.is_object()) return json::Result<DesignLayer>::failure("missing patch");
  json::Value value = write(layer);
  for (const auto& [key, member] : patch.items()) value[key] = member;
  return json::read_value<DesignLayer>(value);
}

// The tree form of a whole design. to_json must give the same layout, so a change to a table
// usually needs one there as well.
json::Value write(const Design& design) { return json::write_record(design_record, design); }
json::Value write(const DesignShape& shape) { return json::write_record(shape_record, shape); }
json::Value write(const ShapeList& shapes) {
  json::Value array = json::Value::array();
  // Works on the array inside the value, so that room for all the shapes can be reserved at once.
  auto& elements = array.get_ref<json::Value::array_t&>();
  elements.reserve(shapes.size());
  for (const DesignShape& shape : shapes) elements.push_back(write(shape));
  return array;
}
json::Value write(const Polyline& polyline) { return json::write_record(polyline_record, polyline); }
json::Value write(const ImageSpec& image) { return json::write_record(image_record, image); }
json::Value write(const PictureBytes& picture) { return json::base64_encode(picture.bytes()); }
json::Value write(const ToneAdjust& tone) { return json::write_record(tone_record, tone); }
json::Value write(const Placement& placement) { return json::write_record(placement_record, placement); }
json::Value write(const DesignLayer& layer) { return json::write_record(layer_record, layer); }
json::Value write(const TextSettings& text) { return json::write_record(text_record, text); }
json::Value write(const TextPath& path) { return json::write_record(path_record, path); }
json::Value write(LayerMode mode) { return enum_text(layer_mode_texts, mode); }
json::Value write(DitherMode dither) { return enum_text(dither_texts, dither); }
json::Value write(TextPathKind kind) { return enum_text(path_kind_texts, kind); }

json::Value write(const ShapeContent& content) {
  json::Value object = json::Value::object();
  // The index selects the key, and the branches below select the matching payload table. at()
  // throws for a variant left without a value, whose index lies outside the array.
  const std::string kind(content_kinds.at(content.index()));
  if (const auto* drawing = std::get_if<VectorContent>(&content)) {
    object[kind] = json::write_record(vector_payload, *drawing);
  } else if (const auto* text = std::get_if<TextContent>(&content)) {
    object[kind] = json::write_record(text_payload, *text);
  } else {
    object[kind] = json::write_record(image_payload, std::get<ImageContent>(content));
  }
  return object;
}

// The empty braces are the record that supplies the values of absent defaulted keys; here and in
// the similar readers those are the struct's own defaults.
void read(json::Input& input, Placement& target) { target = json::read_record(input, placement_record, {}); }
void read(json::Input& input, ToneAdjust& target) { target = json::read_record(input, tone_record, {}); }
void read(json::Input& input, DesignLayer& target) { target = json::read_record(input, layer_record, {}); }
void read(json::Input& input, TextSettings& target) { target = json::read_record(input, text_record, {}); }
// A path that holds only its kind reads with a radius of 30 mm and its text centred at half the
// guide, not with the zeros a default-made TextPath has.
void read(json::Input& input, TextPath& target) {
  TextPath absent;  // a guide's radius and position when their keys are absent
  absent.radius = 30;
  absent.position = 0.5;
  target = json::read_record(input, path_record, std::move(absent));
}

// unit_variant gives the position of the text found, which the cast turns into the enumerator;
// that holds only while texts and enumerators share one order.
void read(json::Input& input, LayerMode& target) {
  target = static_cast<LayerMode>(input.unit_variant(layer_mode_texts));
}
void read(json::Input& input, DitherMode& target) {
  target = static_cast<DitherMode>(input.unit_variant(dither_texts));
}
void read(json::Input& input, TextPathKind& target) {
  target = static_cast<TextPathKind>(input.unit_variant(path_kind_texts));
}

static void read(json::Input& input, Design& target) { target = json::read_record(input, design_record, {}); }
static void read(json::Input& input, DesignShape& target) { target = json::read_record(input, shape_record, {}); }
// Each shape is made in the list first and then filled where it stands, which spares moving it.
// Writing to it directly is allowed because a new shape is held by this list alone. The clear()
// makes the input replace earlier shapes instead of adding to them.
static void read(json::Input& input, ShapeList& target) {
  target.clear();
  input.begin_array("a sequence");
  while (input.next_element()) read(input, target.emplace_back());
}
static void read(json::Input& input, Polyline& target) { target = json::read_record(input, polyline_record, {}); }
static void read(json::Input& input, ImageSpec& target) { target = json::read_record(input, image_record, {}); }

// `scratch` is lent to the input for the text and has to last until the decoding is done. The
// final move relies on fail() not returning, as there are no bytes to take after an error.
static void read(json::Input& input, PictureBytes& target) {
  std::string scratch;
  auto bytes = json::base64_decode(input.string(scratch));
  if (!bytes) input.fail(bytes.error());
  target = PictureBytes(std::move(*bytes));
}

static void read(json::Input& input, ShapeContent& target) {
  // The case numbers are positions in content_kinds, with the image as the remaining one.
  // end_variant must follow the payload to finish the object opened by begin_variant.
  switch (input.begin_variant(content_kinds)) {
    case 0: target = json::read_record(input, vector_payload, {}); break;
    case 1: target = json::read_record(input, text_payload, {}); break;
    default: target = json::read_record(input, image_payload, {}); break;
  }
  input.end_variant();
}

}  // namespace design

namespace origin {

namespace {

// Collects the texts by asking `text_of` for the values 0 to N - 1, so the enumerators must be
// consecutive from zero. The views are kept, not the characters, so the texts returned must stay
// alive as long as the array.
template <class Enum, std::size_t N>
std::array<std::string_view, N> texts_of(std::string_view (*text_of)(Enum)) {
  std::array<std::string_view, N> texts;
  for (std::size_t i = 0; i < N; ++i) texts[i] = text_of(static_cast<Enum>(i));
  return texts;
}

// An origin that is present needs both its mode and its anchor; only the design may leave it out
// as a whole.
constexpr auto origin_record = json::record<JobOrigin>(
    {"JobOrigin"}, json::required<&JobOrigin::mode>("mode"), json::required<&JobOrigin::anchor>("anchor"));

}  // namespace

json::Value write(const JobOrigin& origin) { return json::write_record(origin_record, origin); }
// Writing uses the same text() that the readers build their lists from, so the words in both
// directions cannot drift apart.
json::Value write(OriginMode mode) { return std::string(text(mode)); }
json::Value write(Anchor anchor) { return std::string(text(anchor)); }

void read(json::Input& input, JobOrigin& target) { target = json::read_record(input, origin_record, {}); }
void read(json::Input& input, OriginMode& target) {
  // Built on the first call and kept. The 2 must equal the number of modes, and the 9 in the
  // anchor reader the number of anchors, or a value that can be written would not be recognised on
  // reading. The parameter type picks the right overload of text().
  static const auto texts = texts_of<OriginMode, 2>(text);
  target = static_cast<OriginMode>(input.unit_variant(texts));
}

void read(json::Input& input, Anchor& target) {
  static const auto texts = texts_of<Anchor, 9>(text);
  target = static_cast<Anchor>(input.unit_variant(texts));
}

}  // namespace origin

namespace variables {

namespace {

// The three serial settings must be present, while the merge members and the row may be missing,
// so variables without a merge table still read.
constexpr auto variables_record = json::record<TextVariables>(
    {"TextVariables"}, json::required<&TextVariables::serial>("serial"),
    json::required<&TextVariables::serial_step>("serialStep"),
    json::required<&TextVariables::serial_digits>("serialDigits"),
    json::defaulted<&TextVariables::merge_name>("mergeName"),
    json::defaulted<&TextVariables::merge_headers>("mergeHeaders"),
    json::defaulted<&TextVariables::merge_rows>("mergeRows"), json::defaulted<&TextVariables::row>("row"));

}  // namespace

json::Value write(const TextVariables& variables) { return json::write_record(variables_record, variables); }

void read(json::Input& input, TextVariables& target) {
  target = json::read_record(input, variables_record, {});
}

}  // namespace variables
