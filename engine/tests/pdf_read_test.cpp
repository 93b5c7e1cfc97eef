/*
 * Feeds small PDF files, mostly assembled in memory, to the reader and checks the page size,
 * polylines and colours it returns, or the error it gives. Coordinates come out in millimetres
 * with y measured upward from the bottom of the page. The tests move from page boxes and content
 * streams through nested forms and the page tree to refusals and resource limits. The later ones
 * run outside tools: qpdf rewrites one drawing in several encodings, and cairo draws the same
 * shapes as PDF and SVG so that two readers can be compared. Object numbers in the fixtures follow
 * the order of the list, starting at 1.
 */
#include "core/import/pdf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/import/svg.hpp"
#include "temp_folder.hpp"
#include "testsupport/pdf_fixture.hpp"

namespace {

using design::Polyline;
using geom::Point;
using import::ImportError;
using import::ImportResult;

// Millimetres per PDF point: 72 points make an inch of 25.4 mm, so 144 points become 50.8.
constexpr double k = 25.4 / 72;

std::variant<ImportResult, ImportError> read(const std::string& file, int page = 1) {
  const std::vector<std::uint8_t> bytes = pdf_fixture::bytes(file);
  return pdf::read(bytes, 0.05, page);
}

// For files that should be readable. A failure is recorded without stopping the test and an empty
// result comes back, so callers have to check sizes before they index.
ImportResult imported(const std::string& file) {
  auto result = read(file);
  if (const ImportError* error = std::get_if<ImportError>(&result)) {
    ADD_FAILURE() << "read failed with " << int(*error);
    return {};
  }
  return std::get<ImportResult>(std::move(result));
}

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const char byte : bytes) {
    // The cast matters where char is signed: byte 0xff would otherwise be -1, and shifting it
    // would give a negative index. As 255 it yields 15 and 15, written "ff".
    out += digits[static_cast<unsigned char>(byte) >> 4];
    out += digits[static_cast<unsigned char>(byte) & 15];
  }
  return out;
}

void expect_near(Point actual, Point expected, double within = 1e-9) {
  EXPECT_NEAR(actual.x, expected.x, within);
  EXPECT_NEAR(actual.y, expected.y, within);
}

TEST(PdfRead, USLetterPageInMillimetres) {
  const ImportResult result = imported(pdf_fixture::page("72 72 m 144 72 l S"));
  ASSERT_TRUE(result.size);
  // 612 points across: 612 × 25.4 / 72 = 215.9, and likewise 792 points give 279.4.
  EXPECT_NEAR(result.size->width, 215.9, 1e-9);
  EXPECT_NEAR(result.size->height, 279.4, 1e-9);
  ASSERT_EQ(result.polylines.size(), 1u);
  const Polyline& line = result.polylines[0];
  ASSERT_EQ(line.points.size(), 2u);
  // The y of 72 points stays 25.4 from the bottom edge; nothing is flipped to count from the top.
  expect_near(line.points[0], {25.4, 25.4});
  expect_near(line.points[1], {50.8, 25.4});
  EXPECT_FALSE(line.closed);
  EXPECT_EQ(line.color, "#000000");
  EXPECT_TRUE(result.images.empty());
  EXPECT_TRUE(result.skipped.empty());
}

TEST(PdfRead, PageBoxes) {
  struct Case {
    std::string name;
    std::string page_entries;
    std::string pages_entries;
    double width, height;  // points
    Point first;           // where 100 100 lands, in points
  };
  // Points are measured from the lower left corner of the box in use: with a box from (-300,
  // -400), the point (100, 100) lands at (400, 500). A crop box narrows the page only where it
  // overlaps the media box; one wholly outside is ignored. The real corners are expected as
  // single-precision values, since 595.276 as a double would miss the 1e-9 margin.
  const std::vector<Case> cases = {
      {"corners in any order", "/MediaBox [100 100 0 0]", "", 100, 100, {100, 100}},
      {"origin below zero", "/MediaBox [-300 -400 300 400]", "", 600, 800, {400, 500}},
      {"crop box inside", "/MediaBox [0 0 612 792] /CropBox [50 50 200 200]", "", 150, 150, {50, 50}},
      {"crop box outside", "/MediaBox [0 0 612 792] /CropBox [700 700 800 800]", "", 612, 792,
       {100, 100}},
      {"inherited from the root", "", "/MediaBox [0 0 200 300]", 200, 300, {100, 100}},
      {"rotation is not applied", "/MediaBox [0 0 200 300] /Rotate 90", "", 200, 300, {100, 100}},
      {"real corners", "/MediaBox [0.0 0 595.276 841.89]", "", double(595.276f), double(841.89f),
       {100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImportResult result =
        imported(pdf_fixture::page("100 100 m 110 100 l S", c.page_entries, c.pages_entries));
    ASSERT_TRUE(result.size);
    EXPECT_NEAR(result.size->width, c.width * k, 1e-9);
    EXPECT_NEAR(result.size->height, c.height * k, 1e-9);
    ASSERT_EQ(result.polylines.size(), 1u);
    expect_near(result.polylines[0].points[0], {c.first.x * k, c.first.y * k});
  }
}

TEST(PdfRead, ContentStreamsJoinWithALineFeedBetween) {
  // The contents list objects 4, 6 and 5, and object 6 is a string that has to be skipped. Joined
  // without a separator, the two streams would read "0 0 m72 0 l S" and the move operator would be
  // lost.
  const std::string file = pdf_fixture::file({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents [4 0 R 6 0 R 5 0 R] >>",
      pdf_fixture::stream("0 0 m"),
      pdf_fixture::stream("72 0 l S"),
      "(not a stream)",
  });
  const ImportResult result = imported(file);
  ASSERT_EQ(result.polylines.size(), 1u);
  expect_near(result.polylines[0].points[1], {25.4, 0});
}

TEST(PdfRead, FiltersDecodeAndBrokenOnesReadAsStored) {
  struct Case {
    std::string name;
    std::string stream;
  };
  const std::string content = "0 0 m 72 0 l S";
  // Filters undo in the order of their array, so the hex layer is the outer one and its data ends
  // at ">". The broken case labels plain operators as deflated; when decoding fails the stored
  // bytes are used, and the line still appears.
  const std::vector<Case> cases = {
      {"flate", pdf_fixture::stream(pdf_fixture::deflated(content), "/Filter /FlateDecode")},
      {"hex then flate",
       pdf_fixture::stream(hex(pdf_fixture::deflated(content)) + ">",
                           "/Filter [/ASCIIHexDecode /FlateDecode]")},
      {"broken flate", pdf_fixture::stream(content, "/Filter /FlateDecode")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = pdf_fixture::file({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 4 0 R >>",
        c.stream,
    });
    const ImportResult result = imported(file);
    ASSERT_EQ(result.polylines.size(), 1u);
    expect_near(result.polylines[0].points[1], {25.4, 0});
  }
}

// Forms: objects 5 upward; the page's resources name them.
std::string with_forms(const std::string& content, const std::vector<std::string>& forms,
                       const std::string& xobjects) {
  // Page entries given here take the place of the fixture's default ones, media box included, so
  // the box has to be spelled out again.
  return pdf_fixture::page(content, "/MediaBox [0 0 612 792] /Resources << /XObject << " + xobjects + " >> >>",
                           "", forms);
}

TEST(PdfRead, FormsWithMatrixAndTheirOwnResources) {
  // Objects 5, 6 and 7 are the outer form, the inner form and the image. /Inner is named only in
  // the outer form's own resources, so finding it proves that those are consulted. The string in
  // the inner matrix counts as 0.
  const std::string file = with_forms(
      "/Fm0 Do /Im0 Do",
      {pdf_fixture::stream("0 0 m 72 0 l S /Inner Do",
                           "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Matrix [1 0 0 1 100 0] "
                           "/Resources << /XObject << /Inner 6 0 R >> >>"),
       pdf_fixture::stream(pdf_fixture::deflated("1 0 0 RG 0 10 m 72 10 l S"),
                           "/Subtype /Form /Filter /FlateDecode /Matrix [2 0 0 2 0 (x)]"),
       pdf_fixture::stream("\xff\xff", "/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8")},
      "/Fm0 5 0 R /Im0 7 0 R");
  const ImportResult result = imported(file);
  ASSERT_EQ(result.polylines.size(), 2u);
  // Only the two lines arrive: the image adds no polyline, and the 1 by 1 /BBox doesn't clip the
  // 72-point line.
  expect_near(result.polylines[0].points[0], {100 * k, 0});
  expect_near(result.polylines[1].points[0], {100 * k, 20 * k});
  // Matrices apply from the inside out: (72, 10) is doubled to (144, 20) by the inner form, then
  // shifted by 100 to (244, 20) by the outer one.
  expect_near(result.polylines[1].points[1], {244 * k, 20 * k});
  EXPECT_EQ(result.polylines[1].color, "#ff0000");
}

TEST(PdfRead, AFormThatDrawsItselfEnds) {
  const std::string file = with_forms(
      "/Me Do",
      {pdf_fixture::stream("0 0 m 10 0 l S /Me Do",
                           "/Subtype /Form /Matrix [1 0 0 1 0 10] /Resources << /XObject << /Me 5 0 R >> >>")},
      "/Me 5 0 R");
  // The form draws one line and then itself, so eight polylines mean that nesting stops after
  // eight levels while the lines drawn so far are kept.
  EXPECT_EQ(imported(file).polylines.size(), 8u);
}

// Pages are numbered in page-tree order, depth first; an inner node that
// holds itself is passed over.
TEST(PdfRead, PagesInTreeOrder) {
  // The root (object 2) and the inner node (object 3) both list themselves. Depth first, object 5
  // under the inner node is page 1, with the 72-point line, and object 4 is page 2, with the
  // 144-point line. Both take their media box from the root.
  const std::string file = pdf_fixture::file({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [2 0 R 3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 5 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
      "<< /Type /Page /Parent 3 0 R /Contents 6 0 R >>",
      pdf_fixture::stream("0 0 m 72 0 l S"),
      pdf_fixture::stream("0 0 m 144 0 l S"),
  });
  // Gives the x of the line's far end, which tells the pages apart, or -1 when the page can't be
  // read.
  const auto width = [&](int page) {
    const auto result = read(file, page);
    const auto* drawing = std::get_if<ImportResult>(&result);
    if (!drawing) return -1.0;
    return drawing->polylines.at(0).points.at(1).x;
  };
  EXPECT_NEAR(width(1), 25.4, 1e-9);
  EXPECT_NEAR(width(2), 50.8, 1e-9);
  EXPECT_EQ(width(3), -1.0) << "the inner node met again is not entered twice";
}

TEST(PdfRead, UnreadableAndEmptyFiles) {
  struct Case {
    std::string name;
    std::string file;
    int page;
    ImportError error;
  };
  // A file, page or media box that can't be used is unreadable; a good page that paints no outline
  // has no shapes. The oversized box corner is 4e38, just past the largest float of about 3.4e38.
  // The last case writes coordinates beyond the range of a double, once with an exponent and once
  // as 401 digits, and such lines are dropped without failing the page.
  const std::vector<Case> cases = {
      {"not a PDF", "hello, world", 1, ImportError::unreadable},
      {"empty", "", 1, ImportError::unreadable},
      {"no such page", pdf_fixture::page("0 0 m 1 0 l S"), 2, ImportError::unreadable},
      {"page 0", pdf_fixture::page("0 0 m 1 0 l S"), 0, ImportError::unreadable},
      {"no media box", pdf_fixture::page("0 0 m 1 0 l S", ""), 1, ImportError::unreadable},
      {"bad media box", pdf_fixture::page("0 0 m 1 0 l S", "/MediaBox [0 0 1]"), 1,
       ImportError::unreadable},
      {"media box past single precision",
       pdf_fixture::page("0 0 m 1 0 l S", "/MediaBox [0 0 4" + std::string(38, '0') + ".0 100]"), 1,
       ImportError::unreadable},
      {"text only", pdf_fixture::page("BT /F1 12 Tf 72 72 Td (Hello) Tj ET"), 1, ImportError::noShapes},
      {"empty page", pdf_fixture::page(""), 1, ImportError::noShapes},
      {"clipping only", pdf_fixture::page("0 0 100 100 re W n"), 1, ImportError::noShapes},
      {"beyond any size", pdf_fixture::page("0 0 m 1e999 0 l S 0 0 m 1" + std::string(400, '0') + " 0 l S"), 1,
       ImportError::noShapes},
  };
  for (const Case& c : cases) {
    const auto result = read(c.file, c.page);
    ASSERT_TRUE(std::holds_alternative<ImportError>(result)) << c.name;
    EXPECT_EQ(std::get<ImportError>(result), c.error) << c.name;
  }
}

TEST(PdfRead, DecodedBytesPastTheCapAreRefused) {
  // Deflated twice: 200 MiB of zeros in a few hundred bytes.
  const std::string once = pdf_fixture::deflated_zeros(std::size_t(200) << 20);
  const std::string twice = pdf_fixture::deflated(once);
  // The contents list the good line (object 5) before the oversized stream (object 4). The whole
  // file must still be refused, not cut down to the part that was decoded in time.
  const std::string file = pdf_fixture::file({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents [5 0 R 4 0 R] >>",
      pdf_fixture::stream(twice, "/Filter [/FlateDecode /FlateDecode]"),
      pdf_fixture::stream("0 0 m 72 0 l S"),
  });
  const auto result = read(file);
  ASSERT_TRUE(std::holds_alternative<ImportError>(result));
  EXPECT_EQ(std::get<ImportError>(result), ImportError::unreadable);
}

TEST(PdfRead, FormFanOutIsRefused) {
  std::vector<std::string> forms;
  std::string tenfold;
  // Each run of the form calls it ten more times. Eight levels of nesting alone would still allow
  // 1 + 10 + ... + 10^7 = 11,111,111 runs with ten curves each, so the total work needs a bound of
  // its own.
  for (int i = 0; i < 10; ++i) tenfold += "/F Do 0 0 m 0 1000000 1000000 1000000 1000000 0 c S ";
  forms.push_back(pdf_fixture::stream(tenfold, "/Subtype /Form /Resources << /XObject << /F 5 0 R >> >>"));
  const auto result = read(with_forms("/F Do", forms, "/F 5 0 R"));
  ASSERT_TRUE(std::holds_alternative<ImportError>(result));
  EXPECT_EQ(std::get<ImportError>(result), ImportError::unreadable);
}

// Files rewritten by Debian's qpdf tool.
class PdfVariants : public TempFolderTest {
 protected:
  // Writes the source drawing, lets qpdf rewrite it and reads the result back. The arguments pass
  // through the shell, which is why the quotes in them work, and the paths are unquoted, so the
  // folder name must hold no spaces. Every call overwrites the same two files.
  std::variant<ImportResult, ImportError> rewritten(const std::string& arguments) {
    const std::filesystem::path in = file("in.pdf", source());
    const std::filesystem::path out = folder_ / "out.pdf";
    const std::string command = "qpdf " + arguments + " " + in.string() + " " + out.string() + " 2>/dev/null";
    // system() returns a wait status, not the exit code itself, so it has to be unpacked before
    // comparing. The check can't be an ASSERT, because those return without a value.
    const int status = std::system(command.c_str());
    // 3 means written with warnings.
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)) << command;
    const std::string bytes = text(out);
    return pdf::read(pdf_fixture::bytes(bytes), 0.05);
  }

  // One filled rectangle on the page and one stroked line inside a form, so both page content and
  // a form stream have to survive each rewriting.
  static std::string source() {
    return with_forms("0 0 1 rg 72 72 72 72 re f /Fm0 Do",
                      {pdf_fixture::stream("1 0 0 RG 0 0 m 72 0 l S", "/Subtype /Form /Matrix [1 0 0 1 0 36]")},
                      "/Fm0 5 0 R");
  }
};

TEST_F(PdfVariants, RewrittenFilesReadTheSame) {
  // The baseline comes from the file before qpdf touches it, and the variants must equal it
  // exactly, since a rewrite changes the storage but not the numbers.
  const ImportResult expected = imported(source());
  ASSERT_EQ(expected.polylines.size(), 2u);
  // These cover expanded streams, objects packed into compressed streams, a reordered file and
  // four kinds of encryption. After --encrypt come the user password, the owner password and the
  // key length, closed by a bare --.
  const std::vector<std::string> variants = {
      "--qdf",
      "--object-streams=generate --compress-streams=y",
      "--linearize",
      "--allow-weak-crypto --encrypt '' owner 40 --",
      "--allow-weak-crypto --encrypt '' owner 128 --",
      "--encrypt '' owner 256 --",
      "--allow-weak-crypto --encrypt '' owner 128 --use-aes=y --",
  };
  for (const std::string& variant : variants) {
    const auto result = rewritten(variant);
    ASSERT_TRUE(std::holds_alternative<ImportResult>(result)) << variant;
    EXPECT_EQ(std::get<ImportResult>(result), expected) << variant;
  }
}

TEST_F(PdfVariants, AUserPasswordIsRefused) {
  // The reader is never given a password, so a file that needs one for opening must end in an
  // error at each key length.
  for (const std::string bits : {"40", "128", "256"}) {
    const auto result = rewritten("--allow-weak-crypto --encrypt secret owner " + bits + " --");
    ASSERT_TRUE(std::holds_alternative<ImportError>(result)) << bits;
    EXPECT_EQ(std::get<ImportError>(result), ImportError::unreadable);
  }
  // An empty owner password doesn't stand in for the user's.
  const auto result = rewritten("--encrypt secret '' 256 --allow-insecure --");
  ASSERT_TRUE(std::holds_alternative<ImportError>(result));
  EXPECT_EQ(std::get<ImportError>(result), ImportError::unreadable);
}

TEST(PdfRead, ATruncatedCrossReferenceTableIsRepaired) {
  const std::string whole = pdf_fixture::page("0 0 m 72 0 l S");
  // This finds the table itself, not the "startxref" near the end of the file, because the first
  // match wins.
  const std::size_t table = whole.find("xref\n");
  const std::size_t trailer = whole.find("trailer");
  // The header promises five entries but only two follow before the trailer. Everything ahead of
  // the table is unchanged, so the objects stay where they were and can be found by scanning.
  const std::string cut =
      whole.substr(0, table) + "xref\n0 5\n0000000000 65535 f \n0000000015 00000 n \n" + whole.substr(trailer);
  EXPECT_EQ(imported(cut), imported(whole));
  std::string shifted = whole;
  // A comment runs to the end of its line and changes no object, but it pushes object 3 and all
  // that follows to later offsets, so the offsets in the table no longer match.
  shifted.insert(whole.find("3 0 obj"), "% a comment the table doesn't know about\n");
  EXPECT_EQ(imported(shifted), imported(whole));
}

// python3-cairo draws the same closed one-colour drawing as SVG and PDF.
class PdfAgainstCairo : public TempFolderTest {};

TEST_F(PdfAgainstCairo, SameOutlinesAsTheSvgOfTheSameDrawing) {
  const std::string script = R"(
import cairo, math, sys
folder = sys.argv[1]
def draw(surface):
    cr = cairo.Context(surface)
    cr.set_source_rgb(0.8, 0.2, 0.1)
    cr.rectangle(20, 30, 100, 40)
    cr.fill()
    cr.arc(200, 150, 50, 0, 2 * math.pi)
    cr.close_path()
    cr.fill()
    cr.move_to(300, 300)
    cr.line_to(400, 320)
    cr.curve_to(420, 400, 350, 450, 310, 380)
    cr.close_path()
    cr.fill()
    cr.move_to(50, 400)
    cr.line_to(150, 420)
    cr.line_to(100, 500)
    cr.close_path()
    cr.stroke()
    surface.finish()
draw(cairo.PDFSurface(folder + "/drawing.pdf", 500, 600))
draw(cairo.SVGSurface(folder + "/drawing.svg", 500, 600))
)";
  const std::filesystem::path script_file = file("draw.py", script);
  // The script gets the folder as its first argument and writes both drawings there. The command
  // is unquoted, so the paths must hold no spaces.
  const std::string command = std::string(MORV_DEBIAN_PYTHON) + " " + script_file.string() + " " + folder_.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<std::uint8_t> pdf_bytes = pdf_fixture::bytes(text(folder_ / "drawing.pdf"));
  const std::vector<std::uint8_t> svg_bytes = pdf_fixture::bytes(text(folder_ / "drawing.svg"));
  // Both readers get the same 0.05, because the outlines are later compared point by point and the
  // curves must be split alike.
  const auto from_pdf = pdf::read(pdf_bytes, 0.05);
  const auto from_svg = svg::read(svg_bytes, 0.05);
  ASSERT_TRUE(std::holds_alternative<ImportResult>(from_pdf));
  ASSERT_TRUE(std::holds_alternative<ImportResult>(from_svg));
  const ImportResult& a = std::get<ImportResult>(from_pdf);
  const ImportResult& b = std::get<ImportResult>(from_svg);
  ASSERT_TRUE(a.size && b.size);
  EXPECT_NEAR(a.size->width, 500 * k, 0.01);
  EXPECT_NEAR(a.size->height, 600 * k, 0.01);
  EXPECT_NEAR(a.size->width, b.size->width, 0.01);
  EXPECT_NEAR(a.size->height, b.size->height, 0.01);
  ASSERT_EQ(a.polylines.size(), 4u);
  ASSERT_EQ(a.polylines.size(), b.polylines.size());
  for (std::size_t i = 0; i < a.polylines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(a.polylines[i].closed);
    EXPECT_EQ(a.polylines[i].closed, b.polylines[i].closed);
    // The source colour (0.8, 0.2, 0.1) scales to 204, 51 and 25.5, the last rounded up to 26,
    // which gives cc, 33 and 1a.
    EXPECT_EQ(a.polylines[i].color, "#cc331a");
    EXPECT_EQ(a.polylines[i].color, b.polylines[i].color);
    // Stops on unequal counts, since the loop below uses the same index in both lists.
    ASSERT_EQ(a.polylines[i].points.size(), b.polylines[i].points.size());
    for (std::size_t j = 0; j < a.polylines[i].points.size(); ++j) {
      expect_near(a.polylines[i].points[j], b.polylines[i].points[j], 0.01);
    }
  }
  // The rectangle's corners where cairo put them: y measured from the top.
  const Polyline& rectangle = a.polylines[0];
  ASSERT_EQ(rectangle.points.size(), 4u);
  // Agreement with the SVG alone wouldn't reveal a vertical flip shared by both readers, so the
  // rectangle is also held against the script's numbers. Its top edge is 30 points below the top
  // of a 600-point page, so 570 points, about 201.08 mm, above the bottom.
  double min_x = 1e9, max_y = -1e9;
  for (const Point& p : rectangle.points) {
    min_x = std::min(min_x, p.x);
    max_y = std::max(max_y, p.y);
  }
  EXPECT_NEAR(min_x, 20 * k, 0.01);
  EXPECT_NEAR(max_y, (600 - 30) * k, 0.01);
}

}  // namespace
