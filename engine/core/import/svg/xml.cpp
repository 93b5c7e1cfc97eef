/*
 * Reads XML in a single forward pass, one event for each call of next(), checking that tags nest
 * and close. Names, texts and attribute values come out as raw views into the input, so the input
 * must outlive them. References are resolved separately, by normalise_attribute and expand_text,
 * using the entities that read_entity_declarations collects from the doctype event's text. Both
 * draw on an ExpansionBudget, which limits how much entity text a document can produce.
 */
#include "core/import/svg/xml.hpp"

#include <algorithm>
#include <cstring>

#include "core/base/unicode.hpp"

namespace svg {

namespace {

// The four white-space characters of XML markup. This is narrower than unicode::is_white_space,
// which the entity declarations use.
constexpr bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where a tag or attribute name stops.
constexpr bool ends_name(char c) { return is_xml_space(c) || c == '/' || c == '>' || c == '='; }

// Where an entity name stops; only ";" ends a reference well.
constexpr bool ends_reference(char c) {
  return is_xml_space(c) || c == ';' || c == '&' || c == '<' || c == '>' || c == '"' ||
         c == '\'';
}

constexpr std::size_t mib = std::size_t{1} << 20;

// Leaves out most control characters, the surrogates, U+FFFE and U+FFFF, so "&#0;" is refused.
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Takes what stands between "&#" and ";": "65" and "x41" both give "A", since 4 * 16 + 1 is 65.
// Only a small "x" marks hexadecimal, and an "x" without digits gives nothing.
std::optional<char32_t> character_reference(std::string_view digits) {
  unsigned base = 10;
  if (!digits.empty() && digits.front() == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Tested after each digit, so the value is at most 0x10FFFF before the next step and can't
    // overflow 32 bits however many digits follow.
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (!is_xml_char(value)) return std::nullopt;
  return value;
}

// Looked up before the declared entities, so a document can't redefine these five, and they cost
// no budget.
std::optional<std::string_view> predefined(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  return std::nullopt;
}

// Resolves the reference that starts at raw[at] == '&', appending its text
// to `out` when given; moves `at` past the ";".
bool resolve_reference(std::string_view raw, std::size_t& at, const Entities& entities,
                       ExpansionBudget& budget, std::string* out) {
  std::size_t end = at + 1;
  while (end < raw.size() && !ends_reference(raw[end])) ++end;
  if (end >= raw.size() || raw[end] != ';') return false;
  const std::string_view name = raw.substr(at + 1, end - at - 1);
  at = end + 1;
  if (name.empty()) return false;
  if (name.front() == '#') {
    const std::optional<char32_t> code = character_reference(name.substr(1));
    if (!code) return false;
    if (out) unicode::append_utf8(*out, *code);
    return true;
  }
  if (const std::optional<std::string_view> text = predefined(name)) {
    if (out) out->append(*text);
    return true;
  }
  const auto found = entities.find(name);
  // The budget is charged even when `out` is null, so checking a text and then expanding it pays
  // twice. The charge comes before the append, so a refused entity adds nothing. Its text goes in
  // as stored and is not searched for further references, which keeps expansion to one level.
  if (found == entities.end() || !budget.spend(found->second.size())) return false;
  if (out) out->append(found->second);
  return true;
}

}  // namespace

// Steps over a UTF-8 byte order mark, which would otherwise come out as text before the first tag.
XmlReader::XmlReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
}

// Failure is final: with failed_ set, each later next() returns an error event.
XmlEvent XmlReader::fail() {
  failed_ = true;
  return {XmlEventKind::error, {}, {}};
}

XmlEvent XmlReader::next() {
  while (!failed_) {
    if (at_ >= text_.size()) {
      // The input may end only when every opened element has been closed.
      if (!open_.empty()) return fail();
      return {XmlEventKind::finished, {}, {}};
    }
    // Text runs up to the next "<" or the end of the input, so a chunk is never empty. Its
    // references are still unresolved.
    if (text_[at_] != '<') {
      const std::size_t end = std::min(text_.find('<', at_), text_.size());
      const std::string_view chunk = text_.substr(at_, end - at_);
      at_ = end;
      return {XmlEventKind::text, {}, chunk};
    }
    // Comments and processing instructions give no event.
    if (const std::optional<XmlEvent> event = markup()) return *event;
  }
  return {XmlEventKind::error, {}, {}};
}

std::optional<XmlEvent> XmlReader::markup() {
  const std::string_view rest = text_.substr(at_);
  const auto skip_to = [&](std::string_view closing, std::size_t from) -> std::optional<XmlEvent> {
    // The search starts behind the opening, so in "<!-->" the opening's own dashes can't serve as
    // the closing.
    const std::size_t end = text_.find(closing, at_ + from);
    if (end == std::string_view::npos) return fail();
    at_ = end + closing.size();
    return std::nullopt;
  };
  if (rest.starts_with("<!--")) return skip_to("-->", 4);
  if (rest.starts_with("<?")) return skip_to("?>", 2);
  if (rest.starts_with("<![CDATA[")) {
    const std::size_t end = text_.find("]]>", at_ + 9);
    if (end == std::string_view::npos) return fail();
    const std::string_view content = text_.substr(at_ + 9, end - at_ - 9);
    at_ = end + 3;
    return XmlEvent{XmlEventKind::cdata, {}, content};
  }
  if (rest.starts_with("<!DOCTYPE")) return doctype();
  // Catches what the longer "<!" forms above didn't match, so it has to come after them. Likewise
  // "</" must be tested before tag().
  if (rest.starts_with("<!")) return fail();
  if (rest.starts_with("</")) return end_tag();
  return tag();
}

// Finds the ">" that really ends the declaration, passing over any inside quotes, subset comments
// or the square brackets. In <!DOCTYPE svg [<!ENTITY a "]>">]> the quoted "]>" is skipped and the
// last ">" ends it.
XmlEvent XmlReader::doctype() {
  const std::size_t begin = at_ + 9;
  std::size_t i = begin;
  bool in_subset = false;
  while (i < text_.size()) {
    const char c = text_[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = text_.find(c, i + 1);
      if (close == std::string_view::npos) return fail();
      i = close + 1;
    } else if (in_subset && text_.compare(i, 4, "<!--") == 0) {
      const std::size_t close = text_.find("-->", i + 4);
      if (close == std::string_view::npos) return fail();
      i = close + 3;
    } else if (c == '[') {
      in_subset = true;
      ++i;
    } else if (c == ']') {
      in_subset = false;
      ++i;
    } else if (c == '>' && !in_subset) {
      at_ = i + 1;
      return {XmlEventKind::doctype, {}, text_.substr(begin, i - begin)};
    } else {
      ++i;
    }
  }
  return fail();
}

XmlEvent XmlReader::end_tag() {
  std::size_t i = at_ + 2;
  const std::size_t begin = i;
  while (i < text_.size() && !ends_name(text_[i])) ++i;
  const std::string_view name = text_.substr(begin, i - begin);
  while (i < text_.size() && is_xml_space(text_[i])) ++i;
  if (i >= text_.size() || text_[i] != '>') return fail();
  // Only the innermost open element may be closed. An empty name fails here too, since tag() lets
  // none onto the stack.
  if (open_.empty() || open_.back() != name) return fail();
  open_.pop_back();
  at_ = i + 1;
  return {XmlEventKind::end, name, {}};
}

XmlEvent XmlReader::tag() {
  std::size_t i = at_ + 1;
  const std::size_t begin = i;
  while (i < text_.size() && !ends_name(text_[i]) && text_[i] != '<') ++i;
  const std::string_view name = text_.substr(begin, i - begin);
  if (name.empty()) return fail();
  at_ = i;
  if (!read_attributes()) return fail();
  // This index is within the text: read_attributes succeeds only when it has stopped on a "/" or
  // ">".
  if (text_[at_] == '/') {
    at_ += 2;
    // An empty element is not put on open_ and no end event follows it; the caller has to treat
    // this one event as both start and end.
    return {XmlEventKind::empty, name, {}};
  }
  ++at_;
  // Checked before the push, so open_ never holds more than max_depth names.
  if (open_.size() >= max_depth) return fail();
  open_.push_back(name);
  return {XmlEventKind::start, name, {}};
}

// Leaves at_ on the "/" of "/>" or on the ">".
bool XmlReader::read_attributes() {
  // The list is refilled for each tag, so attributes must be used before the next tag is read.
  attributes_.clear();
  const std::size_t size = text_.size();
  std::size_t i = at_;
  while (true) {
    while (i < size && is_xml_space(text_[i])) ++i;
    if (i >= size) return false;
    if (text_[i] == '>' || (text_[i] == '/' && i + 1 < size && text_[i + 1] == '>')) break;
    const std::size_t name_begin = i;
    while (i < size && !ends_name(text_[i])) ++i;
    const std::string_view name = text_.substr(name_begin, i - name_begin);
    // Also refuses a "/" that isn't followed by ">", since no name can begin with it.
    if (name.empty()) return false;
    while (i < size && is_xml_space(text_[i])) ++i;
    if (i >= size || text_[i] != '=') return false;
    ++i;
    while (i < size && is_xml_space(text_[i])) ++i;
    if (i >= size || (text_[i] != '"' && text_[i] != '\'')) return false;
    const char quote = text_[i];
    // Only the same quote ends the value, so it may hold ">" or the other kind of quote. White
    // space before the next attribute isn't required, and repeated names are kept here for
    // Attributes to settle.
    const std::size_t close = text_.find(quote, i + 1);
    if (close == std::string_view::npos) return false;
    attributes_.push_back({name, text_.substr(i + 1, close - i - 1)});
    i = close + 1;
  }
  at_ = i;
  return true;
}

ExpansionBudget ExpansionBudget::for_input(std::size_t input_size) {
  const std::size_t cap = 64 * mib;
  // Sixteen times the input, at most 64 MiB: 1,000 bytes allow 16,000, and 4 MiB or more get the
  // cap. Comparing with cap / 16 first keeps the product from overflowing.
  return ExpansionBudget(input_size >= cap / 16 ? cap : input_size * 16);
}

bool ExpansionBudget::spend(std::size_t bytes) {
  // Compared before subtracting, since the unsigned remainder would wrap round to a huge budget. A
  // refusal takes nothing, so a smaller request can still succeed.
  if (bytes > left_) return false;
  left_ -= bytes;
  return true;
}

namespace {

bool name_before(const Attributes::Entry& entry, std::string_view name) { return entry.first < name; }

}  // namespace

// Leaves the entries sorted by name with each name once, which the binary searches of find() and
// set() rely on. The sort must be stable, so that equal names stay in document order: fill=a, x=1,
// fill=b sorts to fill=a, fill=b, x=1 and keeps fill=b and x=1.
Attributes::Attributes(std::vector<Entry> entries) : entries_(std::move(entries)) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
  // Of a repeated name the later value wins: keep the last of each run.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + 1 < entries_.size() && entries_[i + 1].first == entries_[i].first) continue;
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  entries_.resize(kept);
}

// The pointer leads into the entries, so a later set() can make it invalid. Null means the name is
// absent; an empty value still gives a pointer.
const std::string* Attributes::find(std::string_view name) const {
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), name, name_before);
  return found != entries_.end() && found->first == name ? &found->second : nullptr;
}

void Attributes::set(std::string_view name, std::string value) {
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), name, name_before);
  if (found != entries_.end() && found->first == name) {
    found->second = std::move(value);
  } else {
    // Inserted at the place the search found, which keeps the entries sorted.
    entries_.emplace(found, name, std::move(value));
  }
}

// Each raw tab or line end becomes one blank, with a carriage return and line feed counting as
// one: "a\r\nb" gives "a b". Characters from references are appended unchanged, so "&#10;" remains
// a line feed.
std::optional<std::string> normalise_attribute(std::string_view raw, const Entities& entities,
                                               ExpansionBudget& budget) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '&') {
      if (!resolve_reference(raw, i, entities, budget, &out)) return std::nullopt;
      continue;
    }
    if (c == '\r') {
      out += ' ';
      i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    out += c == '\t' || c == '\n' ? ' ' : c;
    ++i;
  }
  return out;
}

// With a null `out` the references are only checked and charged. On failure `out` keeps what was
// appended before the bad reference.
bool expand_text(std::string_view raw, const Entities& entities, ExpansionBudget& budget,
                 std::string* out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = std::min(raw.find('&', i), raw.size());
    // Only the raw runs between references have their line ends converted, so "&#13;" stays a
    // carriage return.
    if (out) append_line_feeds(raw.substr(i, amp - i), *out);
    i = amp;
    if (i < raw.size() && !resolve_reference(raw, i, entities, budget, out)) return false;
  }
  return true;
}

// Turns both a lone carriage return and one followed by a line feed into a single line feed:
// "a\r\nb\rc" gives "a\nb\nc".
void append_line_feeds(std::string_view raw, std::string& out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t cr = std::min(raw.find('\r', i), raw.size());
    out.append(raw.substr(i, cr - i));
    if (cr == raw.size()) break;
    out += '\n';
    i = cr + 1;
    if (i < raw.size() && raw[i] == '\n') ++i;
  }
}

// Picks out declarations of a name followed directly by a quoted value, so <!ENTITY c "red"> maps
// c to red. The value is stored raw, and a name declared again takes the later value.
void read_entity_declarations(std::string_view doctype, Entities& entities) {
  const auto skip_space = [&](std::size_t at) {
    while (at < doctype.size()) {
      std::size_t next = at;
      if (!unicode::is_white_space(unicode::decode_utf8(doctype, next))) break;
      at = next;
    }
    return at;
  };
  std::size_t at = 0;
  while ((at = doctype.find("<!ENTITY", at)) != std::string_view::npos) {
    at = skip_space(at + 8);
    const std::size_t name_begin = at;
    while (at < doctype.size()) {
      std::size_t next = at;
      if (unicode::is_white_space(unicode::decode_utf8(doctype, next))) break;
      at = next;
    }
    const std::string_view name = doctype.substr(name_begin, at - name_begin);
    at = skip_space(at);
    // Declarations with something else after the name are passed over, such as those with SYSTEM,
    // or with "%", which is read as the name here. The search goes on from this point, already
    // past the keyword, so the loop always moves forward.
    if (at >= doctype.size() || (doctype[at] != '"' && doctype[at] != '\'')) continue;
    const std::size_t close = doctype.find(doctype[at], at + 1);
    if (close == std::string_view::npos) continue;
    entities.insert_or_assign(std::string(name), std::string(doctype.substr(at + 1, close - at - 1)));
    at = close + 1;
  }
}

}  // namespace svg
