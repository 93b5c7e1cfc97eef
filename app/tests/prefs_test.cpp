// The preference store and the JSON files under it: insertion order, two
// spaces, reals kept real, atomic replacement, unreadable files kept aside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>

#include "app/base/json_file.hpp"
#include "app/base/prefs.hpp"
#include "testing.hpp"

namespace {

namespace fs = std::filesystem;
using app_testing::Folder;
using app_testing::put;
using app_testing::slurp;

// Sorted because directory_iterator promises no order, while the tests compare whole listings and
// pick entries by position.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

TEST(PrefsTest, KeysKeepTheirOrderAndValuesTheirForm) {
  Folder folder;
  const fs::path file = folder.path / "settings.json";
  put(file, "{\n  \"usb.on\": true,\n  \"bridge.last\": \"10.0.0.5 8023\",\n  \"frame.power\": 5\n}");
  Prefs prefs(file);
  EXPECT_EQ(prefs.number("frame.power"), 5);
  // A missing key reads as null, which fits the rule below that setting null removes a key: null
  // and absent are the same to a caller.
  EXPECT_EQ(prefs.get("missing"), Json());
  EXPECT_EQ(prefs.number("missing"), std::nullopt);
  EXPECT_EQ(prefs.number("bridge.last"), std::nullopt);  // another type reads as absent
  EXPECT_EQ(prefs.text("bridge.last"), "10.0.0.5 8023");
  EXPECT_EQ(prefs.truth("usb.on"), true);

  // A key already present is changed in place, so frame.power stays third; the two new keys are
  // appended in the order they are set. The integer 2 is written as 2 and the double 1500.0 as
  // 1500.0.
  EXPECT_EQ(prefs.set("frame.power", 2), "");
  EXPECT_EQ(prefs.set("frame.speed", 1500.0), "");
  EXPECT_EQ(prefs.set("camera.model.Shop", Json{{"k1", 0.25}, {"size", {1280, 720}}}), "");
  EXPECT_EQ(slurp(file),
            "{\n  \"usb.on\": true,\n  \"bridge.last\": \"10.0.0.5 8023\",\n  \"frame.power\": 2,\n"
            "  \"frame.speed\": 1500.0,\n  \"camera.model.Shop\": {\n    \"k1\": 0.25,\n    \"size\": [\n"
            "      1280,\n      720\n    ]\n  }\n}");
  // Null removes the key, never writes null.
  EXPECT_EQ(prefs.set("bridge.last", Json()), "");
  EXPECT_EQ(slurp(file).find("bridge.last"), std::string::npos);

  // Read back, the same bytes come out of the next write.
  const std::string written = slurp(file);
  Prefs again(file);
  EXPECT_EQ(again.number("frame.speed"), 1500.0);
  // The number check alone would also pass for an integer 1500, so the stored type is checked as
  // well.
  EXPECT_TRUE(again.get("frame.speed").is_number_float());
  // The value is the one already held, so a difference in the bytes could only come from order or
  // formatting lost in reading back.
  EXPECT_EQ(again.set("usb.on", true), "");
  EXPECT_EQ(slurp(file), written);
  EXPECT_EQ(names(folder.path), std::vector<std::string>{"settings.json"});  // no temporary left behind
}

TEST(PrefsTest, AnUnusableFileIsAnEmptyStoreAndIsKeptAsideWhenReplaced) {
  struct Row {
    const char* name;
    std::string content;
  };
  // Four ways to be unusable: valid JSON that is no object, no JSON at all, JSON that ends early,
  // and a well-formed object that is too long. The last holds readLimit digits plus 19 bytes of
  // key, quotes and braces, so its size is the only thing against it.
  const Row rows[] = {
      {"Array", "[1, 2]"},
      {"PlainText", "frame.speed = 3000"},
      {"CutShort", "{\"frame.speed\": 30"},
      {"LargerThanAMebibyte", "{\"frame.speed\": \"" + std::string(json_file::readLimit, '3') + "\"}"},
  };
  for (const Row& row : rows) {
    Folder folder;
    const fs::path file = folder.path / "settings.json";
    put(file, row.content);
    Prefs prefs(file);
    EXPECT_EQ(prefs.get("frame.speed"), Json()) << row.name;
    EXPECT_EQ(slurp(file), row.content) << row.name;  // untouched until something replaces it
    EXPECT_EQ(prefs.set("frame.power", 1), "") << row.name;
    EXPECT_EQ(slurp(file), "{\n  \"frame.power\": 1\n}") << row.name;
    const auto listing = names(folder.path);
    // Asserted, not expected, because listing[1] is read next. The plain name is a prefix of the
    // kept-aside one and so sorts first, which puts the kept copy at index 1.
    ASSERT_EQ(listing.size(), 2u) << row.name;
    EXPECT_TRUE(std::regex_match(listing[1], std::regex(R"(settings\.json\.unreadable-\d{8}-\d{6})"))) << listing[1];
    EXPECT_EQ(slurp(folder.path / listing[1]), row.content) << row.name;
    // Only once: the next write replaces the new file.
    EXPECT_EQ(prefs.set("frame.power", 2), "") << row.name;
    EXPECT_EQ(names(folder.path).size(), 2u) << row.name;
  }
}

// Sized to exactly `bytes` bytes: {"frame.speed": "…"}.
std::string jsonOfSize(std::size_t bytes) {
  // The frame is 19 bytes, so a request for 100 gets 81 letters of filling. Fewer than 19 must not
  // be asked for: the unsigned subtraction would wrap to a huge length.
  const std::string frame = "{\"frame.speed\": \"\"}";
  return "{\"frame.speed\": \"" + std::string(bytes - frame.size(), 'x') + "\"}";
}

TEST(JsonFileTest, ReadsRegularFilesUpToTheLimit) {
  Folder folder;
  const fs::path file = folder.path / "settings.json";
  // The limit is inclusive: a file of exactly readLimit bytes is read, and one byte more makes it
  // unreadable. An absent file is reported apart from both.
  put(file, jsonOfSize(json_file::readLimit));
  EXPECT_EQ(json_file::read(file).found, json_file::Found::read);
  put(file, jsonOfSize(json_file::readLimit + 1));
  EXPECT_EQ(json_file::read(file).found, json_file::Found::unreadable);
  EXPECT_EQ(json_file::read(folder.path / "missing.json").found, json_file::Found::missing);
}

// A FIFO would hang the start for ever if opened to wait for a writer, and a
// link to /dev/zero would be read until memory runs out.
TEST(PrefsTest, WhatIsNoRegularFileIsNeitherReadNorKeptAsideNorReplaced) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string problem;  // of the first save, after the path
  };
  const std::string notRegular = ": it is not a regular file.";
  // LinkLoop points at its own file name, so following it never reaches a file and the system's
  // own error text is expected instead of the common one.
  const Row rows[] = {
      {"Fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, notRegular},
      {"LinkToDevZero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, notRegular},
      {"Folder", [](const fs::path& at) { fs::create_directory(at); }, notRegular},
      {"LinkLoop", [](const fs::path& at) { fs::create_symlink(at.filename(), at); }, ": Too many levels of symbolic links."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    const fs::path file = folder.path / "settings.json";
    row.make(file);
    // symlink_status looks at the link itself; status would follow it to /dev/zero or fail on the
    // loop, and a link replaced by something else could go unnoticed.
    const fs::file_status before = fs::symlink_status(file);
    EXPECT_EQ(json_file::read(file).found, json_file::Found::notRegular);
    Prefs prefs(file);
    EXPECT_EQ(prefs.get("frame.speed"), Json());
    EXPECT_EQ(prefs.set("frame.power", 1), "Couldn't save " + file.string() + row.problem);
    EXPECT_EQ(prefs.number("frame.power"), 1);  // kept for the run
    EXPECT_EQ(fs::symlink_status(file).type(), before.type());
    EXPECT_EQ(names(folder.path), std::vector<std::string>{"settings.json"});
  }
}

TEST(PrefsTest, AFailedWriteSaysSoAndKeepsTheValue) {
  Folder folder;
  // The folder "gone" is never created, so the save has nowhere to write. The error is returned as
  // text, and the store still answers with the new value.
  const fs::path file = folder.path / "gone" / "settings.json";
  Prefs prefs(file);
  const std::string problem = prefs.set("frame.power", 2);
  EXPECT_EQ(problem, "Couldn't save " + file.string() + ": No such file or directory.");
  EXPECT_EQ(prefs.number("frame.power"), 2);
}

TEST(JsonFileTest, WritesReplaceAtomicallyKeepTheModeAndStayFinite) {
  Folder folder;
  const fs::path file = folder.path / "lasers.json";
  put(file, "old");
  // A replacement put in place as a new file would not have this mode by itself, so the check
  // below proves the write carries it over.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  // JSON has no notation for NaN or infinity: NaN is expected as 0.0 and negative infinity as the
  // lowest finite double, so the file stays parseable.
  const Json value = {{"nan", std::nan("")}, {"big", -std::numeric_limits<double>::infinity()}, {"ok", 1.5}};
  EXPECT_EQ(json_file::write(file, value), "");
  EXPECT_EQ(slurp(file), "{\n  \"nan\": 0.0,\n  \"big\": -1.7976931348623157e+308,\n  \"ok\": 1.5\n}");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names(folder.path), std::vector<std::string>{"lasers.json"});

  // Text that is not UTF-8 cannot be encoded: nothing is written.
  const std::string problem = json_file::write(file, Json{{"name", std::string("\xff")}});
  // Only the start is compared, as the rest of the sentence is the reason for the encoding
  // failure. The nine characters checked next belong to the previous write, which shows that the
  // failed one left the file in place.
  EXPECT_TRUE(problem.starts_with("Couldn't save " + file.string() + ": ")) << problem;
  EXPECT_EQ(slurp(file).substr(0, 9), "{\n  \"nan\"");
}

}  // namespace
