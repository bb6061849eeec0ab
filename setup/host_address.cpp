#include "setup/host_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pagora {
namespace {

bool IsLoopback(const Ipv4Address& address) {
  return address[0] == 127;
}

Ipv4Address FromSockaddr(const sockaddr_in& in) {
  Ipv4Address out{};
  std::memcpy(out.data(), &in.sin_addr.s_addr, out.size());  // network order: first byte first
  return out;
}

std::vector<Ipv4Address> InterfaceAddresses() {
  std::vector<Ipv4Address> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in in{};
    std::memcpy(&in, entry->ifa_addr, sizeof in);
    out.push_back(FromSockaddr(in));
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

std::string DottedDecimal(const Ipv4Address& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

bool ChooseHostAddress(const std::vector<Ipv4Address>& name_addresses,
                       const std::vector<Ipv4Address>& interface_addresses, Ipv4Address& chosen) {
  for (const std::vector<Ipv4Address>* list : {&name_addresses, &interface_addresses}) {
    for (const Ipv4Address& address : *list) {
      if (!IsLoopback(address)) {
        chosen = address;
        return true;
      }
    }
  }
  if (!name_addresses.empty()) {
    chosen = name_addresses.front();
    return true;
  }
  if (!interface_addresses.empty()) {
    chosen = interface_addresses.front();
    return true;
  }
  return false;
}

HostAddressResult LookUpHostAddress() {
  HostAddressResult result;
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    result.status = HostAddressResult::Status::kNoHostName;
    result.error_number = errno;
    return result;
  }
  result.host_name = name;

  std::vector<Ipv4Address> name_addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) == 0) {
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
      sockaddr_in in{};
      std::memcpy(&in, entry->ai_addr, sizeof in);
      name_addresses.push_back(FromSockaddr(in));
    }
    ::freeaddrinfo(found);
  }
  // A name that resolves to nothing is a failure, whatever the interfaces hold.
  if (name_addresses.empty()) return result;
  Ipv4Address chosen{};
  ChooseHostAddress(name_addresses, InterfaceAddresses(), chosen);
  result.status = HostAddressResult::Status::kOk;
  result.address = DottedDecimal(chosen);
  return result;
}

}  // namespace pagora
