// Fuzzes the engine library's door: each input is one request to morv_call,
// sent into a session that has just opened a small design with shapes of
// every kind and selected its group, so that session commands have something
// to work on. A "renderBurn" renders that design's burn, prepared just before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/json.hpp"
#include "interface/lib.hpp"

namespace {

// Three layers (line, fill, image), a rotated rectangle, a group of two, a
// text with a serial field and a 2 × 2 picture; two merge rows.
constexpr std::string_view design_file = R"({"bedHeight":200,"bedWidth":300,"layers":[)"
    R"({"colorHex":"#E5383B","id":"L-cut","mode":"line","morvOffset":0.1,"name":"Cut","output":true,)"
    R"("passes":2,"power":100,"speed":300,"tabCount":2,"tabWidth":1,"visible":true},)"
    R"({"colorHex":"#1F77B4","crossHatch":true,"hatchAngle":30,"id":"L-fill","interval":0.5,"mode":"fill",)"
    R"("name":"Fill","output":true,"passes":1,"power":40,"speed":3000,"visible":true},)"
    R"({"colorHex":"#2CA02C","dither":"floydSteinberg","id":"L-image","interval":0.5,"mode":"image",)"
    R"("name":"Photo","output":true,"passes":1,"power":60,"speed":2000,"visible":true}],)"
    R"("maxPower":1000,"origin":{"anchor":"bottomLeft","mode":"bed"},"shapes":[)"
    R"({"content":{"vector":{"_0":[{"closed":true,"points":[[0,0],[20,0],[20,10],[0,10]]}]}},"id":"S-rect",)"
    R"("layerID":"L-cut","localSize":[20,10],"name":"Rectangle",)"
    R"("placement":{"height":10,"rotation":15,"width":20,"x":50,"y":30}},)"
    R"({"content":{"vector":{"_0":[{"closed":true,"points":[[0,0],[10,0],[5,8]]}]}},"groupID":"G-1",)"
    R"("id":"S-tri","layerID":"L-fill","localSize":[10,8],"name":"Triangle",)"
    R"("placement":{"height":8,"width":10,"x":100,"y":40}},)"
    R"({"content":{"vector":{"_0":[{"closed":false,"color":"#FF0000","points":[[0,0],[12,3],[24,0]]}]}},)"
    R"("groupID":"G-1","id":"S-line","layerID":"L-fill","localSize":[24,3],"name":"Line",)"
    R"("placement":{"height":3,"width":24,"x":115,"y":40}},)"
    R"({"content":{"text":{"_0":{"fontName":"DejaVu Sans","size":5,"string":"No {serial} {name}"},)"
    R"("outline":[{"closed":true,"points":[[0,0],[3,0],[3,5],[0,5]]}]}},"id":"S-text","layerID":"L-cut",)"
    R"("localSize":[3,5],"name":"Serial","placement":{"height":5,"width":3,"x":60,"y":80}},)"
    R"({"content":{"image":{"_0":{"data":"iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAAAAABX3VL4AAAADklEQVR4nGNg+M/Q4AAABUIBwHA2NtYAAAAASUVORK5CYII=",)"
    R"("pixelHeight":2,"pixelWidth":2,"tone":{"brightness":0,"contrast":0,"gamma":1}}}},"id":"S-photo",)"
    R"("layerID":"L-image","localSize":[4,4],"name":"Photo","placement":{"height":4,"width":4,"x":150,"y":100}}],)"
    R"("variables":{"mergeHeaders":["name"],"mergeName":"people.csv","mergeRows":[["Ada"],["Grace"]],)"
    R"("row":0,"serial":7,"serialDigits":3,"serialStep":1}})";

[[noreturn]] void fail(std::string_view what, std::string_view detail) {
  const std::string line = "door_fuzz: " + std::string(what) + ": " + std::string(detail) + "\n";
  std::fputs(line.c_str(), stderr);
  std::abort();
}

// The folder the session's design file lives in; removed at exit, after the
// engine (made on the first call, so destroyed before this) has saved.
class Workspace {
 public:
  Workspace() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morv-door-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("no temporary folder", pattern);
    folder_ = pattern;
    design_ = folder_ / "design.morv";
    json::Value open = {{"cmd", "open"}, {"path", design_.string()}};
    open_request_ = json::to_text(open, json::Form::answer);
  }
  ~Workspace() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::filesystem::path& design() const { return design_; }
  const std::string& open_request() const { return open_request_; }

  // Puts the design file back as it was before an earlier input changed it.
  void restore_design() const {
    std::ofstream file(design_, std::ios::binary | std::ios::trunc);
    file.write(design_file.data(), static_cast<std::streamsize>(design_file.size()));
    if (!file.flush()) fail("cannot write", design_.string());
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path design_;
  std::string open_request_;
};

std::string call(std::string_view request) {
  std::size_t length = 0;
  std::uint8_t* answer =
      morv_call(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &length);
  if (answer == nullptr) fail("no answer", request);
  std::string text(reinterpret_cast<const char*>(answer), length);
  morv_free(answer, length);
  return text;
}

const json::Value& member(const json::Value& request, std::string_view key) {
  static const json::Value none;
  if (!request.is_object()) return none;
  const auto found = request.find(key);
  return found == request.end() ? none : *found;
}

// An answer must be one UTF-8 JSON object holding "ok" or "error". The fault
// sentence counts as a failure too: a fault under the session lock leaves
// every later session command answering "busy", so the input that caused it
// is the one to report.
void check_answer(std::string_view request, const std::string& answer) {
  const json::Value parsed = json::Value::parse(answer, nullptr, false);
  const bool envelope = parsed.is_object() && parsed.size() == 1 &&
                        (parsed.contains("ok") || (parsed.contains("error") && parsed["error"].is_string()));
  if (!envelope) fail("answer is not an envelope", answer);
  if (answer == morv_ffi::fault_answer) fail("engine fault", request);
}

// The harness's own requests: only whether they were served.
void call_expecting_ok(std::string_view request) {
  const std::string answer = call(request);
  if (!answer.starts_with(R"({"ok":)")) fail("set-up request refused", std::string(request) + " answered " + answer);
}

// "open" with a path of its own would read, and move aside, files outside the
// temporary folder; only the session's own design path gets through.
bool opens_elsewhere(const json::Value& request, const Workspace& workspace) {
  if (member(request, "cmd") != "open") return false;
  const json::Value& path = member(request, "path");
  return path.is_string() && path != workspace.design().string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Workspace workspace;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Not every input is JSON; those go to the door all the same.
  const json::Value request = json::Value::parse(input, nullptr, false);
  if (opens_elsewhere(request, workspace)) return 0;

  // A session without a file first: its "open" waits for the saves of the
  // last input, after which the design file can be put back.
  call_expecting_ok(R"({"cmd":"open"})");
  workspace.restore_design();
  call_expecting_ok(workspace.open_request());
  call_expecting_ok(R"({"cmd":"select","id":"S-tri"})");
  if (member(request, "cmd") == "renderBurn") call_expecting_ok(R"({"cmd":"prepareBurn"})");

  check_answer(input, call(input));
  return 0;
}
