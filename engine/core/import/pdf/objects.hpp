#pragma once

// The PDF's objects through qpdf: the chosen page, its content streams, its
// resource dictionaries and the forms they hold. Built as C++17 in a library
// of its own (clang 14 can't read qpdf's JSON.hh as C++20), so this header
// names nothing of qpdf and nothing past C++17.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pdf::objects {

// A resource dictionary, numbered in the order the read meets them.
using ResourceId = std::size_t;

// In points, lower-left corner and size.
struct Box {
  double x = 0, y = 0, width = 0, height = 0;
};

// A form XObject; `content` stays valid as long as its document.
struct Form {
  std::string_view content;
  std::optional<std::array<double, 6>> matrix;
  ResourceId resources = 0;
};

// One lookup of a form by name in one resource dictionary.
struct Lookup {
  std::optional<Form> form;
  bool stop = false;  // the byte cap was reached while looking: the read ends
};

// The page as the scanner needs it.
struct Page {
  std::string content;  // its content streams joined, a line feed after each
  ResourceId resources = 0;
  Box box;  // the media box cut to the crop box
};

class Document {
 public:
  // Opens the file's bytes (held by the caller for the document's life);
  // throws what qpdf throws for a file it can't open. Decoded stream bytes
  // past `byteCap` end the read.
  Document(const std::uint8_t* bytes, std::size_t size, std::size_t byteCap);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Encrypted, and the empty user password doesn't open it.
  bool locked() const;
  // Page `number` (1 = the first) with its resources numbered; none when
  // there is no such page, its content goes past the byte cap or it has no
  // usable media box.
  std::optional<Page> page(int number);
  // The form `name` names in dictionary `resources`, decoded once; forms
  // drawn again and again are looked up once per dictionary.
  Lookup form(ResourceId resources, std::string_view name);
  // True once decoding went past the byte cap.
  bool exhausted() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace pdf::objects
