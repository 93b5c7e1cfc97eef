#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstddef>

#include <nlohmann/json.hpp>

#include "testkit/fake_bridge.hpp"

namespace app_testing {

// The fake bridge doesn't move its head: this follows every jog it is sent,
// as a laser would, so parking arrives.
class HeadFollower {
 public:
  explicit HeadFollower(testkit::FakeBridge& bridge) : bridge_(bridge) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { follow(); });
    timer_.start(2);
  }

 private:
  void follow() {
    const auto commands = bridge_.Requests("/api/command");
    for (; seen_ < commands.size(); ++seen_) {
      const QString line = QString::fromStdString(nlohmann::json::parse(commands[seen_].body)["line"].get<std::string>());
      if (!line.startsWith("$J=")) continue;
      const qsizetype x = line.indexOf('X'), y = line.indexOf('Y'), f = line.indexOf('F');
      bridge_.SetPosition(line.mid(x + 1, y - x - 1).toDouble(), line.mid(y + 1, f - y - 1).toDouble());
    }
  }
  testkit::FakeBridge& bridge_;
  QTimer timer_;
  std::size_t seen_ = 0;
};

}  // namespace app_testing
