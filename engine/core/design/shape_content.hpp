#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/design/design.hpp"
#include "core/picture/photoprep.hpp"
#include "core/import/text.hpp"
#include "core/session/variables.hpp"

// Replacing what a text or picture shape shows while keeping it where the
// user put it.
namespace design {

// Fills the fields in braces of a text from the design's variables.
using Resolver =
    std::function<std::string(const variables::TextVariables&, std::string_view text)>;

// Gives a text shape new text settings and their outline (the shape's own mm). The box
// keeps its corner and its scale, so it grows or shrinks with the outline; a
// text on a guide keeps to its guide. The name follows the text's first line.
// False, and nothing changed, for a shape that is not a text or an outline
// that draws nothing.
bool set_text(DesignShape& shape, TextSettings text_spec, const std::vector<Polyline>& outline);

// Lays the text shape along the longest bed polyline of the guide shape, at
// scale 1 and rotation 0; the guide stays as it is. Fields are drawn filled
// in, while the stored text keeps them. False, and nothing changed, when
// either shape is missing, both are the same, the first is not a text, the
// guide has no line, or the text draws nothing.
bool put_text(Design& design, const std::string& text_id, const std::string& guide_id,
              const text::Outliner& outline, const Resolver& resolve);

// True when some text shape's string holds a field in braces.
bool has_variable_text(const Design& design);

// Redraws every text that holds a field with the fields filled in from the
// design's variables; the stored strings keep their fields. A text that now
// draws nothing keeps its old outline.
void refresh_variable_text(Design& design, const text::Outliner& outline, const Resolver& resolve);

// Puts a prepared photo in a picture shape. The kept region stays exactly
// where it was on the bed (the whole picture: the box does not move); the
// tone goes back to neutral. Any other shape is left as it is.
void replace_photo(DesignShape& shape, const photoprep::PrepResult& photo);

}  // namespace design
