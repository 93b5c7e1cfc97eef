/*
 * Checks the settings for running a bridge on this computer, from the preferences store to the
 * config.json that the bridge is given. A HostSettings is saved to and read from Prefs, config()
 * lays it over an existing JSON object together with a port, and writeConfig() puts the result
 * into a folder. Saving and writing both answer with a string: empty for success, otherwise a
 * sentence to show. Tests that touch the disk each make their own Folder, so they share no files.
 */
#include "app/laser/bridge/host_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "app/base/prefs.hpp"
#include "testing.hpp"

namespace {

namespace fs = std::filesystem;
using app_testing::Folder;
using app_testing::put;
using app_testing::slurp;

// The mask drops the file type bits and keeps the permissions. If stat fails, the zeroed struct
// gives mode 0, which can't pass for the expected 0600.
mode_t modeOf(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mode & 07777;
}

// Only share varies, so a difference between two results comes from it alone.
HostSettings sample(bool share) { return {true, "/dev/ttyUSB0", 115200, "Shop", share}; }

}  // namespace

TEST(HostSettingsTest, AnEmptyStoreReadsAsTheDefaultsAndSavedSettingsReadBack) {
  Folder folder;
  Prefs prefs(folder.path / "settings.json");
  const HostSettings empty = HostSettings::read(prefs);
  EXPECT_EQ(empty, (HostSettings{false, "", 0, HostSettings::defaultName(), true}));

  const HostSettings chosen{true, "/dev/ttyACM0", 250000, "Garage", false};
  EXPECT_EQ(chosen.save(prefs), "");
  // Reads through a second Prefs on the same file, so the values must come from disk and not from
  // the first object's memory.
  EXPECT_EQ(HostSettings::read(Prefs(folder.path / "settings.json")), chosen);
}

TEST(HostSettingsTest, TheDefaultNameIsTheHostNameBeforeItsFirstDot) {
  EXPECT_EQ(HostSettings::defaultNameFor("studio-mac.local"), "Morv on studio-mac");
  EXPECT_EQ(HostSettings::defaultNameFor("workshop"), "Morv on workshop");
  // Cutting at the dot leaves " bench ", so the spaces around the name have to be trimmed too.
  EXPECT_EQ(HostSettings::defaultNameFor(" bench .lan"), "Morv on bench");
  EXPECT_EQ(HostSettings::defaultNameFor(""), "Morv");
  // Nothing is left before the dot, so the name falls back to the one without "on", as for an
  // empty host name.
  EXPECT_EQ(HostSettings::defaultNameFor(".local"), "Morv");
}

TEST(HostSettingsTest, TheConfigListensOnThisComputerOnlyUnlessShared) {
  // Comparing the dumped text also fixes the order of the members, which comparing values need not
  // do.
  EXPECT_EQ(sample(false).config(Json(), 8023).dump(),
            R"({"serialPort":"/dev/ttyUSB0","baud":115200,"httpAddr":"127.0.0.1:8023","rawAddr":"","name":"Shop","setupDone":true})");
  EXPECT_EQ(sample(true).config(Json(), 8023)["httpAddr"], ":8023");
  EXPECT_EQ(sample(true).config(Json(), 18023)["httpAddr"], ":18023");
}

TEST(HostSettingsTest, TheFileKeepsTheBridgesKeysInTheirPlaceAndIsPrivate) {
  Folder folder;
  // The settings don't know mqttBroker, so it must survive untouched. baud is known: its value
  // changes from 9600 to 115200 but it stays second, and the missing keys follow after it.
  put(folder.path / "config.json", R"({"mqttBroker": "tcp://broker:1883", "baud": 9600})");
  ASSERT_EQ(host_settings::writeConfig(folder.path, sample(false), 8023), "");
  EXPECT_EQ(slurp(folder.path / "config.json"),
            "{\n  \"mqttBroker\": \"tcp://broker:1883\",\n  \"baud\": 115200,\n  \"serialPort\": \"/dev/ttyUSB0\",\n"
            "  \"httpAddr\": \"127.0.0.1:8023\",\n  \"rawAddr\": \"\",\n  \"name\": \"Shop\",\n  \"setupDone\": true\n}\n");
  EXPECT_EQ(modeOf(folder.path / "config.json"), 0600u);
  // The temporary file must not stay behind after a successful write.
  EXPECT_FALSE(fs::exists(folder.path / "config.json.morv"));

  // A stale temporary file from a crash is replaced, and a wider mode narrowed.
  put(folder.path / "config.json.morv", "half");
  ::chmod((folder.path / "config.json").c_str(), 0644);
  ASSERT_EQ(host_settings::writeConfig(folder.path, sample(true), 8023), "");
  EXPECT_EQ(Json::parse(slurp(folder.path / "config.json"))["httpAddr"], ":8023");
  EXPECT_EQ(modeOf(folder.path / "config.json"), 0600u);
}

TEST(HostSettingsTest, AFileThatCannotBeUsedIsKeptAsideAndReplaced) {
  struct Case {
    const char* what;
    const char* content;
  } cases[] = {
      {"not JSON", "{\"baud\": "},
      {"a list", "[1, 2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    put(folder.path / "config.json", c.content);
    ASSERT_EQ(host_settings::writeConfig(folder.path, sample(false), 8023), "");
    // Nothing of the unusable content is carried over: the new file equals a config built on an
    // empty Json.
    EXPECT_EQ(Json::parse(slurp(folder.path / "config.json")), sample(false).config(Json(), 8023));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(folder.path)) {
      // Gathers whatever else is in the folder. Requiring exactly one entry also catches a
      // temporary file left behind.
      if (entry.path().filename() != "config.json") aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::regex_match(aside[0].filename().string(),
                                 std::regex(R"(config\.json\.unreadable-\d{8}-\d{6})")));
    EXPECT_EQ(slurp(aside[0]), c.content);
    EXPECT_EQ(modeOf(aside[0]), 0600u);
  }
}

TEST(HostSettingsTest, AFolderThatCannotBeWrittenIsASentence) {
  Folder folder;
  // The subfolder is not created on the way. The sentence names config.json itself, not the
  // temporary file.
  const std::string problem = host_settings::writeConfig(folder.path / "missing", sample(false), 8023);
  EXPECT_EQ(problem, "Couldn't write " + (folder.path / "missing" / "config.json").string() +
                         ": No such file or directory.");
}
