/*
 * Makes the bridge's local network name and picks the addresses it can be reached on.
 * LanAddressesNow copies the system's interface list into plain LanInterface values, and
 * LanAddressesOf filters them without asking the system, so the rules can be run on made-up lists.
 * AnnounceHost likewise only fetches the host name and leaves the rewriting to AnnounceHostFor.
 */
#include "bridge/mdns.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "bridge/text.hpp"
#include "grbl/text.hpp"

namespace bridge {

namespace {

// Compared as prefixes of the lower-case interface name. The hyphen in "br-" matters: "br-1a2b" is
// left out, while a bridge named "br0" stays.
constexpr std::string_view leftOut[] = {"docker", "br-",   "veth", "virbr", "vmnet", "vboxnet",
                                        "utun",   "awdl",  "llw",  "tailscale", "wg", "zt"};

std::string thisHostName() {
  // One byte is kept back from gethostname, so the text ends in a zero even when a long name is
  // cut without one.
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return "";
  return buffer.data();
}

// The system's list repeats an interface for each of its addresses; this gathers them under one
// entry. The reference holds only until the next call, since push_back may move the list.
LanInterface& interfaceNamed(std::vector<LanInterface>& list, const char* name, unsigned flags) {
  for (LanInterface& known : list) {
    if (known.name == name) return known;
  }
  list.push_back(LanInterface{name, flags, {}});
  return list.back();
}

}  // namespace

std::string AnnounceHostFor(std::string_view hostName) {
  hostName = hostName.substr(0, hostName.find('.'));
  std::string host;
  for (const char c : grbl::ToLower(hostName)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      host += c;
    } else if (!host.empty() && host.back() != '-') {
      host += '-';
    }
  }
  while (!host.empty() && host.back() == '-') host.pop_back();
  if (host.empty()) host = "bridge";
  return host + "-morv";
}

std::string AnnounceHost() { return AnnounceHostFor(thisHostName()); }

LanAddresses LanAddressesOf(const std::vector<LanInterface>& interfaces) {
  LanAddresses lan;
  for (const LanInterface& candidate : interfaces) {
    if ((candidate.flags & IFF_UP) == 0 || (candidate.flags & IFF_LOOPBACK) != 0 ||
        (candidate.flags & IFF_MULTICAST) == 0) {
      continue;
    }
    const std::string name = grbl::ToLower(candidate.name);
    if (std::any_of(std::begin(leftOut), std::end(leftOut),
                    [&](std::string_view prefix) { return StartsWith(name, prefix); })) {
      continue;
    }
    bool used = false;
    for (const std::string& address : candidate.ipv4) {
      if (StartsWith(address, "169.254.")) continue;
      lan.addresses.push_back(address);
      used = true;
    }
    // An interface whose addresses were all link-local, or that has none, isn't named.
    if (used) lan.interfaces.push_back(candidate.name);
  }
  std::sort(lan.addresses.begin(), lan.addresses.end());
  return lan;
}

LanAddresses LanAddressesNow() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<LanInterface> interfaces;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    LanInterface& found = interfaceNamed(interfaces, entry->ifa_name, entry->ifa_flags);
    // An entry without an address still registers its interface above.
    if (entry->ifa_addr == nullptr) continue;
    in_addr ipv4{};
    if (entry->ifa_addr->sa_family == AF_INET) {
      ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& ipv6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(&ipv6)) continue;
      std::memcpy(&ipv4, ipv6.s6_addr + 12, sizeof ipv4);
    } else {
      continue;
    }
    std::array<char, INET_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET, &ipv4, text.data(), text.size()) != nullptr) found.ipv4.emplace_back(text.data());
  }
  ::freeifaddrs(list);
  return LanAddressesOf(interfaces);
}

}  // namespace bridge
