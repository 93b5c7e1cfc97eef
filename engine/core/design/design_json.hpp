#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/design/design.hpp"
#include "core/base/json.hpp"

// The JSON form of the design document: the design file, and the records that
// engine answers carry and command arguments bring. Writers give JSON values
// (an engine answer writes them with json::Form::answer); the readers declared
// here are those of records that also arrive as command arguments, read there
// with json::read_value, and in other modules' records as their fields.
namespace design {

// The design file: one line of compact UTF-8 JSON, keys sorted, whole-valued
// numbers without a fraction. Cannot fail.
std::string to_json(const Design& design);
// A design read from the whole text of a design file, or the reader's
// message. Its layers' burn settings are held (design::hold_burn_settings).
json::Result<Design> from_json(std::string_view bytes);

json::Value write(const Design& design);
json::Value write(const DesignShape& shape);
json::Value write(const ShapeList& shapes);
json::Value write(const ShapeContent& content);
json::Value write(const Polyline& polyline);
json::Value write(const ImageSpec& image);
json::Value write(const PictureBytes& picture);  // base64 text
json::Value write(const ToneAdjust& tone);
json::Value write(const Placement& placement);
json::Value write(const DesignLayer& layer);
json::Value write(const TextSettings& text);
json::Value write(const TextPath& path);
json::Value write(LayerMode mode);
json::Value write(DitherMode dither);
json::Value write(TextPathKind kind);

void read(json::Input& input, Placement& target);
void read(json::Input& input, ToneAdjust& target);
void read(json::Input& input, DesignLayer& target);
void read(json::Input& input, TextSettings& target);
void read(json::Input& input, TextPath& target);
void read(json::Input& input, LayerMode& target);
void read(json::Input& input, DitherMode& target);
void read(json::Input& input, TextPathKind& target);

// The "placements" argument: shape id → placement.
using Placements = std::unordered_map<std::string, Placement>;

// The layer with every key of `patch` (an object) laid over its JSON form,
// read back as a layer. A patch that is not an object answers "missing patch".
json::Result<DesignLayer> patch_layer(const DesignLayer& layer, const json::Value& patch);

}  // namespace design

// The job origin's JSON form: {"anchor": …, "mode": …}.
namespace origin {

json::Value write(const JobOrigin& origin);
json::Value write(OriginMode mode);
json::Value write(Anchor anchor);

void read(json::Input& input, JobOrigin& target);
void read(json::Input& input, OriginMode& target);
void read(json::Input& input, Anchor& target);

}  // namespace origin

// The text variables' JSON form, read from the design file and from the
// "variables" argument by the same rules.
namespace variables {

json::Value write(const TextVariables& variables);
void read(json::Input& input, TextVariables& target);

}  // namespace variables
