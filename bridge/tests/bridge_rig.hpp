#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/startup.hpp"
#include "bridge/tests/fake_responder.hpp"
#include "bridge/tests/link_rig.hpp"
#include "bridge/tests/temp_folder.hpp"
#include "testkit/fake_grbl.hpp"

namespace bridgerig {


// A whole bridge, started in-process on 127.0.0.1 with free ports, pointed
// at a fake GRBL on a pseudo-terminal. Its port search lists the entries of
// `dev`, a folder the test fills with links to other ports.
class BridgeRig : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    dev = folder / "dev";
    std::filesystem::create_directories(dev);
    fake = testkit::FakeGrbl::OnPty(FakeOptions());
    Start(R"({"serialPort": ")" + fake->PortName() + R"(", "httpAddr": "127.0.0.1:0", "rawAddr": "127.0.0.1:0"})");
  }

  void TearDown() override {
    service.reset();
    fake.reset();
    TempFolder::TearDown();
  }

  virtual testkit::FakeGrblOptions FakeOptions() { return linkrig::Laser(); }
  // No capture backend unless a test gives one: the machine's own cameras
  // stay out of the tests.
  virtual bridge::CaptureBackend CameraBackend() { return {}; }
  virtual bridge::ServerOptions HTTPOptions() { return {}; }

  void Start(const std::string& settings) {
    service.reset();
    std::ofstream(folder / "config.json") << settings;
    bridge::BridgeOptions options;
    options.log = [this](std::string_view line) {
      std::lock_guard lock(logMu_);
      log_.emplace_back(line);
    };
    options.link = linkrig::FastLink();
    options.ports = bridge::PortSystem{"/nonexistent", dev.string()};
    options.search = linkrig::FastSearch();
    // The DNS-SD announcement goes to a fake responder on one address.
    options.responder = responder;
    options.addresses = [] { return bridge::LanAddresses{{"eth0"}, {"192.0.2.7"}}; };
    options.camera = CameraBackend();
    options.http = HTTPOptions();
    auto started = bridge::Bridge::Start((folder / "config.json").string(), std::move(options));
    ASSERT_TRUE(started.bridge) << "the bridge didn't start";
    service = std::move(started.bridge);
    client = std::make_unique<httplib::Client>("127.0.0.1", service->HTTPPort());
    client->set_read_timeout(20, 0);
  }

  // Waits until the laser is attached and its settings are read.
  bool Ready() { return Logged([](const std::string& line) { return line.rfind("bed ", 0) == 0; }); }

  bool Logged(const std::function<bool(const std::string&)>& match) {
    return linkrig::WaitFor([&] {
      std::lock_guard lock(logMu_);
      return std::any_of(log_.begin(), log_.end(), match);
    });
  }
  bool Logged(const std::string& line) {
    return Logged([&](const std::string& logged) { return logged == line; });
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(logMu_);
    return log_;
  }

  bridge::Snapshot Snapshot() { return service->Machine().Snapshot(); }
  bool JobIs(bridge::JobState state) {
    return linkrig::WaitFor([&] {
      const auto job = Snapshot().job;
      return job && job->state == state;
    });
  }

  // A link in `dev` to `target`, as the port search then lists it.
  std::string ListedPort(const std::string& name, const std::string& target) {
    std::filesystem::create_symlink(target, dev / name);
    return (dev / name).string();
  }

  std::filesystem::path dev;
  std::unique_ptr<testkit::FakeGrbl> fake;
  std::unique_ptr<bridge::Bridge> service;
  std::unique_ptr<httplib::Client> client;
  std::shared_ptr<fakeresponder::FakeResponder> responder = std::make_shared<fakeresponder::FakeResponder>();

 private:
  std::mutex logMu_;
  std::vector<std::string> log_;
};

// An error reply's body as the bridge writes it.
inline std::string errorBody(const std::string& sentence) {
  return nlohmann::json{{"error", sentence}}.dump() + "\n";
}

// Job lines the laser received after the link's own "$$".
inline std::vector<std::string> JobLines(const testkit::FakeGrbl& fake) { return linkrig::JobLinesSeen(fake); }

}  // namespace bridgerig
