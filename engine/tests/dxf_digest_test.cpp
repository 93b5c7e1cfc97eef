/*
 * Builds DXF texts in code, gathers them with files from disk into one map from name to bytes, and
 * compares a digest of each read with the recorded line of the same name. Groups writes the single
 * code and value pairs, and line, block, section and drawing assemble them into whole files. The
 * made drawings must come out byte for byte the same on each run, so their numbers and shuffling
 * use nothing that varies by platform. The prefix of a name decides which rows are skipped or
 * carried over.
 */
#include "core/import/dxf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/dxf_digest.hpp"

// The reader's answers, recorded: every seed of the fuzz corpus, Debian's
// librecad-data drawings and drawings made here, each read and reduced to a
// digest line that must match data/dxf_digests.txt. A change to the reader
// that changes any shape, colour, order or error shows up here. With
// MORV_DXF_DIGESTS_RECORD set the file is written instead.
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

constexpr const char* librecad = "/usr/share/librecad";
const fs::path digests_file = fs::path(MORV_TEST_DATA) / "dxf_digests.txt";
// The DXF seeds sit beside the design file's in the fuzz corpus.
const fs::path dxf_seeds = fs::path(MORV_DESIGN_CORPUS).parent_path() / "dxf";

// Writes the shortest text that reads back as the same double, independent of the locale. That
// form is far shorter than 64 characters, so the conversion's error code needs no look.
std::string number(double value) {
  char buffer[64];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

struct Groups {
  std::string text;
  // Takes the value as it stands, which also lets a drawing hold malformed numbers such as "x" or
  // " 4 ".
  Groups& operator()(int code, const std::string& value) {
    text += std::to_string(code) + "\n" + value + "\n";
    return *this;
  }
  // Integer arguments land here too and come out without a decimal point: 10 gives "10".
  Groups& operator()(int code, double value) { return (*this)(code, number(value)); }
};

// A repeatable stream of numbers for shuffled drawings.
struct Lcg {
  // The fixed start and unsigned arithmetic, which wraps by definition, give the same sequence
  // everywhere. Another start value would change the shuffled drawing and its digest.
  std::uint64_t state = 12345;
  std::uint64_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, the lowest one merely
    // alternating. Callers take the result modulo small numbers, so the upper 31 bits are
    // returned.
    return state >> 33;
  }
};

std::string line(double x1, double y1, double x2, double y2, const std::string& color) {
  return Groups{}(0, "LINE")(62, color)(10, x1)(20, y1)(11, x2)(21, y2).text;
}

std::string section(const std::string& name, const std::string& body) {
  return Groups{}(0, "SECTION")(2, name).text + body + Groups{}(0, "ENDSEC").text;
}

std::string drawing(const std::string& sections) { return sections + Groups{}(0, "EOF").text; }

// bx and by are the block's base point, the point that an INSERT puts at its own position.
std::string block(const std::string& name, const std::string& body, double bx = 0, double by = 0) {
  return Groups{}(0, "BLOCK")(2, name)(10, bx)(20, by).text + body + Groups{}(0, "ENDBLK").text;
}

// Squares of four LINEs in eight colours, the sides of all of them shuffled
// together and some drawn backwards.
std::string shuffled_squares(int count) {
  std::vector<std::string> sides;
  Lcg random;
  for (int square = 0; square < count; ++square) {
    // Fifty squares to a row, with sides of 2 at steps of 3, leave gaps of 1 so that no two
    // squares touch. Square 51, for example, starts at (3, 3).
    const double x = (square % 50) * 3.0, y = (square / 50) * 3.0;
    const std::string color = std::to_string(1 + square % 8);
    const double corners[4][4] = {{x, y, x + 2, y}, {x + 2, y, x + 2, y + 2},
                                  {x + 2, y + 2, x, y + 2}, {x, y + 2, x, y}};
    for (const auto& c : corners) {
      sides.push_back(random.next() % 2 ? line(c[0], c[1], c[2], c[3], color)
                                        : line(c[2], c[3], c[0], c[1], color));
    }
  }
  // A Fisher-Yates shuffle from the back, where the modulus picks one of the first i sides. It
  // draws from the same stream as the directions above, so an extra draw in either place changes
  // the whole drawing.
  for (std::size_t i = sides.size(); i > 1; --i) std::swap(sides[i - 1], sides[random.next() % i]);
  std::string body;
  for (const std::string& side : sides) body += side;
  return drawing(section("ENTITIES", body));
}

std::string arcs() {
  Groups g;
  // Start and end angles in degrees: among them sweeps across zero (90 to 0, 350 to 10), one of
  // more than a turn (-30 to 400 is 430 degrees) and one whose ends are equal.
  const double angles[][2] = {{0, 90}, {90, 0}, {-30, 400}, {45, 45}, {350, 10}, {0, 360}};
  for (int i = 0; i < 6; ++i) {
    g(0, "ARC")(62, std::to_string(i + 1))(10, i * 10.0)(20, 1.5)(40, 0.5 + i * 3)(50, angles[i][0])(51, angles[i][1]);
  }
  g(0, "ARC")(10, "0")(20, "0")(40, "2");  // no angles: the whole turn
  // The radii include zero and a negative one, to record what the reader makes of them.
  for (double r : {0.01, 1.0, 25.0, 0.0, -3.0}) g(0, "CIRCLE")(10, r)(20, -r)(40, r);
  g(0, "ELLIPSE")(10, 5)(20, 5)(11, 3)(21, 1)(40, 0.5);
  // Codes 41 and 42 bound an ellipse's sweep in radians, so 1 to 0.5 passes through zero, and 0 to
  // 3.14159 below is about half a turn. The ellipse above gives neither.
  g(0, "ELLIPSE")(10, 5)(20, 5)(11, 0)(21, 4)(40, 0.25)(41, 1)(42, 0.5);
  g(0, "ELLIPSE")(62, "3")(10, -5)(20, 0)(11, 2)(21, 0)(40, 1)(41, 0)(42, 3.14159);
  return drawing(section("ENTITIES", g.text));
}

// Code 42 is the bulge of the segment that starts at its vertex, the tangent of a quarter of the
// arc's angle: 1 is a half circle, 0.414 about a quarter circle, and a negative value runs
// clockwise.
std::string bulges() {
  Groups g;
  g(0, "LWPOLYLINE")(62, "1")(70, "1")(10, 0)(20, 0)(42, 1)(10, 4)(20, 0)(10, 4)(20, 4)(42, -0.5)(10, 0)(20, 4);
  g(0, "LWPOLYLINE")(62, "2")(70, "0")(10, 10)(20, 0)(42, 0.3)(10, 14)(20, 1)(42, 2.5)(10, 18)(20, 0);
  g(0, "LWPOLYLINE")(10, 1)(20, 1)(42, 1)(10, 1)(20, 1)(10, 2)(20, 2);  // zero chord
  // The older form, with each vertex an entity of its own up to SEQEND. The polyline is closed, so
  // the last vertex's -1 bends the segment back to the first.
  g(0, "POLYLINE")(62, "5")(70, "1")(0, "VERTEX")(10, 20)(20, 0)(42, 0.414)(0, "VERTEX")(10, 24)(20, 0)
      (0, "VERTEX")(10, 24)(20, 4)(42, -1)(0, "SEQEND");
  g(0, "POLYLINE")(70, "0")(0, "VERTEX")(10, 30)(20, 0)(0, "VERTEX")(10, 31)(20, 5)(42, 0.1)
      (0, "VERTEX")(10, 33)(20, 5)(0, "SEQEND");
  return drawing(section("ENTITIES", g.text));
}

// Appends a spline with control points that zigzag between y = 0 and y = 3, starting at x0.
// control must not be less than degree, or std::clamp gets a range whose ends are reversed.
Groups& spline(Groups& g, int degree, int control, double x0, bool weighted) {
  g(0, "SPLINE")(70, "0")(71, std::to_string(degree));
  // The knots repeat at both ends, so the curve starts and ends at its outer control points.
  // Degree 3 with 6 points gives the ten knots 0 0 0 0 1 2 3 3 3 3.
  for (int k = 0; k < degree + control + 1; ++k) {
    g(40, std::clamp(double(k - degree), 0.0, double(control - degree)));
  }
  for (int c = 0; c < control; ++c) {
    g(10, x0 + c * 2.0)(20, (c % 2) * 3.0);
    // Weights cycle through 1, 2 and 3, which makes the curve rational.
    if (weighted) g(41, 1.0 + c % 3);
  }
  return g;
}

std::string splines() {
  Groups g;
  spline(g, 3, 6, 0, false);
  spline(g, 2, 5, 20, true);
  spline(g, 5, 9, 40, false);
  g(0, "SPLINE")(70, "1")(71, "3")(11, 0)(21, 10)(11, 5)(21, 12)(11, 9)(21, 10);  // fit points only
  // Degree 3 with two control points would take six knots, but only two are given, and fit points
  // come as well.
  g(0, "SPLINE")(71, "3")(40, 0)(40, 1)(10, 0)(20, 0)(10, 1)(20, 1)(11, 7)(21, 7)(11, 8)(21, 9);
  Groups inner;
  spline(inner, 3, 5, 0, true);
  const std::string defs = section("BLOCKS", block("S", inner.text));
  // The same weighted spline, once straight and once turned by 45 degrees.
  g(0, "INSERT")(2, "S")(10, 0)(20, 20)(0, "INSERT")(2, "S")(10, 0)(20, 30)(50, 45);
  return drawing(defs + section("ENTITIES", g.text));
}

// C inserts B and B inserts A, so base points, scales, rotations and colours have to combine
// through several levels.
std::string nested_inserts() {
  Groups a;
  // Colour 0 means "by block": the line takes its colour from the INSERT that places it, while the
  // circle keeps its own colour 1.
  a(0, "LINE")(62, "0")(10, 0)(20, 0)(11, 1)(21, 0)(0, "CIRCLE")(62, "1")(10, 0.5)(20, 0.5)(40, 0.25);
  // Without a colour of its own the line goes by its layer RED, which the table below gives colour
  // 1.
  a(0, "LINE")(8, "RED")(10, 1)(20, 0)(11, 1)(21, 1);
  Groups b;
  b(0, "INSERT")(2, "A")(10, 2)(20, 0)(41, 2)(42, 0.5)(50, 30)(0, "INSERT")(2, "A")(62, "5")(10, -2)(20, 0);
  b(0, "LWPOLYLINE")(62, "0")(70, "1")(10, 0)(20, 0)(10, 1)(20, 0)(10, 0)(20, 1);
  Groups c;
  // The second insert of B is mirrored by its x scale of -1.
  c(0, "INSERT")(2, "B")(10, 0)(20, 0)(0, "INSERT")(2, "B")(62, "3")(10, 10)(20, 0)(41, -1);
  c(0, "INSERT")(2, "MISSING")(0, "INSERT")(2, "C")(10, 100);  // an unknown block and itself
  Groups tables;
  tables(0, "TABLE")(2, "LAYER")(0, "LAYER")(2, "RED")(62, "1")(0, "ENDTAB");
  Groups top;
  top(0, "INSERT")(2, "C")(10, 0)(20, 0)(0, "INSERT")(2, "C")(62, "4")(10, 0)(20, 50)(50, 90)(41, 0.5);
  top(0, "INSERT")(2, "B")(8, "RED")(10, -30)(20, -30);
  return drawing(section("TABLES", tables.text) +
                 section("BLOCKS", block("A", a.text, 0.5, 0) + block("B", b.text) + block("C", c.text, 1, 1)) +
                 section("ENTITIES", top.text));
}

std::string color_forms() {
  Groups tables;
  // A negative colour number marks a layer that is switched off; B's colour is 5.
  tables(0, "TABLE")(2, "LAYER")(0, "LAYER")(2, "A")(62, "3")(0, "LAYER")(2, "B")(62, "-5");
  // Code 420 is a colour as 24-bit RGB, so 1193046 is 0x123456. Layer D has both an index and an
  // RGB value.
  tables(0, "LAYER")(2, "C")(420, "1193046")(0, "LAYER")(2, "D")(62, "2")(420, "255")(0, "ENDTAB");
  Groups g;
  int at = 0;
  // Starts a line at x = 1, 2, 3 and so on, giving each colour form its own place. The caller
  // appends the colour groups to the Groups it returns.
  auto next = [&]() -> Groups& { ++at; return g(0, "LINE")(10, at)(20, 0)(11, at)(21, 1); };
  // Besides ordinary indexes there are 0 for by block, 256 for by layer, numbers outside the
  // range, and texts that are no plain number.
  for (const char* aci : {"0", "1", "7", "8", "9", "10", "11", "57", "132", "249", "250", "253", "255",
                          "256", "-1", "1000", "x", "+3", " 4 "}) {
    next()(62, aci);
  }
  // E is missing from the table, and a differs from A only by its case.
  for (const char* layer : {"A", "B", "C", "D", "E", "a"}) next()(8, layer);
  next()(420, "16711680");
  next()(420, "-1");
  next()(420, "x")(62, "6");
  next()(62, "2")(420, "65280");
  next()(62, "0")(8, "A");
  next();
  return drawing(section("TABLES", tables.text) + section("ENTITIES", g.text));
}

// Gives groups of one entity more than once with different values, so the digest records which of
// them the reader keeps.
std::string repeated_codes() {
  Groups g;
  g(0, "LINE")(10, 0)(10, 5)(20, 0)(20, 7)(11, 1)(21, 1)(62, "1")(62, "5");
  g(0, "LINE")(62, "x")(62, "3")(10, 2)(20, 0)(11, 3)(21, 1);
  g(0, "LINE")(10, "bad")(10, 9)(20, 0)(11, 4)(21, 4);
  g(0, "CIRCLE")(40, 1)(40, 3)(10, 0)(20, 0);
  // Each 10 in an LWPOLYLINE starts a vertex, so the first one here has no y and the second has
  // two.
  g(0, "LWPOLYLINE")(70, "1")(70, "0")(10, 0)(10, 1)(20, 0)(20, 2)(42, 0.5)(42, 1)(10, 2)(20, 2)(20, 3);
  // K and L hold lines of different shape and colour, so the result shows which name was used.
  g(0, "INSERT")(2, "K")(2, "L")(10, 0)(20, 0);
  return drawing(section("BLOCKS", block("K", line(0, 0, 1, 1, "2")) + block("L", line(0, 0, 2, 0, "3"))) +
                 section("ENTITIES", g.text));
}

// The sections a drawing depends on, after the entities that use them.
std::string sections_after_entities() {
  Groups top;
  top(0, "LINE")(8, "L")(10, 0)(20, 0)(11, 1)(21, 0)(0, "INSERT")(2, "B")(10, 5)(20, 5);
  Groups tables;
  tables(0, "TABLE")(2, "LAYER")(0, "LAYER")(2, "L")(62, "4")(0, "ENDTAB");
  return drawing(section("ENTITIES", top.text) +
                 section("HEADER", Groups{}(9, "$INSUNITS")(70, "1").text) +
                 section("TABLES", tables.text) +
                 section("BLOCKS", block("B", Groups{}(0, "CIRCLE")(8, "L")(40, 1).text)));
}

std::string block_defined_again() {
  // The second B has another line, colour and base point and comes after the insert, so the digest
  // shows which definition was drawn.
  return drawing(section("BLOCKS", block("B", line(0, 0, 1, 0, "1"))) +
                 section("ENTITIES", Groups{}(0, "INSERT")(2, "B")(10, 0)(20, 0).text) +
                 section("BLOCKS", block("B", line(0, 0, 0, 1, "2"), 1, 1)));
}

std::string unclosed_block() {
  // U has no ENDBLK before its section ends, and it is inserted all the same.
  return drawing(section("BLOCKS", Groups{}(0, "BLOCK")(2, "U")(0, "LINE")(10, 0)(20, 0)(11, 1)(21, 0).text) +
                 section("ENTITIES", line(0, 0, 5, 5, "1") + Groups{}(0, "INSERT")(2, "U").text));
}

std::string line_ends_and_latin1() {
  // The byte E9 is é in Latin-1 and not valid UTF-8 here. The line has no colour of its own, so
  // colour 6 reaches it only if the name matches in both places.
  std::string text = drawing(section("TABLES", Groups{}(0, "TABLE")(2, "LAYER")(0, "LAYER")(2, "\xE9t\xE9")(62, "6")
                                                   (0, "ENDTAB").text) +
                             section("ENTITIES", Groups{}(0, "LINE")(8, "\xE9t\xE9")(10, 0)(20, 0)(11, 1)(21, 1).text));
  std::string crlf;
  // Turns each line feed into CR LF, so a reader that splits at line feeds alone would keep a
  // carriage return in names and numbers.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

// Ten copies at each of seven levels of a 720-point circle.
std::string insert_bomb() {
  // Seven levels of ten copies make 10 million circles, or 7.2 billion points, from a very short
  // text.
  std::string defs = block("L0", Groups{}(0, "CIRCLE")(40, 10000).text);
  for (int level = 1; level <= 7; ++level) {
    Groups body;
    for (int copy = 0; copy < 10; ++copy) body(0, "INSERT")(2, "L" + std::to_string(level - 1))(10, copy);
    defs += block("L" + std::to_string(level), body.text);
  }
  return drawing(section("BLOCKS", defs) + section("ENTITIES", Groups{}(0, "INSERT")(2, "L7").text));
}

// A line among 1,000 texts, inserted 1,001 times.
std::string visit_bomb() {
  Groups body;
  // The one line and 1,000 texts make 1,001 entities, so 1,001 inserts lead to 1,002,001 visits
  // but only 1,001 lines. A count of the drawn output alone would hardly show that work.
  body(0, "LINE")(11, 1);
  for (int text = 0; text < 1'000; ++text) body(0, "TEXT");
  Groups copies;
  for (int copy = 0; copy < 1'001; ++copy) copies(0, "INSERT")(2, "L0");
  return drawing(section("BLOCKS", block("L0", body.text) + block("L1", copies.text)) +
                 section("ENTITIES", Groups{}(0, "INSERT")(2, "L1").text));
}

// 3,000 circles of radius 5 m: 720 points each.
std::string large_circles() {
  Groups g;
  // About 2.16 million points without a block or an insert, so the size comes from plain entities
  // alone.
  for (int i = 0; i < 3'000; ++i) g(0, "CIRCLE")(10, i)(20, 0)(40, 5000);
  return drawing(section("ENTITIES", g.text));
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Reads in binary mode, so line ends reach the reader unchanged. A file that can't be opened gives
// empty bytes.
Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The keys are the names in the digest file. Renaming one makes the test fail twice, for the
// recorded name that was not read and for the new one without a record.
std::map<std::string, Bytes> inputs() {
  std::map<std::string, Bytes> out;
  out["made/shuffled-squares"] = bytes_of(shuffled_squares(2'500));
  out["made/arcs"] = bytes_of(arcs());
  out["made/bulges"] = bytes_of(bulges());
  out["made/splines"] = bytes_of(splines());
  out["made/nested-inserts"] = bytes_of(nested_inserts());
  out["made/colour-forms"] = bytes_of(color_forms());
  out["made/repeated-codes"] = bytes_of(repeated_codes());
  out["made/sections-after-entities"] = bytes_of(sections_after_entities());
  out["made/block-defined-again"] = bytes_of(block_defined_again());
  out["made/unclosed-block"] = bytes_of(unclosed_block());
  out["made/line-ends-and-latin1"] = bytes_of(line_ends_and_latin1());
  out["made/insert-bomb"] = bytes_of(insert_bomb());
  out["made/visit-bomb"] = bytes_of(visit_bomb());
  out["made/large-circles"] = bytes_of(large_circles());
  // Throws if the seed folder is missing, whereas the library folder below is optional.
  for (const auto& entry : fs::directory_iterator(dxf_seeds)) {
    out["seed/" + entry.path().filename().string()] = file_bytes(entry.path());
  }
  if (fs::is_directory(librecad)) {
    for (const auto& entry : fs::recursive_directory_iterator(librecad)) {
      if (entry.is_regular_file() && entry.path().extension() == ".dxf") {
        // The path relative to the library keeps files of the same name in different folders
        // apart.
        out["librecad/" + fs::relative(entry.path(), librecad).string()] = file_bytes(entry.path());
      }
    }
  }
  return out;
}

// name -> digest line; names with a space can't occur in the file.
std::map<std::string, std::string> recorded() {
  std::map<std::string, std::string> out;
  std::ifstream in(digests_file);
  std::string row;
  while (std::getline(in, row)) {
    if (row.empty() || row.front() == '#') continue;
    // Splits at the first tab, so the digest may hold further tabs. A line without one is passed
    // over.
    const std::size_t tab = row.find('\t');
    if (tab != std::string::npos) out[row.substr(0, tab)] = row.substr(tab + 1);
  }
  return out;
}

TEST(DxfDigests, EveryReadMatchesItsRecordedAnswer) {
  std::map<std::string, std::string> now;
  for (const auto& [name, bytes] : inputs()) now[name] = dxf_digest::of(dxf::read(bytes, 0.05));
  if (std::getenv("MORV_DXF_DIGESTS_RECORD")) {
    // Must be read before the ofstream below empties the file, or the bench/ rows, which this test
    // can't make itself, would be lost.
    const std::map<std::string, std::string> before = recorded();
    std::ofstream out(digests_file);
    out << "# name<TAB>answer; rebuilt by dxf_digest_test with MORV_DXF_DIGESTS_RECORD set.\n"
           "# bench/ rows come from morv_bench_dxf --digest-million-lines.\n";
    for (const auto& [name, digest] : before) {
      if (name.starts_with("bench/")) out << name << '\t' << digest << '\n';
    }
    for (const auto& [name, digest] : now) out << name << '\t' << digest << '\n';
    // Reported as skipped rather than passed, because nothing was compared.
    GTEST_SKIP() << "recorded " << now.size() << " digests";
  }
  const std::map<std::string, std::string> expected = recorded();
  // A missing file reads as an empty map, and the loop below would then compare nothing.
  ASSERT_FALSE(expected.empty()) << digests_file;
  std::size_t compared = 0;
  for (const auto& [name, digest] : expected) {
    if (name.starts_with("bench/")) continue;
    if (name.starts_with("librecad/") && !fs::is_directory(librecad)) continue;
    const auto found = now.find(name);
    if (found == now.end()) {
      ADD_FAILURE() << name << " was not read";
      continue;
    }
    EXPECT_EQ(found->second, digest) << name;
    ++compared;
  }
  // The other direction: a new input fails until it is recorded. Digests recorded without the
  // library installed fail here for each of its drawings where it is.
  for (const auto& [name, digest] : now) {
    EXPECT_TRUE(expected.contains(name)) << name << " has no recorded answer";
  }
  // The made drawings number 14, so seeds or library drawings must have been compared too.
  EXPECT_GT(compared, 20u);
}

}  // namespace
