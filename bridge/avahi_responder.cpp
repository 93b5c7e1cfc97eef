// The system's DNS-SD responder, avahi-daemon, through avahi-client.
#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <condition_variable>
#include <mutex>

#include "bridge/announcer.hpp"

namespace bridge {

namespace {

// One registration with its own client and poll thread, so that a daemon
// that restarts or hangs affects only this one.
class AvahiRegistration final : public Registration {
 public:
  ~AvahiRegistration() override {
    // The order matters: the poll thread runs groupChanged, which uses this object's mutex and
    // state, so it has to end before anything is freed. The poll goes last because the client was
    // made on it. The null checks cover a start that failed partway.
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    // Freeing the client frees its group, which sends the goodbyes.
    if (client_ != nullptr) avahi_client_free(client_);
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
  }

  // Gives an empty text on success, else the reason. Early returns free nothing but leave it to
  // the destructor. The poll thread starts only after the group is committed, so the calls before
  // that need no poll lock.
  std::string start(const ServiceRecord& record) {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) return "can't make the responder's poll";
    int error = 0;
    // Without the no-fail flag this fails at once when the daemon isn't running.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                               nullptr, nullptr, &error);
    if (client_ == nullptr) return avahi_strerror(error);
    AvahiEntryGroup* group = avahi_entry_group_new(client_, &AvahiRegistration::groupChanged, this);
    if (group == nullptr) return avahi_strerror(avahi_client_errno(client_));
    const std::string host = record.host + ".local";
    AvahiStringList* txt = nullptr;
    // Adding puts the new string at the front, so the list is built backwards to keep the record's
    // order: for a, b it adds b, then a, giving a, b.
    for (auto it = record.txt.rbegin(); it != record.txt.rend(); ++it) txt = avahi_string_list_add(txt, it->c_str());
    int failed = 0;
    for (const std::string& name : record.interfaces) {
      const int index = static_cast<int>(if_nametoindex(name.c_str()));
      // Index 0 means that the system has no interface of that name now; the others are still
      // announced.
      if (index == 0) continue;
      for (const std::string& text : record.addresses) {
        AvahiAddress address{};
        if (avahi_address_parse(text.c_str(), AVAHI_PROTO_INET, &address) == nullptr) continue;
        // Every address goes on every interface: two of each make four address entries but two
        // service entries. The flag leaves out the address-to-name record.
        failed = avahi_entry_group_add_address(group, index, AVAHI_PROTO_INET, AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &address);
        if (failed < 0) break;
      }
      // The inner break leaves only the address loop; this one carries the failure out of the
      // interface loop.
      if (failed < 0) break;
      failed = avahi_entry_group_add_service_strlst(group, index, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                                    record.instance.c_str(), record.type.c_str(), nullptr, host.c_str(),
                                                    static_cast<uint16_t>(record.port), txt);
      if (failed < 0) break;
    }
    // Freed on both paths, before any return; the group keeps its own copy of the entries.
    avahi_string_list_free(txt);
    if (failed >= 0) failed = avahi_entry_group_commit(group);
    if (failed < 0) return avahi_strerror(failed);
    if (avahi_threaded_poll_start(poll_) < 0) return "can't start the responder's poll";
    // Wait for the probing to end, so that a name taken on the network is a
    // failure the log shows.
    std::unique_lock lock(mu_);
    // Waiting releases the lock, so groupChanged can store the state and wake this thread. If the
    // group is still registering after 5 seconds, the wait ends and start reports no error.
    settled_.wait_for(lock, std::chrono::seconds(5), [this] { return state_ != AVAHI_ENTRY_GROUP_UNCOMMITED &&
                                                                      state_ != AVAHI_ENTRY_GROUP_REGISTERING; });
    if (state_ == AVAHI_ENTRY_GROUP_COLLISION) return "the name is taken on the network";
    if (state_ == AVAHI_ENTRY_GROUP_FAILURE) return groupError_;
    return "";
  }

 private:
  // Static, as the library takes a plain C callback; the object comes back through the last
  // argument. The state and its error text change under one lock, so start never sees a failure
  // without its reason.
  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    auto* registration = static_cast<AvahiRegistration*>(self);
    std::lock_guard lock(registration->mu_);
    registration->state_ = state;
    if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      registration->groupError_ = avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)));
    }
    registration->settled_.notify_all();
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  std::mutex mu_;
  std::condition_variable settled_;
  // Guarded by mu_ together with groupError_; the callback writes them and start reads them.
  AvahiEntryGroupState state_ = AVAHI_ENTRY_GROUP_UNCOMMITED;
  std::string groupError_;
};

class Avahi final : public DnsSdResponder {
 public:
  Registered Register(const ServiceRecord& record) override {
    auto registration = std::make_unique<AvahiRegistration>();
    // On failure the half-made registration is destroyed on return, and its destructor frees what
    // start had made.
    if (std::string error = registration->start(record); !error.empty()) return {nullptr, std::move(error)};
    return {std::move(registration), ""};
  }
};

}  // namespace

std::shared_ptr<DnsSdResponder> AvahiResponder() { return std::make_shared<Avahi>(); }

}  // namespace bridge
