/*
 * Keeps a list of bridges heard on the network and turns one of them into an address on request.
 * Each browse() pass sends a PTR question and opens a collecting window; receive() hands the
 * records to answer(), which notes the bridges seen, and the end of the window rebuilds the sorted
 * list. resolve() works beside this on the same socket: an SRV answer gives host name and port,
 * then an A answer gives the address. start() must come first, as without a socket nothing is sent
 * and resolve() reports silence.
 */
#include "app/laser/bridge/discovery.hpp"

#include <QNetworkDatagram>
#include <QVariant>
#include <QUdpSocket>
#include <algorithm>

namespace {

constexpr const char* suffix = "._morv._tcp.local";
constexpr const char* silent = "That bridge didn't answer.";
constexpr const char* noAddress = "Couldn't find that bridge's address.";

// DNS names are equal whatever the case of their ASCII letters. The casts are needed because
// std::tolower is undefined for negative char values, which UTF-8 bytes can be.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

FoundBridge found(const std::string& full) {
  std::string tail = suffix;
  // "Shop laser._morv._tcp.local" gives the name "Shop laser". The name must be longer than the
  // suffix, so the bare suffix is kept whole instead of becoming an empty name.
  if (full.size() > tail.size() && sameName(full.substr(full.size() - tail.size()), tail))
    return {full.substr(0, full.size() - tail.size()), full};
  return {full, full};
}

}  // namespace

BridgeBrowser::BridgeBrowser(QObject* parent) : QObject(parent), clock([] { return std::chrono::steady_clock::now(); }) {
  connect(&browseTimer_, &QTimer::timeout, this, &BridgeBrowser::browse);
}

BridgeBrowser::~BridgeBrowser() { stop(); }

void BridgeBrowser::start() {
  if (socket_) return;
  auto* socket = new QUdpSocket(this);
  // Shares 5353 with the system's own responder.
  if (!socket->bind(QHostAddress::AnyIPv4, listenPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
    delete socket;  // no multicast here: the list stays as it is, silently
    return;
  }
  // A unicast address such as loopback has no group to join. A TTL of 1 keeps the questions from
  // being routed beyond the local network.
  if (queryAddress.isMulticast()) {
    socket->joinMulticastGroup(queryAddress);
    socket->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(1));
  }
  socket_ = socket;
  connect(socket_, &QUdpSocket::readyRead, this, &BridgeBrowser::receive);
  ++generation_;
  browse();
  browseTimer_.start(browseEvery);
}

void BridgeBrowser::stop() {
  browseTimer_.stop();
  // Window timers already running see a changed generation and return before touching collecting_,
  // which is why it can be set to 0 here.
  ++generation_;
  collecting_ = 0;
  if (socket_) {
    socket_->close();
    socket_->deleteLater();
    socket_ = nullptr;
  }
}

void BridgeBrowser::ask(const std::string& name, mdns::RecordType type) {
  if (!socket_) return;
  mdns::Message query;
  query.questions.push_back({name, static_cast<std::uint16_t>(type)});
  std::vector<std::uint8_t> bytes = mdns::encode(query);
  socket_->writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()), queryAddress,
                         queryPort);
}

void BridgeBrowser::browse() {
  auto passStart = clock();
  std::uint64_t generation = generation_;
  // A count and not a flag: if collectFor is set longer than browseEvery, windows overlap, and the
  // first to close must not shut the others.
  ++collecting_;
  ask(service, mdns::RecordType::ptr);
  QTimer::singleShot(collectFor, this, [this, passStart, generation] {
    if (generation != generation_ || !socket_) return;
    collecting_ = std::max(0, collecting_ - 1);
    // Age is measured from the start of the pass, so a bridge heard during it has a negative age
    // and stays. By default, one last heard at 0.1 s is kept by the pass begun at 12 s and dropped
    // by the one begun at 16 s (15.9 s > 15 s).
    for (auto it = lastSeen_.begin(); it != lastSeen_.end();)
      it = passStart - it->second > forgetAfter ? lastSeen_.erase(it) : std::next(it);
    std::vector<FoundBridge> list;
    // at() finds every name: answer() fills known_ and lastSeen_ together, and known_ is never
    // erased from.
    for (const auto& [domainName, seen] : lastSeen_) list.push_back(known_.at(domainName));
    std::sort(list.begin(), list.end(), [](const FoundBridge& a, const FoundBridge& b) { return a.name < b.name; });
    if (list != bridges_) {
      bridges_ = std::move(list);
      emit changed();
    }
  });
}

void BridgeBrowser::receive() {
  // socket_ is tested on each round because answer() can run a caller's `done`, which may call
  // stop().
  while (socket_ && socket_->hasPendingDatagrams()) {
    QNetworkDatagram datagram = socket_->receiveDatagram();
    QByteArray data = datagram.data();
    std::optional<mdns::Message> message = mdns::decode(std::vector<std::uint8_t>(data.begin(), data.end()));
    if (!message || !message->response) continue;
    // Answers first, so an SRV's A record in the same reply is found.
    for (const mdns::Record& record : message->answers)
      if (record.type != static_cast<std::uint16_t>(mdns::RecordType::a)) answer(record);
    for (const mdns::Record& record : message->answers)
      if (record.type == static_cast<std::uint16_t>(mdns::RecordType::a)) answer(record);
  }
}

void BridgeBrowser::answer(const mdns::Record& record) {
  if (record.type == static_cast<std::uint16_t>(mdns::RecordType::ptr) && sameName(record.name, service)) {
    if (collecting_ == 0) return;
    known_[record.target] = found(record.target);
    lastSeen_[record.target] = clock();
    return;
  }
  // The ids are copied first and each is looked up again, because finishResolve() erases entries
  // and `done` may start or finish other resolves during the loop.
  std::vector<std::size_t> ids;
  for (auto& [id, pending] : resolving_) ids.push_back(id);
  for (std::size_t id : ids) {
    auto it = resolving_.find(id);
    if (it == resolving_.end()) continue;
    Resolving& pending = it->second;
    // The first matching SRV answer wins; once the target is set, later ones are ignored.
    if (record.type == static_cast<std::uint16_t>(mdns::RecordType::srv) && !pending.target &&
        sameName(record.name, pending.domainName)) {
      pending.target = record.target;
      pending.port = record.port;
      ask(record.target, mdns::RecordType::a);
    } else if (record.type == static_cast<std::uint16_t>(mdns::RecordType::a) && pending.target &&
               sameName(record.name, *pending.target)) {
      const auto& a = record.address;
      std::string host = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                         std::to_string(a[3]);
      finishResolve(id, BridgeAddress{host, pending.port}, std::nullopt);
    }
  }
}

void BridgeBrowser::resolve(const FoundBridge& bridge,
                            std::function<void(std::optional<BridgeAddress>, std::optional<BridgeError>)> done) {
  if (!socket_) {
    // Even this failure is answered from the event loop, so `done` doesn't run inside resolve().
    QTimer::singleShot(0, this, [done] { done(std::nullopt, BridgeError(silent)); });
    return;
  }
  std::size_t id = nextResolve_++;
  Resolving& pending = resolving_[id];
  pending.domainName = bridge.domainName;
  pending.done = std::move(done);
  pending.timer = new QTimer(this);
  pending.timer->setSingleShot(true);
  connect(pending.timer, &QTimer::timeout, this, [this, id] {
    auto it = resolving_.find(id);
    if (it == resolving_.end()) return;
    // An SRV answer without its address is a different trouble from silence.
    finishResolve(id, std::nullopt, BridgeError(it->second.target ? noAddress : silent));
  });
  // One timer covers both steps: an SRV answer after 5 s leaves 1 s of the default 6 for the
  // address.
  pending.timer->start(resolveWithin);
  ask(bridge.domainName, mdns::RecordType::srv);
}

void BridgeBrowser::finishResolve(std::size_t id, std::optional<BridgeAddress> address,
                                  std::optional<BridgeError> error) {
  auto it = resolving_.find(id);
  if (it == resolving_.end()) return;
  // The entry is taken out before `done` runs, so the callback can start a new resolve and can't
  // be called twice. The timer may be the sender of the signal being handled, hence deleteLater().
  Resolving pending = std::move(it->second);
  resolving_.erase(it);
  pending.timer->deleteLater();
  pending.done(std::move(address), std::move(error));
}
