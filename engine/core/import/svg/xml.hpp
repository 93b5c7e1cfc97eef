#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small XML pull tokenizer, lenient where drawing files are sloppy
// (repeated attributes, unchecked comments, a leading byte order mark) and
// bounded where hostile files attack (nesting depth, entity expansion).
namespace svg {

// Deepest element nesting read; deeper files are read errors. Real drawings
// stay far below it; the open-element stack lives on the heap.
inline constexpr std::size_t max_depth = 4096;

// One attribute as written: its value is the raw text between the quotes.
struct RawAttribute {
  std::string_view name;
  std::string_view value;
};

enum class XmlEventKind {
  start,    // <name ...>
  empty,    // <name .../>
  end,      // </name>
  text,     // raw character data, references not yet resolved
  cdata,    // the content of <![CDATA[...]]>
  doctype,  // the content of <!DOCTYPE ...>
  finished, // the document ended well
  error,    // not well-formed; reading stops here
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::finished;
  std::string_view name;  // start, empty, end
  std::string_view text;  // text, cdata, doctype
};

// Reads events out of a UTF-8 text it views (the text must outlive it). An
// end tag must close the innermost open element; the document must close
// every element it opens. Comments, processing instructions and the XML
// declaration are passed over.
class XmlReader {
 public:
  explicit XmlReader(std::string_view text);

  XmlEvent next();
  // The attributes of the last start or empty event, in document order.
  const std::vector<RawAttribute>& attributes() const { return attributes_; }

 private:
  XmlEvent fail();
  std::optional<XmlEvent> markup();
  XmlEvent tag();
  XmlEvent end_tag();
  XmlEvent doctype();
  bool read_attributes();

  std::string_view text_;
  std::size_t at_ = 0;
  bool failed_ = false;
  std::vector<std::string_view> open_;
  std::vector<RawAttribute> attributes_;
};

using Entities = std::map<std::string, std::string, std::less<>>;

// Entity replacement is bounded in total so a small file cannot expand to
// gigabytes: running out is a read error.
class ExpansionBudget {
 public:
  explicit ExpansionBudget(std::size_t bytes = 0) : left_(bytes) {}
  // The budget for a document of `input_size` bytes: 16 times its size,
  // at most 64 MiB.
  static ExpansionBudget for_input(std::size_t input_size);
  bool spend(std::size_t bytes);

 private:
  std::size_t left_;
};

// The attributes of one element after normalisation; a repeated name keeps
// its later value. Names view the document.
class Attributes {
 public:
  using Entry = std::pair<std::string_view, std::string>;

  Attributes() = default;
  // From a whole list in document order, in O(n log n) however many there are.
  explicit Attributes(std::vector<Entry> entries);

  const std::string* find(std::string_view name) const;
  void set(std::string_view name, std::string value);
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;  // sorted by name, one entry a name
};

// The attribute value as XML normalises CDATA attributes: line ends and
// tabs become blanks, references are resolved (the five predefined
// entities, character references, then `entities`, taken literally).
// Nothing for an undeclared entity, a bad reference or a spent budget.
std::optional<std::string> normalise_attribute(std::string_view raw, const Entities& entities,
                                               ExpansionBudget& budget);

// Resolves the references of character data and turns its line ends into
// line feeds, appending to `out` when it is given (else only checking).
// False for an undeclared entity, a bad reference or a spent budget.
bool expand_text(std::string_view raw, const Entities& entities, ExpansionBudget& budget,
                 std::string* out);

// Line ends of character data as line feeds, appended to `out`.
void append_line_feeds(std::string_view raw, std::string& out);

// Every internal general entity declared with a quoted value in a document
// type's content, into `entities` (a later declaration wins).
void read_entity_declarations(std::string_view doctype, Entities& entities);

}  // namespace svg
