// Pictures, drawings and strokes through the built engine library: importing
// SVG and DXF files, adding photos, toning, tracing and preparing pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/design/design_json.hpp"
#include "core/design/shapes.hpp"
#include "core/picture/picture.hpp"
#include "ffi_library.hpp"
#include "picture_files.hpp"
#include "temp_folder.hpp"
#include "testsupport/pdf_fixture.hpp"
#include "testsupport/png_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using json::Value;

// Goes by the view's length and not by a terminator, so bytes with a NUL inside, such as the
// binary DXF header, are encoded whole.
std::string base64(std::string_view text) {
  return json::base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}
std::string base64(const std::vector<std::uint8_t>& bytes) { return json::base64_encode(bytes); }

// The view box and the size agree, so one unit is 1 mm. The second colour is in upper case on
// purpose: hex digits in either case have to work.
const char* const two_colours_svg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='100mm' height='100mm' viewBox='0 0 100 100'>"
    "<path d='M10 10 L50 10' stroke='#ff0000' fill='none'/>"
    "<path d='M10 20 L50 20' stroke='#0000FF' fill='none'/></svg>";

// A DXF of one red and one blue line lying at x from 1000 to 1100 mm.
const char* const far_dxf =
    "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n"
    "0\nSECTION\n2\nENTITIES\n"
    "0\nLINE\n8\n0\n62\n1\n10\n1000\n20\n0\n11\n1100\n21\n0\n"
    "0\nLINE\n8\n0\n62\n5\n10\n1000\n20\n50\n11\n1100\n21\n50\n"
    "0\nENDSEC\n0\nEOF\n";

// A JPEG of the given size made by cjpeg, red across the top row, with an
// EXIF orientation when one is given.
std::vector<std::uint8_t> jpeg(const fs::path& folder, std::uint32_t width, std::uint32_t height,
                               int orientation = 0) {
  // Both names are fixed, so a second call in the same folder overwrites the first picture. A test
  // that passes the path to the engine has to do so before it calls this again.
  const fs::path ppm = folder / "picture.ppm", out = folder / "picture.jpg";
  {
    // The inner block closes the stream, and so flushes it, before cjpeg opens the file.
    std::ofstream file(ppm, std::ios::binary);
    file << "P6\n" << width << " " << height << "\n255\n";
    std::vector<char> row(static_cast<std::size_t>(width) * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // The top quarter is red and the rest blue. A block that deep keeps its colour through
        // JPEG's lossy blocks, so tests can tell the edges apart.
        const bool top = y < height / 4;
        row[x * 3] = static_cast<char>(top ? 255 : 20);
        row[x * 3 + 1] = static_cast<char>(20);
        row[x * 3 + 2] = static_cast<char>(top ? 20 : 230);
      }
      file.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
  }
  EXPECT_TRUE(picture_files::run({"/usr/bin/cjpeg", "-quality", "90", "-outfile", out.string(), ppm.string()}));
  std::vector<std::uint8_t> bytes = picture_files::read(out);
  // The size check covers a cjpeg that failed and left nothing: inserting at offset 2 needs the
  // two bytes of the start marker.
  if (orientation == 0 || bytes.size() < 2) return bytes;
  // An APP1 segment right after the start marker: "Exif", a big-endian TIFF
  // header and one IFD holding only the orientation.
  const std::vector<std::uint8_t> app1{0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A,
                                       0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0,
                                       static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
  // The segment's length field, 0x22 = 34, counts itself but not the two marker bytes before it,
  // so app1 is 36 bytes long. Adding a field to it means changing that length too.
  bytes.insert(bytes.begin() + 2, app1.begin(), app1.end());
  return bytes;
}

class PictureCommandsTest : public TempFolderTest {
 protected:
  // An override hides the base version, so the base set-up is called by hand. The open command
  // goes out before any other command of the test.
  void SetUp() override {
    TempFolderTest::SetUp();
    ok({{"cmd", "open"}});
  }

  static std::string ask(const Value& request) { return ffi_testing::shipped().ask(request.dump()); }

  // Sends a request that has to succeed and unwraps its answer. A refusal is recorded as a failure
  // and gives a null value, and the test goes on. The log shows only the first few hundred
  // characters, since requests may carry whole pictures in base64.
  static Value ok(const Value& request) {
    const Value answer = Value::parse(ask(request));
    EXPECT_TRUE(answer.contains("ok")) << request.dump().substr(0, 200) << " → " << answer.dump().substr(0, 400);
    return answer.contains("ok") ? answer["ok"] : Value();
  }

  // Reads the engine's design back through its JSON form. The result is a snapshot: later commands
  // don't change it, so tests ask again after each step they check.
  static design::Design design() {
    auto read = design::from_json(ok({{"cmd", "design"}}).dump());
    EXPECT_TRUE(read) << read.error();
    return read ? *read : design::Design{};
  }

  // Sends the drawing inside the request as base64, unlike import_file, which only names a path
  // behind "file:".
  static Value import(std::string_view kind, std::string_view bytes, std::string_view name = "Drawing") {
    return ok({{"cmd", "importDrawing"}, {"kind", kind}, {"data", base64(bytes)}, {"name", name}});
  }

  // The file is read by the engine, as the application hands over large drawings.
  static Value import_file(std::string_view kind, const fs::path& path) {
    return ok({{"cmd", "importDrawing"}, {"kind", kind}, {"data", "file:" + path.string()}, {"name", "Drawing"}});
  }

  // Throws if the shape is not a picture. The reference points into the shape, so with a
  // temporary, as in image(design().shapes[0]), it is good only within that statement.
  static const design::ImageSpec& image(const design::DesignShape& shape) {
    return std::get<design::ImageContent>(shape.content).image;
  }
};

TEST_F(PictureCommandsTest, SvgColoursBecomeLayersAndASecondImportReusesThem) {
  // Layers are counted against what the opened design already has, so the test doesn't depend on
  // its default layers.
  const std::size_t layers = design().layers.size();
  const Value first = import("SVG", two_colours_svg);
  EXPECT_EQ(first["result"].dump(),
            R"({"notice":"2 colours in this drawing — 2 new layers added. Set each layer's speed and power in the inspector.","problem":null})");
  const design::Design after_first = design();
  ASSERT_EQ(after_first.layers.size(), layers + 2);
  ASSERT_EQ(after_first.shapes.size(), 1u) << "one drawing shape";
  EXPECT_EQ(first["selection"], Value::array({after_first.shapes[0].id}));

  const Value second = import("png", two_colours_svg);  // any other kind reads as SVG
  EXPECT_EQ(second["result"].dump(),
            R"({"notice":"2 colours in this drawing. Set each layer's speed and power in the inspector.","problem":null})");
  const design::Design after_second = design();
  // Two imports still make only two new layers: the second finds its colours by the layers of the
  // first, which is why its notice no longer speaks of new ones.
  EXPECT_EQ(after_second.layers.size(), layers + 2);
  EXPECT_EQ(after_second.shapes[1].color_layers, after_second.shapes[0].color_layers);
}

TEST_F(PictureCommandsTest, AnSvgPictureIsGroupedWithTheDrawing) {
  // 8 × 4 pixels of 4 bytes, each 200.
  std::vector<std::uint8_t> rgba(8 * 4 * 4, 200);
  const std::string picture = base64(fixture::png_file(8, 4, rgba));
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='100mm' height='100mm' viewBox='0 0 100 100'>"
      "<path d='M10 10 L50 10' stroke='#000000' fill='none'/>"
      "<image x='10' y='40' width='40' height='20' href='data:image/png;base64," + picture + "'/></svg>";
  const Value view = import("svg", svg, "Badge");
  EXPECT_EQ(view["result"].dump(),
            R"({"notice":"1 picture brought in on the Image layer, to engrave.","problem":null})");
  const design::Design d = design();
  ASSERT_EQ(d.shapes.size(), 2u);
  EXPECT_EQ(d.shapes[0].name, "Badge");
  EXPECT_EQ(d.shapes[1].name, "Badge picture");
  // Two empty optionals compare equal, so the group has to be shown to exist before the two ids
  // are compared.
  ASSERT_TRUE(d.shapes[0].group_id);
  EXPECT_EQ(d.shapes[0].group_id, d.shapes[1].group_id);
  EXPECT_EQ(view["selection"].size(), 2u);
  EXPECT_TRUE(view["selectionIsOneGroup"].get<bool>());
}

TEST_F(PictureCommandsTest, ADxfIsOneShapeCentredOnTheBed) {
  const Value view = import("dxf", far_dxf, "Bracket");
  EXPECT_EQ(view["result"].dump(),
            R"({"notice":"2 colours in this drawing — 2 new layers added. Set each layer's speed and power in the inspector.","problem":null})");
  const design::Design d = design();
  ASSERT_EQ(d.shapes.size(), 1u);
  EXPECT_FALSE(d.shapes[0].group_id);
  // The lines start 1000 mm out, well past the bed, so the centre can match only if the import
  // moved them. The width of 100 shows that it did so without scaling.
  const geom::Rect box = design::bed_bounds(d.shapes[0]);
  EXPECT_NEAR(box.x + box.width / 2, d.bed_width / 2, 1e-6);
  EXPECT_NEAR(box.y + box.height / 2, d.bed_height / 2, 1e-6);
  EXPECT_NEAR(box.width, 100, 1e-6);
}

TEST_F(PictureCommandsTest, APdfIsOneShapeWithALayerPerColour) {
  // A red and a blue stroke on a letter page, 1 inch (25.4 mm) in from its corner.
  const std::string content = "1 0 0 RG 72 72 m 144 72 l S 0 0 1 RG 72 144 m 144 144 l S";
  const Value view = import("pdf", pdf_fixture::page(content), "Sheet");
  EXPECT_EQ(view["result"].dump(),
            R"({"notice":"2 colours in this drawing — 2 new layers added. Set each layer's speed and power in the inspector.","problem":null})");
  const design::Design d = design();
  ASSERT_EQ(d.shapes.size(), 1u);
  EXPECT_EQ(d.shapes[0].name, "Sheet");
  EXPECT_EQ(d.shapes[0].color_layers.size(), 2u);
  // A PDF unit is 1/72 inch, so x from 72 to 144 becomes 25.4 to 50.8 mm. Unlike the far-off DXF,
  // the page's own position is kept.
  const geom::Rect box = design::bed_bounds(d.shapes[0]);
  EXPECT_NEAR(box.x, 25.4, 1e-6) << "on the bed: where the page put it";
  EXPECT_NEAR(box.width, 25.4, 1e-6);
}

TEST_F(PictureCommandsTest, BrokenDrawingsAnswerTheirProblemAndLeaveTheDesign) {
  struct Row {
    const char* kind;
    std::string bytes;
    const char* result;
  };
  // The binary DXF header ends in a NUL, so its length is given: 18 letters and spaces and 4
  // control bytes make 22. Without the length the string would end before the NUL. The last row is
  // a well-formed PDF holding only text, which fails for a different reason than an unreadable
  // one.
  const Row rows[] = {
      {"svg", "<svg", R"({"notice":null,"problem":"That file isn't a readable SVG."})"},
      {"dxf", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22),
       R"({"notice":null,"problem":"That's a binary DXF. Save it as an ASCII DXF from the CAD program."})"},
      {"pdf", "%PDF-1.4\n", R"({"notice":null,"problem":"That file isn't a readable PDF."})"},
      {"pdf", pdf_fixture::page("BT /F1 12 Tf (Hi) Tj ET"),
       R"({"notice":null,"problem":"That PDF has no vector shapes on its first page. Text has to be converted to outlines first; photos in a PDF aren't read."})"},
  };
  // Gives the design one shape and the history one step. The single undo at the end must remove
  // this stroke; if a failed import had left a step, the undo would use that up and the stroke
  // would remain.
  ok({{"cmd", "stroke"}, {"points", Value::parse("[[0,0],[10,10]]")}, {"scale", 1}});
  const std::string before = ask({{"cmd", "design"}});
  for (const Row& row : rows) {
    const Value view = import(row.kind, row.bytes);
    EXPECT_EQ(view["result"].dump(), row.result) << row.kind;
    EXPECT_EQ(ask({{"cmd", "design"}}), before) << row.kind;
  }
  ok({{"cmd", "undo"}});
  EXPECT_TRUE(design().shapes.empty()) << "the failed imports made no undo steps";
}

// A DXF of these entities (each a run of group lines) in its ENTITIES section.
std::string dxf_of(const std::string& entities, const std::string& blocks = "") {
  // A drawing without blocks gets no BLOCKS section at all. With them, the section comes before
  // the entities that insert them.
  const std::string block_section = blocks.empty() ? "" : "0\nSECTION\n2\nBLOCKS\n" + blocks + "0\nENDSEC\n";
  return block_section + "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

// Coordinates are text and not numbers, so that a test can write nan, -inf or a number of 5,000
// digits.
std::string dxf_line(const std::string& x1, const std::string& y1, const std::string& x2, const std::string& y2) {
  return "0\nLINE\n8\n0\n10\n" + x1 + "\n20\n" + y1 + "\n11\n" + x2 + "\n21\n" + y2 + "\n";
}

constexpr const char* no_dxf_lines =
    R"({"notice":null,"problem":"That DXF has no lines, arcs, circles, polylines or splines Morv can use."})";
constexpr const char* too_big =
    R"({"notice":null,"problem":"That drawing is bigger than the bed. Scale it down in the inspector."})";

// A number that doesn't stay finite is no coordinate: its item is left out, a
// drawing with nothing finite left has no shapes, and one whose extent
// overflows is bigger than the bed. Either way nothing reaches the design.
TEST_F(PictureCommandsTest, NonFiniteDrawingsAddNothing) {
  struct Row {
    const char* name;
    const char* kind;
    std::string bytes;
    const char* result;
  };
  // The two sentences mark two ways to fail. Text that reads as no finite number drops its item,
  // which leaves no lines. A circle of radius 1e308 has finite numbers, but its width of 2e308 is
  // past the largest double, about 1.8e308, so the drawing counts as too big. The SVG polyline
  // from 1e308 to -1e308 overflows in the same way.
  const Row rows[] = {
      {"nan", "dxf", dxf_of(dxf_line("nan", "0", "1", "1")), no_dxf_lines},
      {"inf", "dxf", dxf_of(dxf_line("0", "0", "-inf", "1")), no_dxf_lines},
      {"5,000 digits", "dxf", dxf_of(dxf_line("1" + std::string(5000, '0'), "0", "1", "1")), no_dxf_lines},
      {"circle of radius 1e308", "dxf", dxf_of("0\nCIRCLE\n8\n0\n10\n0\n20\n0\n40\n1e308\n"), too_big},
      {"polyline at 1e308 with a bulge of 1e10", "dxf",
       dxf_of("0\nPOLYLINE\n8\n0\n66\n1\n70\n0\n0\nVERTEX\n8\n0\n10\n-1e308\n20\n0\n42\n1e10\n"
              "0\nVERTEX\n8\n0\n10\n1e308\n20\n0\n0\nSEQEND\n"),
       no_dxf_lines},
      {"spline knots nan and inf", "dxf",
       dxf_of("0\nSPLINE\n8\n0\n71\n1\n40\n0\n40\nnan\n40\ninf\n40\n1\n10\n0\n20\n0\n10\n5\n20\n5\n"), no_dxf_lines},
      {"svg polyline across the double range", "svg",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width="10mm" height="10mm">)"
       R"(<polyline points="1e308,0 -1e308,1"/></svg>)",
       too_big},
  };
  // The design is compared as raw JSON text, so a change to any field in it would show.
  const std::string before = ask({{"cmd", "design"}});
  for (const Row& row : rows) {
    EXPECT_EQ(import(row.kind, row.bytes)["result"].dump(), row.result) << row.name;
    EXPECT_EQ(ask({{"cmd", "design"}}), before) << row.name;
  }

  // Beside a finite line, the line alone comes in.
  const Value view = import("dxf", dxf_of(dxf_line("0", "0", "10", "0") + dxf_line("nan", "0", "1", "1")));
  EXPECT_EQ(view["result"].dump(), R"({"notice":null,"problem":null})");
  const design::Design d = design();
  ASSERT_EQ(d.shapes.size(), 1u);
  const auto& lines = std::get<design::VectorContent>(d.shapes[0].content).polylines;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].points.size(), 2u);
  EXPECT_NEAR(d.shapes[0].placement.width, 10, 1e-9);
}

// Blocks B0 (one line) to Bn, each holding `width` INSERTs of the one below,
// and one INSERT of Bn in the entities.
std::string insert_fan(int width, int levels) {
  // Each level multiplies the copies by width, so the file grows with width × levels but the
  // drawing with width to the power of levels. insert_fan(2, 3) goes from B3 to 2 of B2, 4 of B1
  // and 8 of B0, each holding one line.
  std::string blocks = "0\nBLOCK\n2\nB0\n10\n0\n20\n0\n" + dxf_line("0", "0", "1", "1") + "0\nENDBLK\n";
  for (int level = 1; level <= levels; ++level) {
    blocks += "0\nBLOCK\n2\nB" + std::to_string(level) + "\n10\n0\n20\n0\n";
    for (int i = 0; i < width; ++i) blocks += "0\nINSERT\n2\nB" + std::to_string(level - 1) + "\n10\n0\n20\n0\n";
    blocks += "0\nENDBLK\n";
  }
  return dxf_of("0\nINSERT\n2\nB" + std::to_string(levels) + "\n10\n0\n20\n0\n", blocks);
}

// Nested INSERTs cut off by the depth have no lines, however wide their fan;
// an expansion past the budget is too large. Neither may hang the engine.
TEST_F(PictureCommandsTest, InsertFansEndWithTheirSentence) {
  // The first two fans meet different limits. Ten levels run into the depth cut before any line is
  // reached, while seven stay above it and reach the entity budget: 10^7 lines against 1,000,000.
  EXPECT_EQ(import("dxf", insert_fan(20, 10))["result"].dump(), no_dxf_lines) << "20^8 copies under the depth cut";
  EXPECT_EQ(import("dxf", insert_fan(10, 7))["result"].dump(),
            R"({"notice":null,"problem":"That drawing is too large to import: it would make more than 1,000,000 entities."})")
      << "ten million lines";
  EXPECT_EQ(import("dxf", insert_fan(2, 3))["result"].dump(), R"({"notice":null,"problem":null})") << "8 lines";
  EXPECT_EQ(std::get<design::VectorContent>(design().shapes[0].content).polylines.size(), 1u)
      << "the eight copies of one line lie on each other and join into one";
}

// Small files that would flatten to millions of points: the DXF and PDF
// readers refuse them; the SVG reader coarsens its curves until they fit.
TEST_F(PictureCommandsTest, DrawingsPastThePointBudget) {
  std::string bulges = "0\nLWPOLYLINE\n8\n0\n70\n0\n";
  // A bulge of 1 is a half circle, here between x = 0 and x = 2,000,000, so large that each arc
  // takes 720 points. The polyline is open, so 3,000 vertices make 2,999 arcs and about 2.16
  // million points, just past the budget.
  for (int i = 0; i < 3000; ++i) bulges += "10\n" + std::to_string(i % 2 * 2'000'000) + "\n20\n0\n42\n1\n";
  EXPECT_EQ(import_file("dxf", file("bulges.dxf", dxf_of(bulges)))["result"].dump(),
            R"({"notice":null,"problem":"That drawing is too large to import: it would make more than 2,000,000 points."})")
      << "3,000 half circles of 720 points";

  std::string rectangles;
  // Each rectangle counts as five segments, and 400,001 of them are the first number to pass
  // 2,000,000. The reader then gives the same answer as for a damaged file.
  for (int i = 0; i < 400'001; ++i) rectangles += "0 0 1 1 re\n";
  EXPECT_EQ(import_file("pdf", file("rectangles.pdf", pdf_fixture::page(rectangles + "S")))["result"].dump(),
            R"({"notice":null,"problem":"That file isn't a readable PDF."})")
      << "2,000,005 path segments";

  // 4,001 curves of 500 points each come in at 250; the answer is only looked
  // for its result, not read whole.
  std::string curves = "<svg xmlns='http://www.w3.org/2000/svg' width='100mm' height='100mm' viewBox='0 0 100 100'>"
                       "<path stroke='#000' d='M0 0";
  // At 500 points each the curves would make 2,000,500 points, just past 2,000,000; at 250 they
  // make about half that. With both control points at 16667, a curve rises to three quarters of
  // that, about 12,500 mm, hence the sentence about the bed.
  for (int i = 0; i < 4'001; ++i) curves += " C0 16667 0 16667 0 0";
  const std::string answer = ask({{"cmd", "importDrawing"}, {"kind", "svg"}, {"name", "Curves"},
                                  {"data", "file:" + file("curves.svg", curves + "'/></svg>").string()}});
  EXPECT_NE(answer.find(R"("result":{"notice":null,"problem":"That drawing is bigger than the bed. )"),
            std::string::npos)
      << answer.substr(0, 300);
}

// A page tree naming one page a million times reads that page.
TEST_F(PictureCommandsTest, APdfPageTreeOfAMillionKidsReadsItsFirstPage) {
  std::string kids;
  for (int i = 0; i < 1'000'000; ++i) kids += "3 0 R ";
  // The objects are numbered by their place in this list, starting at 1, and the references rely
  // on it: 3 0 R is the page and 4 0 R its content. Moving an entry breaks the links.
  const std::string bytes = pdf_fixture::file({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count 1000000 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
      pdf_fixture::stream("0 0 m 72 0 l S"),
  });
  EXPECT_EQ(import_file("pdf", file("pages.pdf", bytes))["result"].dump(), R"({"notice":null,"problem":null})");
  ASSERT_EQ(design().shapes.size(), 1u);
  // The one line is 72 units long, which is 25.4 mm; repeated pages would not show in the width,
  // so the shape count is checked as well.
  EXPECT_NEAR(design().shapes[0].placement.width, 25.4, 1e-6);
}

TEST_F(PictureCommandsTest, AddImageStoresPicturesUprightAndAtMost4096Pixels) {
  // A large photo is scaled down and stored as PNG.
  jpeg(folder_, 6000, 4000);
  ok({{"cmd", "addImage"}, {"data", "file:" + (folder_ / "picture.jpg").string()}, {"name", "Large"}});
  design::Design d = design();
  ASSERT_EQ(d.shapes.size(), 1u);
  EXPECT_EQ(image(d.shapes[0]).pixel_width, 4096);
  // 4000 × 4096 / 6000 = 2730.67, which rounds to 2731.
  EXPECT_EQ(image(d.shapes[0]).pixel_height, 2731);
  EXPECT_EQ(picture::format_of(image(d.shapes[0]).data.bytes()), picture::Format::png);

  // An upright photo that fits is kept byte for byte.
  const std::vector<std::uint8_t> small = jpeg(folder_, 300, 200);
  const Value view = ok({{"cmd", "addImage"}, {"data", base64(small)}, {"name", "Small"}});
  const std::string id = view["selection"][0].get<std::string>();
  // Equal base64 text means equal bytes, so the picture was not decoded and encoded again, which
  // would lose quality in a JPEG.
  EXPECT_EQ(ok({{"cmd", "imageData"}, {"id", id}}), base64(small));

  // A photo shot turned a quarter is stored and placed upright: the red top
  // row of the stored picture (its left column as stored) ends up on top.
  const std::vector<std::uint8_t> turned = jpeg(folder_, 300, 200, 6);
  ok({{"cmd", "addImage"}, {"data", base64(turned)}, {"name", "Turned"}});
  d = design();
  const design::DesignShape& upright = d.shapes.back();
  // The stored 300 × 200 becomes 200 × 300, and the placement must follow, or the picture would be
  // stretched on the bed.
  EXPECT_EQ(image(upright).pixel_width, 200);
  EXPECT_EQ(image(upright).pixel_height, 300);
  EXPECT_GT(upright.placement.height, upright.placement.width);
  const auto pixels = picture::srgb_rgba(image(upright).data.bytes());
  ASSERT_TRUE(pixels);
  ASSERT_EQ(pixels->width, 200u);
  // Turned a quarter clockwise, the stored picture's red top edge is the right edge.
  const std::uint8_t* top_right = pixels->rgba.data() + (199) * 4;
  const std::uint8_t* bottom_left = pixels->rgba.data() + (299 * 200) * 4;
  EXPECT_GT(top_right[0], 200);
  EXPECT_LT(bottom_left[0], 60);

  // HEIC is refused with its sentence, and nothing changes.
  const std::string before = ask({{"cmd", "design"}});
  // Just the start of an HEIC file, with its type box and brand and no picture data, so the
  // refusal has to come from the header.
  std::vector<std::uint8_t> heic{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0};
  EXPECT_EQ(ask({{"cmd", "addImage"}, {"data", base64(heic)}, {"name", "Phone"}}),
            R"({"error":"That's an HEIC photo, which Morv on this computer can't read yet. Save it as JPEG or PNG and add that instead."})");
  EXPECT_EQ(ask({{"cmd", "addImage"}, {"data", base64("nope")}, {"name", "Phone"}}),
            R"({"error":"That image couldn't be read."})");
  EXPECT_EQ(ask({{"cmd", "design"}}), before);
}

TEST_F(PictureCommandsTest, StrokesCloseWhenTheirEndsMeet) {
  // At 2 pixels a mm the ends are 9 pixels apart (closed) or 10 (open).
  ok({{"cmd", "stroke"}, {"points", Value::parse("[[0,0],[20,0],[20,20],[0,20],[0,4.5]]")}, {"scale", 2}});
  ok({{"cmd", "stroke"}, {"points", Value::parse("[[0,0],[20,0],[20,20],[0,20],[0,5]]")}, {"scale", 2}});
  ok({{"cmd", "stroke"}, {"points", Value::parse("[[0,0],[20,0],[0,1]]")}, {"scale", 2}});
  const design::Design d = design();
  ASSERT_EQ(d.shapes.size(), 3u);
  const auto closed = design::bed_polylines(d.shapes[0]), open = design::bed_polylines(d.shapes[1]),
             three = design::bed_polylines(d.shapes[2]);
  EXPECT_TRUE(closed[0].closed);
  // Closing drops the last point, which lies next to the first, so five points become four; the
  // open stroke keeps its five.
  EXPECT_EQ(closed[0].points.size(), 4u);
  EXPECT_FALSE(open[0].closed);
  EXPECT_EQ(open[0].points.size(), 5u);
  // The ends are only 2 pixels apart here, but three points are too few to close.
  EXPECT_FALSE(three[0].closed);
}

TEST_F(PictureCommandsTest, ToneTraceAndPhotoPrep) {
  // A 20 × 20 white picture with a black square in the middle.
  std::vector<std::uint8_t> greys(400, 255);
  for (int y = 5; y < 15; ++y) {
    for (int x = 5; x < 15; ++x) greys[static_cast<std::size_t>(y * 20 + x)] = 0;
  }
  const Value view = ok({{"cmd", "addImage"}, {"data", base64(fixture::gray_png(20, 20, greys))}, {"name", "Dot"}});
  const std::string id = view["selection"][0].get<std::string>();

  // A live tone is no undo step; a finished one is.
  const Value tone = Value::parse(R"({"brightness":0.1,"contrast":0,"gamma":1})");
  // The tone request names no shape: it works on the selection, which addImage has left on the new
  // picture. A live tone is sent between beginChange and endChange, as while a slider is dragged.
  ok({{"cmd", "beginChange"}});
  ok({{"cmd", "tone"}, {"tone", tone}, {"live", true}});
  ok({{"cmd", "endChange"}});
  EXPECT_EQ(image(design().shapes[0]).tone.brightness, 0.1);

  const Value traced =
      ok({{"cmd", "trace"}, {"id", id}, {"threshold", 0.5}, {"smoothing", 0}, {"minimumArea", 0}});
  ASSERT_TRUE(traced.contains("lines"));
  EXPECT_EQ(traced["lines"].size(), 1u);
  const Value added = ok({{"cmd", "trace"}, {"id", id}, {"threshold", 0.5}, {"smoothing", 0},
                          {"minimumArea", 0}, {"add", true}});
  const design::Design d = design();
  ASSERT_EQ(d.shapes.size(), 2u);
  EXPECT_EQ(d.shapes[1].name, "Trace of Dot");
  EXPECT_EQ(added["selection"], Value::array({d.shapes[1].id}));
  // At threshold 0 not even the black square counts as dark, and an empty trace is an error
  // instead of a shape without lines.
  EXPECT_EQ(ask({{"cmd", "trace"}, {"id", id}, {"threshold", 0}, {"smoothing", 0}, {"minimumArea", 0}}),
            R"({"error":"Nothing to trace at this threshold."})");

  const Value preview = ok({{"cmd", "photoPrep"}, {"id", id}, {"style", "sketch"}, {"detail", 0.5}, {"preview", true}});
  ASSERT_TRUE(preview["png"].is_string());
  ok({{"cmd", "photoPrep"}, {"id", id}, {"style", "lineArt"}, {"detail", 0.5}});
  EXPECT_EQ(picture::format_of(image(design().shapes[0]).data.bytes()), picture::Format::png);

  // maxSide need not be a whole number.
  const Value burn = ok({{"cmd", "burnPreviewImage"}, {"id", id}, {"maxSide", 800.5}});
  ASSERT_TRUE(burn["rgba"].is_string());
  // The text length is worked out from the answered width and height at 4 bytes a pixel, so the
  // sizes and the pixel data must agree.
  EXPECT_EQ(burn["rgba"].get<std::string>().size(),
            json::base64_length(burn["width"].get<std::size_t>() * burn["height"].get<std::size_t>() * 4));
  // A very large maxSide is not refused; the picture's longer side is held to 8192.
  const Value huge = ok({{"cmd", "burnPreviewImage"}, {"id", id}, {"maxSide", 1'000'000}});
  EXPECT_LE(std::max(huge["width"].get<std::size_t>(), huge["height"].get<std::size_t>()), 8192u);
}

TEST_F(PictureCommandsTest, TracesGoToALineLayerElseTheCurrentOne) {
  // Only a fill and an image layer, and a picture whose layer is gone.
  design::Design only_fill = design();
  // There is no line layer among these, and the shape's layer id, GONE, names neither of them.
  only_fill.layers = {design::DesignLayer::make("Fill", "#F59E0B", design::LayerMode::fill, 3000, 40),
                      design::DesignLayer::make("Image", "#2E7D32", design::LayerMode::image, 3000, 40)};
  std::vector<std::uint8_t> greys(64, 255);
  // In rows of 8, indexes 18 to 21 are columns 2 to 5 of row 2, and adding 8 gives the row below:
  // a black block of 4 × 2.
  for (int i = 18; i < 22; ++i) greys[static_cast<std::size_t>(i)] = greys[static_cast<std::size_t>(i + 8)] = 0;
  only_fill.shapes = {design::image_shape("Lost", "GONE", fixture::image_spec(fixture::gray_png(8, 8, greys), 8, 8),
                                          40, 10, 10)};
  // A whole design is put in place because a shape without a layer is easiest to set up that way.
  ok({{"cmd", "replaceDesign"}, {"data", base64(design::to_json(only_fill))}});
  const std::string lost = design().shapes[0].id;
  // The burn preview needs the layer of the picture and fails without it, whereas the trace below
  // needs only the pixels.
  EXPECT_EQ(ask({{"cmd", "burnPreviewImage"}, {"id", lost}}), R"({"error":"no layer"})");

  ok({{"cmd", "trace"}, {"id", lost}, {"threshold", 0.5}, {"smoothing", 0}, {"minimumArea", 0}, {"add", true}});
  const design::Design d = design();
  ASSERT_EQ(d.shapes.size(), 2u);
  EXPECT_EQ(d.shapes[1].layer_id, d.layers[0].id) << "the current fill layer, with no line layer";
  EXPECT_EQ(d.shapes[1].name, "Trace of Lost");
}

TEST_F(PictureCommandsTest, ReplaceDesignIsOneUndoStep) {
  design::Design other = design();
  // 321 differs from the opened design's width of 400, so both the replacement and its undo can be
  // seen.
  other.bed_width = 321;
  ok({{"cmd", "replaceDesign"}, {"data", base64(design::to_json(other))}});
  EXPECT_EQ(design().bed_width, 321);
  ok({{"cmd", "undo"}});
  EXPECT_EQ(design().bed_width, 400);
}

// Every refusal in the order the arguments are read; none changes the design.
TEST_F(PictureCommandsTest, MissingAndMistypedArgumentsAnswerInReadingOrder) {
  const Value view = ok({{"cmd", "addImage"}, {"data", base64(fixture::gray_png(2, 2, {0, 0, 0, 0}))}, {"name", "P"}});
  const std::string picture = view["selection"][0].get<std::string>();
  ok({{"cmd", "stroke"}, {"points", Value::parse("[[0,0],[10,10]]")}, {"scale", 1}});
  // The picture was added first and the stroke second, so index 1 is the stroke: an id that exists
  // but belongs to no picture.
  const std::string drawing = design().shapes[1].id;
  const std::string png = base64(fixture::gray_png(2, 2, {0, 0, 0, 0}));
  const Value tone = Value::parse(R"({"brightness":0,"contrast":0,"gamma":1})");
  struct Row {
    const char* name;
    Value request;
    std::string answer;
  };
  // Several rows lack or mistype two arguments at once, and the answer shows which is read first:
  // importDrawing with the number 1 as data still complains of the missing kind, and stroke with
  // "x" as scale of the missing points. An empty string or an empty list counts as given, so those
  // rows get on to the next argument.
  const Row rows[] = {
      {"addImage data", {{"cmd", "addImage"}, {"name", "P"}}, "missing data"},
      {"addImage name", {{"cmd", "addImage"}, {"data", png}}, "missing name"},
      {"importDrawing kind", {{"cmd", "importDrawing"}, {"data", 1}}, "missing kind"},
      {"importDrawing data", {{"cmd", "importDrawing"}, {"kind", "svg"}}, "missing data"},
      {"importDrawing name", {{"cmd", "importDrawing"}, {"kind", "svg"}, {"data", ""}}, "missing name"},
      {"replaceDesign data", {{"cmd", "replaceDesign"}}, "missing data"},
      {"replaceDesign not a design", {{"cmd", "replaceDesign"}, {"data", png}}, "That file isn't a Morv design."},
      {"stroke points", {{"cmd", "stroke"}, {"scale", "x"}}, "invalid type: null, expected a sequence"},
      {"stroke scale", {{"cmd", "stroke"}, {"points", Value::array()}}, "missing scale"},
      {"tone tone", {{"cmd", "tone"}}, "invalid type: null, expected struct ToneAdjust"},
      {"tone selection", {{"cmd", "tone"}, {"tone", tone}}, "select one picture"},
      {"imageData id", {{"cmd", "imageData"}}, "missing id"},
      {"imageData no shape", {{"cmd", "imageData"}, {"id", "nope"}}, "no such shape"},
      {"imageData not a picture", {{"cmd", "imageData"}, {"id", drawing}}, "not a picture"},
      {"burnPreviewImage id", {{"cmd", "burnPreviewImage"}}, "missing id"},
      {"burnPreviewImage no shape", {{"cmd", "burnPreviewImage"}, {"id", "nope"}}, "no such shape"},
      {"photoPrep id", {{"cmd", "photoPrep"}}, "missing id"},
      {"photoPrep no shape", {{"cmd", "photoPrep"}, {"id", "nope"}}, "no such shape"},
      {"photoPrep not a picture", {{"cmd", "photoPrep"}, {"id", drawing}}, "not a picture"},
      {"photoPrep style", {{"cmd", "photoPrep"}, {"id", picture}}, "missing style"},
      {"photoPrep unknown style", {{"cmd", "photoPrep"}, {"id", picture}, {"style", "Photo"}}, "unknown style"},
      {"photoPrep detail", {{"cmd", "photoPrep"}, {"id", picture}, {"style", "photo"}}, "missing detail"},
      {"trace id", {{"cmd", "trace"}}, "missing id"},
      {"trace no shape", {{"cmd", "trace"}, {"id", "nope"}}, "no such shape"},
      {"trace not a picture", {{"cmd", "trace"}, {"id", drawing}}, "not a picture"},
      {"trace threshold", {{"cmd", "trace"}, {"id", picture}, {"smoothing", 0}}, "missing threshold"},
      {"trace smoothing", {{"cmd", "trace"}, {"id", picture}, {"threshold", 0.5}}, "missing smoothing"},
      {"trace minimumArea", {{"cmd", "trace"}, {"id", picture}, {"threshold", 0.5}, {"smoothing", 0}},
       "missing minimumArea"},
  };
  // With two shapes selected, the tone row has a valid tone but no single picture to apply it to.
  // The snapshot is taken after this, so that the set-up doesn't count as a change.
  ok({{"cmd", "selectIds"}, {"ids", Value::array({picture, drawing})}});
  const std::string before = ask({{"cmd", "design"}});
  for (const Row& row : rows) {
    const Value answer = Value::parse(ask(row.request));
    // Stops at the first request that is wrongly accepted, as there would be no error text to
    // compare and the design might have changed.
    ASSERT_TRUE(answer.contains("error")) << row.name;
    EXPECT_EQ(answer["error"], row.answer) << row.name;
  }
  EXPECT_EQ(ask({{"cmd", "design"}}), before);
}

}  // namespace
