/*
 * Has the engine read G-code text and copies its JSON answer into a PendingJob, with a default for
 * each missing member.
 */
#include "app/laser/job_file.hpp"

#include <stdexcept>

#include "app/engine.hpp"

PendingJob PendingJob::fromText(const Engine& engine, const std::string& name, const std::string& text) {
  const Json answer = engine.call("job", Json{{"name", name}, {"text", text}});
  // The lookups below need an object; value() throws on other kinds of JSON.
  if (!answer.is_object()) throw std::runtime_error("The engine's job answer is not an object.");
  PendingJob job;
  job.name = answer.value("name", name);
  // Without an array the job has no lines; entries that aren't strings are skipped.
  if (const auto lines = answer.find("lines"); lines != answer.end() && lines->is_array()) {
    for (const auto& line : *lines) {
      if (line.is_string()) job.lines.push_back(line.get<std::string>());
    }
  }
  job.bounds = answer.value("bounds", Json());
  job.outline = answer.value("outline", Json::array());
  job.usesConstantPower = answer.value("usesConstantPower", false);
  job.startsAtLaserPosition = answer.value("startsAtLaserPosition", false);
  return job;
}
