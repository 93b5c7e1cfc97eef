/*
 * Stands in for a DNS-SD responder and keeps an ordered log of what was announced and withdrawn.
 * Register hands out a handle whose destruction is the withdrawal, and both write to the same log
 * under one mutex. A test can hold withdrawals back to see how its subject copes with a slow one.
 */
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/announcer.hpp"

namespace fakeresponder {

// Records registrations and withdrawals as events ("register NAME",
// "withdraw NAME"); can fail registrations or hang withdrawals.
class FakeResponder final : public bridge::DnsSdResponder,
                            public std::enable_shared_from_this<FakeResponder> {
 public:
  Registered Register(const bridge::ServiceRecord& record) override {
    std::lock_guard lock(mu_);
    // Checked before anything is recorded, so a failed registration leaves no record and no event.
    if (!failure_.empty()) return {nullptr, failure_};
    records_.push_back(record);
    events_.push_back("register " + record.instance);
    changed_.notify_all();
    // shared_from_this needs the responder to be owned by a shared_ptr; otherwise it throws.
    return {std::make_unique<Handle>(shared_from_this(), record.instance), ""};
  }

  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<bridge::ServiceRecord> Records() {
    std::lock_guard lock(mu_);
    return records_;
  }
  void HangWithdrawals(bool hang) {
    std::lock_guard lock(mu_);
    hang_ = hang;
    changed_.notify_all();
  }

  // Every registration fails with `failure` ("": none do).
  void Fail(std::string failure) {
    std::lock_guard lock(mu_);
    failure_ = std::move(failure);
  }

 private:
  class Handle final : public bridge::Registration {
   public:
    Handle(std::shared_ptr<FakeResponder> owner, std::string name) : owner_(std::move(owner)), name_(std::move(name)) {}
    ~Handle() override {
      std::unique_lock lock(owner_->mu_);
      // Waiting releases the mutex, so Events and Register still work during a hang. The event is
      // added afterwards, so it marks a finished withdrawal.
      owner_->changed_.wait(lock, [this] { return !owner_->hang_; });
      owner_->events_.push_back("withdraw " + name_);
    }

   private:
    std::shared_ptr<FakeResponder> owner_;
    std::string name_;
  };

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<bridge::ServiceRecord> records_;
  bool hang_ = false;
  std::string failure_;
};

}  // namespace fakeresponder
