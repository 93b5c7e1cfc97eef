/*
 * Exercises the camera calibration routes over real HTTP, checking the reply, the stored file and
 * what a later GET returns. Each test gets its own temporary folder and calls start(), which
 * builds a store over a settings path and a server routing to it; calling it again on the same
 * path acts as a restart of the bridge. Requests are written out as raw text, and files are read
 * or planted directly beside the settings file. Throughout, the tests hold memory and file to the
 * same rule: a refused or failed request leaves the line-up as it was.
 */
#include "bridge/calibration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "bridge/tests/test_server.hpp"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using testing::Exchange;
using testing::Parsed;
using testing::TestServer;

constexpr const char* route = "/api/camera/calibration";

// A line-up as the application sends it: indented, with keys the bridge
// doesn't read.
const std::string lineUp =
    "{\n"
    "  \"homography\": [1.5, 0, -3e-2, 0, 1, 0, 0, 0, 1],\n"
    "  \"width\": 1280,\n"
    "  \"height\": 720,\n"
    "  \"name\": \"C920 \\\"bed\\\" cam\",\n"
    "  \"radial\": { \"k1\": -0.25, \"k2\": 0.0 }\n"
    "}\n";
// Only the whitespace between tokens goes. Key order, the escapes and number spellings such as
// -3e-2 and 0.0 stay, which parsing and writing the document anew wouldn't guarantee.
const std::string lineUpStored =
    "{\"homography\":[1.5,0,-3e-2,0,1,0,0,0,1],\"width\":1280,\"height\":720,"
    "\"name\":\"C920 \\\"bed\\\" cam\",\"radial\":{\"k1\":-0.25,\"k2\":0.0}}\n";

// A file that can't be opened reads as an empty string, so a comparison with expected content
// fails rather than throws.
std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The "error" sentence of a JSON failure reply.
std::string errorOf(const Parsed& reply) {
  // With exceptions off, bad JSON gives a discarded value that is no object. The fallback text
  // then puts the raw body into the failure message.
  const auto json = nlohmann::json::parse(reply.body, nullptr, false);
  return json.is_object() && json.contains("error") ? json["error"].get<std::string>() : "(no error: " + reply.body + ")";
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The fixture shares its name with the function that adds the routes, so start() has to call that
// one as bridge::CalibrationRoutes.
class CalibrationRoutes : public ::testing::Test {
 protected:
  CalibrationRoutes() {
    std::string pattern = (fs::temp_directory_path() / "morv-calibration-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer and not a constant string.
    folder_ = ::mkdtemp(pattern.data());
  }
  ~CalibrationRoutes() override { fs::remove_all(folder_); }

  // The fixture doesn't create the "bridge" folder. A test that plants a file makes it first;
  // otherwise the first PUT has to.
  fs::path settings() const { return folder_ / "bridge" / "config.json"; }
  fs::path file() const { return folder_ / "bridge" / "camera-calibration.json"; }

  // A store over `settingsFile` and a server with its routes.
  void start(const fs::path& settingsFile) {
    // The old server goes before the store its routes were given by reference. For the same reason
    // store_ is declared before server_, so it is destroyed after it.
    server_.reset();
    store_ = std::make_unique<CalibrationStore>(settingsFile);
    Router router;
    bridge::CalibrationRoutes(router, *store_);
    server_ = std::make_unique<TestServer>(std::move(router));
  }

  Parsed send(const std::string& method, const std::string& body = {}) {
    std::string text = method + " " + route + " HTTP/1.1\r\nHost: " + server_->Host() + "\r\n";
    // The length tells the server where the body ends; GET and DELETE send none here.
    if (method == "PUT") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return Exchange(server_->Port(), text + "\r\n" + body);
  }

  fs::path folder_;
  std::unique_ptr<CalibrationStore> store_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(CalibrationRoutes, PutStoresTheCompactedDocumentThatGetReturns) {
  start(settings());
  const auto none = send("GET");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "{\"error\":\"the camera hasn't been lined up on this bridge\"}\n");

  const auto put = send("PUT", lineUp);
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(put.body, lineUpStored);
  EXPECT_EQ(put.Header("Content-Type"), "application/json");
  EXPECT_EQ(put.Header("Cache-Control"), "no-store");

  const auto get = send("GET");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, lineUpStored);
  EXPECT_EQ(get.Header("Cache-Control"), "no-store");

  EXPECT_EQ(readFile(file()), lineUpStored);
  // `struct` is needed because stat is also the name of the function called below.
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: the owner writes, everyone
  // reads.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Any other entry would be a leftover of the write, such as a temporary file.
  for (const auto& entry : fs::directory_iterator(file().parent_path())) {
    EXPECT_TRUE(entry.path() == file()) << "left behind: " << entry.path();
  }
}

TEST_F(CalibrationRoutes, StoredLineUpIsFoundAgainAtStart) {
  fs::create_directories(file().parent_path());
  writeFile(file(), lineUp);
  start(settings());
  EXPECT_EQ(send("GET").body, lineUp) << "a loaded file is returned as the file holds it";

  // Three numbers instead of nine: valid JSON that fails the line-up check. Starting again makes a
  // new store, which has to read the file afresh, and the PUT afterwards shows that a bad file
  // doesn't block a new line-up.
  writeFile(file(), "{\"homography\": [1, 2, 3], \"width\": 1, \"height\": 1}");
  start(settings());
  EXPECT_EQ(send("GET").status, 404) << "a file that fails the check is ignored";
  EXPECT_EQ(send("PUT", lineUp).status, 200);
  EXPECT_EQ(readFile(file()), lineUpStored);
}

TEST_F(CalibrationRoutes, ALineUpFileThatIsNoRegularFileIsIgnored) {
  fs::create_directories(file().parent_path());
  // Opening a FIFO for reading would wait for a writer, holding start-up.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // Returning at all is part of the test, since a blocking open would hang here.
  start(settings());
  EXPECT_EQ(send("GET").status, 404);
}

struct RefusalCase {
  const char* name;
  std::string document;
  int status;
  std::string error;  // the start of the "error" text
};

// A good line-up is stored first, so after each refusal both GET and the file can be compared with
// it. Values of the right type but out of range, such as width 0, get the general sentence, while
// wrong types, such as 1280.5, get one that names the key.
TEST_F(CalibrationRoutes, RefusesWhatIsNotALineUp) {
  const std::string needs =
      "that isn't a camera line-up: it needs a homography of 9 numbers, a width and a height";
  // Only the start of the reply is compared, so a row ending in "parse error" accepts whatever
  // detail follows it.
  const std::string decoder = "that isn't a camera line-up: ";
  // The last row is blank text one byte over the limit. It isn't JSON either, so its 413 instead
  // of 400 shows that size is judged before content.
  const RefusalCase cases[] = {
      {"8 numbers", R"({"homography":[1,0,0,0,1,0,0,0],"width":1280,"height":720})", 400, needs},
      {"10 numbers", R"({"homography":[1,0,0,0,1,0,0,0,1,1],"width":1280,"height":720})", 400, needs},
      {"no homography", R"({"width":1280,"height":720})", 400, needs},
      {"width 0", R"({"homography":[1,0,0,0,1,0,0,0,1],"width":0,"height":720})", 400, needs},
      {"negative height", R"({"homography":[1,0,0,0,1,0,0,0,1],"width":1280,"height":-1})", 400, needs},
      {"fractional width", R"({"homography":[1,0,0,0,1,0,0,0,1],"width":1280.5,"height":720})", 400,
       decoder + "\"width\" must be a whole number"},
      {"width as text", R"({"homography":[1,0,0,0,1,0,0,0,1],"width":"1280","height":720})", 400,
       decoder + "\"width\" must be a whole number"},
      {"homography of texts", R"({"homography":["1",0,0,0,1,0,0,0,1],"width":1,"height":1})", 400,
       decoder + "\"homography\" must be a list of numbers"},
      {"not JSON", "homography", 400, decoder + "parse error"},
      {"text after the document", R"({"homography":[1,0,0,0,1,0,0,0,1],"width":1,"height":1} x)", 400,
       decoder + "parse error"},
      {"a list", "[1,2,3]", 400, decoder + "it must be a JSON object"},
      {"byte order mark", "\xEF\xBB\xBF{\"homography\":[1,0,0,0,1,0,0,0,1],\"width\":1,\"height\":1}", 400,
       decoder + "it starts with a byte order mark"},
      {"one byte too many", std::string(calibrationBodyLimit + 1, ' '), 413, "that line-up is too large"},
  };
  start(settings());
  ASSERT_EQ(send("PUT", lineUp).status, 200);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto reply = send("PUT", row.document);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(errorOf(reply).substr(0, row.error.size()), row.error);
    EXPECT_EQ(reply.body.back(), '\n');
    EXPECT_EQ(send("GET").body, lineUpStored) << "a refused document changes nothing";
    EXPECT_EQ(readFile(file()), lineUpStored);
  }
}

TEST_F(CalibrationRoutes, AcceptsKeysInAnyCaseAndTheFullSize) {
  start(settings());
  const std::string anyCase = R"({"Homography":[1,0,0,0,1,0,0,0,1],"WIDTH":640,"height":480})";
  // The reply keeps the keys as they were sent, "WIDTH" included; case is ignored only when
  // looking them up.
  EXPECT_EQ(send("PUT", anyCase).body, anyCase + "\n");
  // An exact key wins over one that differs in case.
  const std::string both =
      R"({"homography":[1,0,0,0,1,0,0,0,1],"Homography":[1],"width":640,"height":480})";
  // Taking "Homography" with its single number would have been refused with 400, so a 200 proves
  // the exact key was used.
  EXPECT_EQ(send("PUT", both).status, 200);

  std::string padded = R"({"homography":[1,0,0,0,1,0,0,0,1],"width":640,"height":480})";
  const std::string compact = padded + "\n";
  // Spaces go in right after the opening brace, as many as are missing, so the body is exactly at
  // the limit. With the refusal of one byte more in the test above, this pins the boundary.
  padded.insert(1, calibrationBodyLimit - padded.size(), ' ');
  ASSERT_EQ(padded.size(), calibrationBodyLimit);
  const auto full = send("PUT", padded);
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body, compact);
}

TEST_F(CalibrationRoutes, DeleteForgetsTheLineUp) {
  start(settings());
  // Deleting is repeatable: with nothing stored it gives the same 204 as a real removal.
  EXPECT_EQ(send("DELETE").status, 204) << "nothing stored is no failure";
  ASSERT_EQ(send("PUT", lineUp).status, 200);
  const auto gone = send("DELETE");
  EXPECT_EQ(gone.status, 204);
  EXPECT_EQ(gone.body, "");
  EXPECT_EQ(send("GET").status, 404);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CalibrationRoutes, FileFailuresLeaveTheLineUpAsItWas) {
  // The settings folder is a file: nothing can be written under it.
  fs::create_directories(folder_ / "bridge");
  writeFile(folder_ / "bridge" / "blocked", "");
  // The settings path runs through a regular file, so its folder can't be created and the
  // temporary file can't be opened.
  start(folder_ / "bridge" / "blocked" / "config.json");
  const auto put = send("PUT", lineUp);
  EXPECT_EQ(put.status, 400);
  // rfind with position 0 tests for a prefix. The rest of the temporary name and the system's
  // reason are left open.
  EXPECT_EQ(put.body.rfind("{\"error\":\"open " + (folder_ / "bridge" / "blocked").string() + "/.tmp-", 0), 0u)
      << put.body;
  // The failed write didn't leave the line-up in memory either, so GET has nothing to return.
  EXPECT_EQ(send("GET").status, 404);

  // A folder where the file should be can't be removed.
  start(settings());
  ASSERT_EQ(send("PUT", lineUp).status, 200);
  fs::remove(file());
  // The inner folder matters: an empty directory could be removed like a file, a filled one can't.
  fs::create_directories(file() / "inside");
  const auto forget = send("DELETE");
  EXPECT_EQ(forget.status, 500);
  EXPECT_EQ(forget.body.rfind("{\"error\":\"the bridge couldn't forget the line-up: remove " + file().string() + ": ", 0),
            0u)
      << forget.body;
  // The file is removed before memory is cleared, or memory is restored; either way a failed
  // DELETE still leaves the line-up available.
  EXPECT_EQ(send("GET").body, lineUpStored);
}

TEST_F(CalibrationRoutes, WithoutSettingsFileTheLineUpStaysInMemory) {
  // An empty settings path means there is no place to store a file. PUT, GET and DELETE must still
  // work, and the empty folder at the end shows that nothing was written there.
  start(fs::path());
  EXPECT_EQ(send("PUT", lineUp).body, lineUpStored);
  EXPECT_EQ(send("GET").body, lineUpStored);
  EXPECT_EQ(send("DELETE").status, 204);
  EXPECT_TRUE(fs::is_empty(folder_));
}

}  // namespace
}  // namespace bridge
