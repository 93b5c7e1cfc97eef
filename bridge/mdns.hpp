#pragma once

#include <string>
#include <string_view>
#include <vector>

// The bridge's names on the local network. The DNS-SD announcement itself
// comes with its responder; these also serve the set-up report and the HTTP
// server's host check.
namespace bridge {

// The multicast DNS host name (without ".local") made from a computer's host
// name: up to its first ".", lower case, letters and digits kept, every other
// run one "-", no "-" at either end ("bridge" when nothing is left), then
// "-morv". "Studio-Mac.local" gives "studio-mac-morv".
std::string AnnounceHostFor(std::string_view hostName);
// The same for this computer.
std::string AnnounceHost();

struct LanInterface {
  std::string name;
  unsigned flags = 0;  // IFF_UP, IFF_LOOPBACK, IFF_MULTICAST, …
  std::vector<std::string> ipv4;  // dotted addresses, IPv4-mapped IPv6 ones included
};

struct LanAddresses {
  std::vector<std::string> interfaces;  // in the system's order
  std::vector<std::string> addresses;   // sorted as texts
};

// The interfaces and IPv4 addresses the bridge is reached on: up, not the
// loopback, multicast-capable, not a container, VM or VPN interface;
// link-local 169.254 addresses left out.
LanAddresses LanAddressesOf(const std::vector<LanInterface>& interfaces);
// The same for this computer; empty lists when they can't be read.
LanAddresses LanAddressesNow();

}  // namespace bridge
