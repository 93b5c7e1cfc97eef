// A stand-in for the engine library with scripted answers, for tests of the
// application that must not depend on the real engine. It exports the
// engine's two calls, plus two for the tests that load it:
// morv_fake_script(json) sets the script, morv_fake_requests() gives every
// request so far, one a line.
//
// The script is a JSON object from command name to the answer's envelope
// ({"ok": …} or {"error": …}); {"raw": text} answers the text's bytes as they
// are, {"bytes": [numbers]} those bytes; a list gives one answer per call, the last one repeated. An
// envelope that also holds "hold": true answers only once morv_fake_release() was called (once per
// held answer), so a test sees what the application does while a call is under way. It is read
// from the file named by MORV_FAKE_SCRIPT at the first call when no test set
// one. Unscripted, "open" answers an empty 400 × 300 mm design, "where" the
// path this library was loaded from, and the rest "unknown command NAME".
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

using Json = nlohmann::json;

std::mutex lock;
Json script = Json::object();
bool scripted = false;
std::map<std::string, std::size_t> calls;
std::string requests;
std::condition_variable released;
int releases = 0;  // morv_fake_release calls not yet taken by a held answer

constexpr const char* emptyView =
    R"({"ok":{"bed":{"height":300.0,"maxPower":1000.0,"width":400.0},"burnBounds":null,"canRedo":false,)"
    R"("canUndo":false,"currentLayer":"","layers":[],"origin":{"anchor":"bottomLeft","mode":"bed"},)"
    R"("selection":[],"shapes":[]}})";

std::string libraryPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&libraryPath), &info) == 0 || !info.dli_fname) return "";
  return info.dli_fname;
}

void readScriptFile() {
  scripted = true;
  const char* file = std::getenv("MORV_FAKE_SCRIPT");
  if (!file) return;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  script = Json::parse(text.str(), nullptr, false);
  if (!script.is_object()) script = Json::object();
}

std::string scriptedAnswer(const std::string& request, bool& hold) {
  if (!scripted) readScriptFile();
  requests += request;
  requests += '\n';
  const Json parsed = Json::parse(request, nullptr, false);
  const std::string name = parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string()
                               ? parsed["cmd"].get<std::string>()
                               : "";
  const std::size_t turn = calls[name]++;
  if (script.contains(name)) {
    Json answer = script[name];
    if (answer.is_array()) answer = answer.empty() ? Json() : answer[std::min(turn, answer.size() - 1)];
    if (answer.is_object() && answer.contains("hold")) {
      hold = answer["hold"] == true;
      answer.erase("hold");
    }
    if (answer.is_object() && answer.contains("raw") && answer["raw"].is_string()) return answer["raw"];
    if (answer.is_object() && answer.contains("bytes") && answer["bytes"].is_array()) {
      std::string bytes;
      for (const auto& byte : answer["bytes"]) bytes += static_cast<char>(byte.get<int>());
      return bytes;
    }
    return answer.dump();
  }
  if (name == "open") return emptyView;
  if (name == "where") return Json{{"ok", libraryPath()}}.dump();
  return Json{{"error", "unknown command " + name}}.dump();
}

std::string answerTo(const std::string& request) {
  std::unique_lock guard(lock);
  bool hold = false;
  std::string answer = scriptedAnswer(request, hold);
  if (hold) {
    released.wait(guard, [] { return releases > 0; });
    --releases;
  }
  return answer;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::uint8_t* morv_call(const std::uint8_t* request, std::size_t length,
                                                               std::size_t* answerLength) noexcept {
  const std::string answer = answerTo(std::string(reinterpret_cast<const char*>(request), length));
  *answerLength = answer.size();
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(answer.size() ? answer.size() : 1));
  std::memcpy(bytes, answer.data(), answer.size());
  return bytes;
}

__attribute__((visibility("default"))) void morv_free(std::uint8_t* answer, std::size_t) noexcept { std::free(answer); }

__attribute__((visibility("default"))) void morv_fake_script(const char* text) {
  std::lock_guard guard(lock);
  script = Json::parse(text, nullptr, false);
  if (!script.is_object()) script = Json::object();
  scripted = true;
  calls.clear();
  requests.clear();
  releases = 0;
}

// Lets one held answer go.
__attribute__((visibility("default"))) void morv_fake_release() {
  {
    std::lock_guard guard(lock);
    ++releases;
  }
  released.notify_all();
}

// Valid until the next call into this library.
__attribute__((visibility("default"))) const char* morv_fake_requests() {
  std::lock_guard guard(lock);
  static std::string copy;
  copy = requests;
  return copy.c_str();
}
}
