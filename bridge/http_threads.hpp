#pragma once

// The request threads and their queues: stops first, the other urgent
// requests, those that may share an answer, the rest; and the watch of the
// clients that wait for a thread.
#include <sys/epoll.h>

#include <functional>
#include <map>
#include <set>

#include "bridge/http_connection.hpp"

namespace bridge::inline serving {

// The request threads, fed by the loop threads. A thread takes stop requests
// first, then the other urgent ones, then the rest; kept threads take only
// urgent ones, and one more kept thread only stops. A request waits for a
// thread for its `waitLimit` at most, then is handed to `late`.
class RequestThreads {
 public:
  // `serve` runs what a thread took: one request, or those sharing an answer.
  using Serve = std::function<void(std::vector<Shared>, Urgency reach)>;
  using Late = std::function<void(Shared)>;

  RequestThreads(Serve serve, Late late, std::size_t most, std::size_t kept, std::chrono::milliseconds shortestWait)
      : serve_(std::move(serve)),
        late_(std::move(late)),
        most_(std::max<std::size_t>(most, 1)),
        shortestWait_(std::max(shortestWait, std::chrono::milliseconds(1))),
        watch_(::epoll_create1(EPOLL_CLOEXEC)) {
    threads_.emplace_back([this] { work(Kind::Stops); });
    for (std::size_t i = 0; i < std::max<std::size_t>(kept, 1); ++i) {
      threads_.emplace_back([this] { work(Kind::Kept); });
    }
    threads_.emplace_back([this] { keepDeadlines(); });
  }
  ~RequestThreads() {
    Join();
    if (watch_ >= 0) ::close(watch_);
  }
  // Readable when a watched client has shut its side down.
  int WatchFd() const { return watch_; }
  RequestThreads(const RequestThreads&) = delete;
  RequestThreads& operator=(const RequestThreads&) = delete;

  // False once closing: the caller keeps the connection.
  bool Push(Shared connection, Urgency urgency) {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return false;
      auto& queue = queues_[static_cast<std::size_t>(urgency)];
      Connection& c = *connection;
      c.queueAt = queue.insert(queue.end(), std::move(connection));
      c.inQueue = true;
      c.deadlineAt = deadlines_.emplace(c.queuedAt + c.waitLimit, &c);
      // One that would be dropped unrun once its client has gone: watched
      // for that while it waits, without its bytes being taken.
      // (Status requests are answered too soon and too cheaply to be worth it.)
      if (urgency == Urgency::Other && !HasBody(c.framing)) watch(c);
      // A thread more while those waiting outnumber the idle ones: an idle
      // thread may not have woken yet for the one before.
      const auto& others = queues_[static_cast<std::size_t>(Urgency::Other)];
      if (urgency == Urgency::Other && others.size() > idleOthers_ && others_ < most_) {
        // Threads that ended idle have left their work: their ends are met.
        for (auto& ended : ended_) ended.join();
        ended_.clear();
        ++others_;
        threads_.emplace_back([this] { work(Kind::Any); });
      }
    }
    // One waiting thread of each kind that may take it: waking them all
    // for every request would have them queue up on the lock instead.
    for (const Kind kind : {Kind::Stops, Kind::Kept, Kind::Any}) {
      if (urgency <= reach(kind)) ready_[static_cast<std::size_t>(kind)].notify_one();
    }
    return true;
  }

  // Whether no request waits that a thread reaching `upTo` would take.
  bool NoneWaiting(Urgency upTo) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i <= static_cast<std::size_t>(upTo); ++i) {
      if (!queues_[i].empty()) return false;
    }
    return true;
  }

  // Ends the threads' waits; answers the connections that none took.
  std::vector<Shared> Close() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    std::vector<Shared> left;
    for (auto& queue : queues_) {
      for (auto& connection : queue) {
        unqueue(*connection);
        left.push_back(connection);
      }
      queue.clear();
    }
    for (auto& ready : ready_) ready.notify_all();
    deadlineDue_.notify_all();
    return left;
  }

  // The connections whose requests are running, for their sockets to be
  // shut down so that they end.
  std::vector<Shared> Running() {
    std::lock_guard lock(mutex_);
    return {running_.begin(), running_.end()};
  }

  // The request that has waited longest for a thread without beginning,
  // never an urgent one; none when none waits.
  Shared WithdrawOldest() {
    std::lock_guard lock(mutex_);
    auto& queue = queues_[static_cast<std::size_t>(Urgency::Other)];
    if (queue.empty()) return nullptr;
    return withdraw(*queue.front());
  }

  // The waiting requests whose clients have shut their side down, taken out.
  std::vector<Shared> Gone() {
    std::array<epoll_event, 256> events{};
    std::vector<Shared> gone;
    std::lock_guard lock(mutex_);
    for (;;) {
      const int count = ::epoll_wait(watch_, events.data(), static_cast<int>(events.size()), 0);
      if (count <= 0) return gone;
      for (int i = 0; i < count; ++i) {
        const auto found = watched_.find(events[static_cast<std::size_t>(i)].data.u64);
        if (found == watched_.end()) continue;
        Connection& c = *found->second;
        c.gone = true;
        gone.push_back(withdraw(c));
      }
    }
  }

  void Join() {
    Close();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
      for (auto& ended : ended_) threads.push_back(std::move(ended));
      ended_.clear();
    }
    for (auto& thread : threads) thread.join();
  }

 private:
  // The kinds of thread: the one that only stops, the kept ones, the rest.
  enum class Kind { Stops, Kept, Any };
 public:
  static Urgency reach(Kind kind) {
    return kind == Kind::Stops ? Urgency::Stop : kind == Kind::Kept ? Urgency::Shared : Urgency::Other;
  }
 private:
  // Requests answered from one run at most: the rest go to other threads.
  static constexpr std::size_t batch = 256;
  // How long a thread grown for a flood waits idle before it ends.
  static constexpr std::chrono::seconds idleEnd{5};

  void watch(Connection& c) {
    if (watch_ < 0) return;
    c.watchId = ++lastWatch_;
    epoll_event event{.events = EPOLLRDHUP, .data = {.u64 = c.watchId}};
    if (::epoll_ctl(watch_, EPOLL_CTL_ADD, c.fd, &event) != 0) {
      c.watchId = 0;
      return;
    }
    watched_.emplace(c.watchId, &c);
  }

  // Out of the queue, its deadlines and the watch; under the lock.
  void unqueue(Connection& c) {
    c.inQueue = false;
    deadlines_.erase(c.deadlineAt);
    if (c.watchId == 0) return;
    ::epoll_ctl(watch_, EPOLL_CTL_DEL, c.fd, nullptr);
    watched_.erase(c.watchId);
    c.watchId = 0;
  }

  Shared withdraw(Connection& c) {
    Shared connection = std::move(*c.queueAt);
    queues_[static_cast<std::size_t>(c.urgency)].erase(c.queueAt);
    unqueue(c);
    return connection;
  }

  // The next connection for a thread of `kind`, with those waiting that
  // may share its answer.
  std::vector<Shared> take(Kind kind) {
    for (std::size_t i = 0; i <= static_cast<std::size_t>(reach(kind)); ++i) {
      auto& queue = queues_[i];
      if (queue.empty()) continue;
      std::vector<Shared> taken{std::move(queue.front())};
      queue.pop_front();
      unqueue(*taken.front());
      const Connection& first = *taken.front();
      if (!first.shared) return taken;
      // Only from the front, so a take stays short while others wait for the lock.
      while (!queue.empty() && taken.size() < batch && queue.front()->shared &&
             queue.front()->method == first.method && queue.front()->target == first.target) {
        taken.push_back(std::move(queue.front()));
        queue.pop_front();
        unqueue(*taken.back());
      }
      return taken;
    }
    return {};
  }

  void work(Kind kind) {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::vector<Shared> taken;
      std::size_t& idle = kind == Kind::Any ? idleOthers_ : kind == Kind::Kept ? idleKept_ : idleStops_;
      ++idle;
      const auto ready = [&] { return closing_ || !(taken = take(kind)).empty(); };
      auto& wake = ready_[static_cast<std::size_t>(kind)];
      // A thread grown for a flood ends once it has been idle a while;
      // the kept ones stay.
      const bool woken = kind == Kind::Any ? wake.wait_for(lock, idleEnd, ready) : (wake.wait(lock, ready), true);
      --idle;
      if (!woken) {
        --others_;
        const auto self = std::find_if(threads_.begin(), threads_.end(),
                                       [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
        if (self != threads_.end()) {
          ended_.push_back(std::move(*self));
          threads_.erase(self);
        }
        return;
      }
      if (taken.empty()) return;
      for (const Shared& connection : taken) running_.insert(connection);
      lock.unlock();
      serve_(taken, reach(kind));
      lock.lock();
      for (const Shared& connection : taken) running_.erase(running_.find(connection));
    }
  }

  // Hands the requests that waited too long to `late`. No push needs to wake
  // it: its wait never ends later than the shortest wait from now, and every
  // deadline lies at least that far from its push.
  void keepDeadlines() {
    std::unique_lock lock(mutex_);
    while (!closing_) {
      const auto now = Clock::now();
      std::vector<Shared> late;
      while (!deadlines_.empty() && deadlines_.begin()->first <= now) late.push_back(withdraw(*deadlines_.begin()->second));
      if (!late.empty()) {
        lock.unlock();
        for (Shared& connection : late) late_(std::move(connection));
        lock.lock();
        continue;
      }
      const auto until = deadlines_.empty() ? now + shortestWait_ : std::min(deadlines_.begin()->first, now + shortestWait_);
      deadlineDue_.wait_until(lock, until);
    }
  }

  const Serve serve_;
  const Late late_;
  const std::size_t most_;
  const std::chrono::milliseconds shortestWait_;
  std::mutex mutex_;
  // Per kind of thread: the stop thread, the kept ones, the others.
  std::array<std::condition_variable, 3> ready_;
  std::array<std::list<Shared>, 4> queues_;
  // When each waiting request's wait for a thread ends, the soonest first.
  std::multimap<Clock::time_point, Connection*> deadlines_;
  std::condition_variable deadlineDue_;
  // The epoll set of the waiting clients watched for their shutdown, and
  // which connection each entry stands for.
  const int watch_;
  std::unordered_map<std::uint64_t, Connection*> watched_;
  std::uint64_t lastWatch_ = 0;
  // Connections a thread is serving, once for each thread.
  std::multiset<Shared> running_;
  std::vector<std::thread> threads_;
  std::vector<std::thread> ended_;  // ended idle, to be joined
  std::size_t others_ = 0;
  std::size_t idleOthers_ = 0;
  std::size_t idleKept_ = 0;
  std::size_t idleStops_ = 0;
  bool closing_ = false;
};

}  // namespace bridge::serving
