/*
 * Checks how settings get from a file into a ConfigStore and back, using real files in a temporary
 * folder. LoadConfig either returns a store or leaves it empty and gives an error text, so the
 * tests look at the store before using it. Changes go through Update, which saves the file and
 * then tells the listeners; several tests read the file again afterwards, as text or with a second
 * LoadConfig, to compare it with what the store has in memory.
 */
#include "bridge/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge/tests/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, since tests compare the whole text. A file that can't
// be opened reads as an empty text.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces whatever the file had. The stream is a temporary, so the file is flushed and closed
// before the function returns and can be loaded at once.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The buffer starts as zeros and gethostname is told it is one byte shorter, so the name is
// terminated even if it gets cut off.
std::string hostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  gethostname(buffer, sizeof buffer - 1);
  return buffer;
}

class SettingsFile : public TempFolder {
 protected:
  void SetUp() override {
    // The base class goes first, because path is built from its folder.
    TempFolder::SetUp();
    path = folder / "config.json";
  }

  // Just a name at first: no file exists there until a test or LoadConfig writes one.
  fs::path path;
};

TEST_F(SettingsFile, MissingFileIsCreatedWithDefaultsInNewFolders) {
  const fs::path nested = folder / "a" / "b" / "config.json";
  bridge::LoadedConfig loaded = bridge::LoadConfig(nested.string());
  ASSERT_TRUE(loaded.store);
  EXPECT_EQ(loaded.error, "");

  const std::string expected =
      "{\n"
      "  \"serialPort\": \"\",\n"
      "  \"baud\": 0,\n"
      "  \"httpAddr\": \":8023\",\n"
      "  \"rawAddr\": \":23\",\n"
      "  \"name\": \"Morv Bridge on " + hostName() + "\",\n"
      "  \"cameraDevice\": \"\",\n"
      "  \"cameraWidth\": 0,\n"
      "  \"cameraHeight\": 0,\n"
      "  \"cameraFocus\": -1,\n"
      "  \"mqttBroker\": \"\",\n"
      "  \"mqttUsername\": \"\",\n"
      "  \"mqttPassword\": \"\",\n"
      "  \"mqttPrefix\": \"\",\n"
      "  \"mqttCamera\": true,\n"
      "  \"setupDone\": false\n"
      "}\n";
  // Compares the whole text, so the order of the keys, the indentation and the final line break
  // are fixed too.
  EXPECT_EQ(readText(nested), expected);
  struct stat info {};
  ASSERT_EQ(stat(nested.c_str(), &info), 0);
  // Only the owner may read or write the file, which has a place for the MQTT password.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(loaded.store->Get(), bridge::DefaultConfig());
  // Only the settings file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(nested.parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(SettingsFile, PartialFileKeepsDefaultsAndIsNotRewritten) {
  writeText(path, "{\"baud\": 115200, \"SerialPort\": \"/dev/ttyUSB0\", \"extra\": [1, 2]}");
  bridge::LoadedConfig loaded = bridge::LoadConfig(path.string());
  ASSERT_TRUE(loaded.store) << loaded.error;
  bridge::Config expected = bridge::DefaultConfig();
  expected.baud = 115200;
  expected.serialPort = "/dev/ttyUSB0";
  EXPECT_EQ(loaded.store->Get(), expected);
  // The text is unchanged byte for byte: loading an existing file doesn't save it, even when keys
  // are missing or unknown.
  EXPECT_EQ(readText(path), "{\"baud\": 115200, \"SerialPort\": \"/dev/ttyUSB0\", \"extra\": [1, 2]}");

  // The unknown key is gone after the next save.
  ASSERT_EQ(loaded.store->Update([](bridge::Config& config) { config.setupDone = true; }), "");
  EXPECT_EQ(readText(path).find("extra"), std::string::npos);
  EXPECT_NE(readText(path).find("\"setupDone\": true"), std::string::npos);
}

TEST_F(SettingsFile, KeysMatchWithoutRegardToCase) {
  writeText(path, "{\"NAME\": \"upper\", \"name\": \"exact\", \"MqttCamera\": false}");
  bridge::LoadedConfig loaded = bridge::LoadConfig(path.string());
  ASSERT_TRUE(loaded.store);
  // "NAME" and "name" both match this setting; the value under the exact spelling is the one kept.
  EXPECT_EQ(loaded.store->Get().name, "exact");
  EXPECT_FALSE(loaded.store->Get().mqttCamera);
}

TEST_F(SettingsFile, UnreadableFilesFail) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"text for a number", "{\"baud\": \"fast\"}", "\"baud\" must be a whole number"},
      {"fraction for a number", "{\"cameraWidth\": 640.5}", "\"cameraWidth\" must be a whole number"},
      {"number too large", "{\"baud\": 99999999999}", "\"baud\" must be a whole number"},
      {"number for a text", "{\"name\": 5}", "\"name\" must be a text"},
      {"text for a flag", "{\"setupDone\": \"yes\"}", "\"setupDone\" must be true or false"},
      {"not an object", "[1, 2]", "the settings must be a JSON object"},
      {"negative rate", "{\"baud\": -5}", "\"baud\" must be 0 or one of 115200, 250000, 230400, 57600, 9600"},
      {"rate no search tries", "{\"baud\": 38400}",
       "\"baud\" must be 0 or one of 115200, 250000, 230400, 57600, 9600"},
  };
  for (const Case& c : cases) {
    writeText(path, c.text);
    bridge::LoadedConfig loaded = bridge::LoadConfig(path.string());
    // A bad value means no store at all; the loader doesn't fall back to the defaults.
    EXPECT_FALSE(loaded.store) << c.name;
    EXPECT_EQ(loaded.error, c.error) << c.name;
  }
  writeText(path, "{\"baud\": ");
  bridge::LoadedConfig broken = bridge::LoadConfig(path.string());
  EXPECT_FALSE(broken.store);
  // Looks for just this part of the message, so the exact wording and position are left open.
  EXPECT_NE(broken.error.find("parse error"), std::string::npos) << broken.error;

  // A folder where the file should be can't be read.
  fs::create_directories(folder / "dir.json");
  EXPECT_FALSE(bridge::LoadConfig((folder / "dir.json").string()).store);
}

TEST_F(SettingsFile, OnlyRegularFilesUpToOneMiBAreRead) {
  const std::string settings = "{\"baud\": 115200}";
  const std::size_t limit = 1024 * 1024;
  // Spaces after the object are still valid JSON. 16 bytes of settings and 1,048,560 spaces make
  // exactly 1,048,576 bytes, the largest size that is read.
  writeText(path, settings + std::string(limit - settings.size(), ' '));
  bridge::LoadedConfig full = bridge::LoadConfig(path.string());
  ASSERT_TRUE(full.store) << full.error;
  EXPECT_EQ(full.store->Get().baud, 115200);

  // One space more, 1,048,577 bytes, so the size is the sole reason to refuse it.
  writeText(path, settings + std::string(limit + 1 - settings.size(), ' '));
  bridge::LoadedConfig over = bridge::LoadConfig(path.string());
  EXPECT_FALSE(over.store);
  EXPECT_EQ(over.error, "read " + path.string() + ": larger than 1 MiB");

  const fs::path fifo = folder / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain open of a FIFO for reading blocks until someone opens it for writing, and nobody does
  // here: that the call returns at all is part of the test.
  bridge::LoadedConfig fromFifo = bridge::LoadConfig(fifo.string());
  EXPECT_FALSE(fromFifo.store);
  EXPECT_EQ(fromFifo.error, "open " + fifo.string() + ": not a regular file");
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo) << "the FIFO is left as it was";
}

TEST_F(SettingsFile, MarkupCharactersAreEscapedAndReadBack) {
  bridge::LoadedConfig loaded = bridge::LoadConfig(path.string());
  ASSERT_TRUE(loaded.store);
  ASSERT_EQ(loaded.store->Update([](bridge::Config& config) { config.name = "Laser <A> & \"B\""; }), "");
  EXPECT_NE(readText(path).find("\"name\": \"Laser \\u003cA\\u003e \\u0026 \\\"B\\\"\""),
            std::string::npos);
  EXPECT_EQ(bridge::LoadConfig(path.string()).store->Get().name, "Laser <A> & \"B\"");
}

TEST_F(SettingsFile, UpdateTellsListenersInOrderOutsideTheLock) {
  bridge::LoadedConfig loaded = bridge::LoadConfig(path.string());
  ASSERT_TRUE(loaded.store);
  bridge::ConfigStore& store = *loaded.store;
  std::vector<std::string> calls;
  store.OnChange([&](const bridge::Config& before, const bridge::Config& after) {
    calls.push_back("first " + std::to_string(before.baud) + "->" + std::to_string(after.baud));
    // A listener may read the settings itself.
    calls.push_back("sees " + std::to_string(store.Get().baud));
  });
  store.OnChange([&](const bridge::Config&, const bridge::Config& after) {
    calls.push_back("second " + std::to_string(after.baud));
  });
  ASSERT_EQ(store.Update([](bridge::Config& config) { config.baud = 250000; }), "");
  // Checked with no waiting, so the listeners must have run, in the order they were added, before
  // Update returned.
  EXPECT_EQ(calls, (std::vector<std::string>{"first 0->250000", "sees 250000", "second 250000"}));
  EXPECT_EQ(bridge::LoadConfig(path.string()).store->Get().baud, 250000);
}

TEST_F(SettingsFile, FailedSaveKeepsTheChangeInMemoryOnly) {
  // A regular file stands where the settings' folder should be, so the save fails whatever rights
  // the test runs with.
  writeText(folder / "file", "");
  bridge::ConfigStore store((folder / "file" / "config.json").string(), bridge::DefaultConfig());
  bool told = false;
  store.OnChange([&](const bridge::Config&, const bridge::Config&) { told = true; });
  const std::string error = store.Update([](bridge::Config& config) { config.baud = 9600; });
  EXPECT_NE(error, "");
  EXPECT_EQ(store.Get().baud, 9600);
  // Update still applied the change in memory, but listeners hear only of changes that were saved.
  EXPECT_FALSE(told);
}

TEST_F(SettingsFile, ConcurrentUpdatesLeaveTheNewestFile) {
  bridge::LoadedConfig loaded = bridge::LoadConfig(path.string());
  ASSERT_TRUE(loaded.store);
  bridge::ConfigStore& store = *loaded.store;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 8; ++writer) {
    writers.emplace_back([&store, writer] {
      for (int round = 0; round < 20; ++round) {
        // The += reads and writes the height, so the callbacks must run one at a time, each on the
        // result of the one before. 8 writers × 20 rounds give 160; a lost update would leave
        // less.
        store.Update([&](bridge::Config& config) {
          config.cameraWidth = writer;
          config.cameraHeight += 1;
        });
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(store.Get().cameraHeight, 160);
  // The file has to match the final settings: a slower save of an older state must not overwrite a
  // newer one.
  EXPECT_EQ(readText(path), bridge::ConfigFileText(store.Get()));
  // After 160 saves the settings file is alone in the folder, with no temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
}

}  // namespace
