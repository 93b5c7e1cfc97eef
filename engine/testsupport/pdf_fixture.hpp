#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>

// Small PDF files written in memory for the PDF reader's tests and benchmarks.
namespace pdf_fixture {

// A file of these objects, numbered from 1, object 1 the catalog; the
// cross-reference table gives every object's true offset.
inline std::string file(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A stream object; `entries` go into its dictionary beside /Length.
inline std::string stream(const std::string& data, const std::string& entries = "") {
  return "<< /Length " + std::to_string(data.size()) + " " + entries + " >>\nstream\n" + data +
         "\nendstream";
}

// `data` deflated.
inline std::string deflated(const std::string& data) {
  std::string out;
  Pl_String sink("deflated", nullptr, out);
  Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  return out;
}

// `count` zero bytes deflated, without holding them all at once.
inline std::string deflated_zeros(std::size_t count) {
  std::string out;
  Pl_String sink("deflated", nullptr, out);
  Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
  const std::vector<unsigned char> chunk(1 << 20, 0);
  for (std::size_t done = 0; done < count; done += chunk.size()) {
    flate.write(chunk.data(), std::min(chunk.size(), count - done));
  }
  flate.finish();
  return out;
}

// One page whose content is the stream object `content` (object 4); the
// entries are added to the page and to the page tree's root, `extra`
// objects follow as numbers 5 upward.
inline std::string page_of(const std::string& content, const std::string& page_entries,
                           const std::string& pages_entries = "",
                           const std::vector<std::string>& extra = {}) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pages_entries + " >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + page_entries + " >>",
      content,
  };
  objects.insert(objects.end(), extra.begin(), extra.end());
  return file(objects);
}

// One page drawing `content`, stored as it is.
inline std::string page(const std::string& content,
                        const std::string& page_entries = "/MediaBox [0 0 612 792]",
                        const std::string& pages_entries = "",
                        const std::vector<std::string>& extra = {}) {
  return page_of(stream(content), page_entries, pages_entries, extra);
}

inline std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace pdf_fixture
