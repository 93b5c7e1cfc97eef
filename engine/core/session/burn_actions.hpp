#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/design/design.hpp"
#include "core/session/session.hpp"
#include "core/session/variables.hpp"

// The session's side of a burn: the copy that is burned with its fields
// filled, the variables that fill them, and moving on after a send.
namespace actions {

inline constexpr std::string_view merge_exhausted_text =
    "Every row of the merged spreadsheet has been burned. Set the next row under Text fields to go again.";

// A copy of the design with every text field filled for the current merge row
// and today's date. None when the design has variable text and every merge
// row has been burned: the burn is refused with merge_exhausted_text. The
// session is not touched.
std::optional<design::Design> design_to_burn(const session::Session& session);

// After a burn of the design itself went to the laser: when it has variable
// text, as one change, the serial moves on by its step, the next merge row is
// taken and the texts are drawn again. Otherwise nothing, and nothing saved.
void sent_to_laser(session::Session& session);

inline constexpr std::string_view merged_text_too_long =
    "With that spreadsheet merged, a text would hold more than 10,000 characters, the most a text can hold.";

// Whether every text of `design` with fields, filled from `variables`, keeps
// within the characters a typed text may hold, whichever merge row is taken.
bool fills_fit(const design::Design& design, const variables::TextVariables& variables);

// As one change, the step on the design's variables, then every text with
// fields drawn again from them.
void update_variables(session::Session& session,
                      const std::function<void(variables::TextVariables&)>& step);

// The refusal of a burn that has nothing to send: the generator's sentences
// about what it left out, or the hint to add shapes when there are none.
std::string nothing_to_burn(const std::vector<std::string>& skipped);

}  // namespace actions
