#pragma once

// The real morv-bridge over the fake camera and a fake GRBL on a
// pseudo-terminal that follows the head's jogs (the bridge rig), on a port
// of its own, for runs of the camera screens against a whole bridge.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/base/json.hpp"
#include "fixtures.hpp"
#include "testing.hpp"

namespace app_testing {

class RigBridge {
 public:
  // `environment` adds the rig's own variables (MORV_RIG_LINE_MS, …).
  explicit RigBridge(const std::filesystem::path& folder, const std::string& name = "Bench",
                     const std::map<QString, QString>& environment = {})
      : log_(folder / "grbl.log"), port_(freePort()) {
    std::filesystem::create_directories(folder);
    put(log_, "");
    const Json config{{"httpAddr", "127.0.0.1:" + std::to_string(port_)}, {"rawAddr", ""}, {"name", name},
                      {"setupDone", true}};
    put(folder / "config.json", config.dump());
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert("MORV_RIG_GRBL_LOG", QString::fromStdString(log_.string()));
    for (const auto& [key, value] : environment) variables.insert(key, value);
    process_.setProcessEnvironment(variables);
    process_.setWorkingDirectory(QString::fromStdString(folder.string()));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(MORV_BRIDGE_RIG, {"-config", QString::fromStdString((folder / "config.json").string())});
    started_ = process_.waitForStarted(5000);
  }
  ~RigBridge() {
    process_.terminate();
    if (!process_.waitForFinished(8000)) process_.kill();
    process_.waitForFinished(2000);
  }
  RigBridge(const RigBridge&) = delete;
  RigBridge& operator=(const RigBridge&) = delete;

  bool started() const { return started_; }
  int port() const { return port_; }
  qint64 pid() const { return process_.processId(); }
  QString address() const { return QString("127.0.0.1:%1").arg(port_); }
  // Every line the laser received so far, in order.
  std::vector<std::string> laserLines() const {
    std::vector<std::string> lines;
    std::istringstream text(slurp(log_));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path log_;
  int port_;
  QProcess process_;
  bool started_ = false;
};

}  // namespace app_testing
