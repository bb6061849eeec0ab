// The host's IPv4 address as the setup tool writes it into pagorad.ini: the host name is
// looked up and the first address that other hosts can reach is taken. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pagora {

using Ipv4Address = std::array<std::uint8_t, 4>;

struct HostAddressResult {
  enum class Status { kOk, kNoHostName, kNoAddress };
  Status status = Status::kNoAddress;
  std::string host_name;
  std::string address;   // dotted decimal, when kOk
  int error_number = 0;  // errno of gethostname, when kNoHostName
};

// "192.0.2.7"
std::string DottedDecimal(const Ipv4Address& address);

// The address to write, from the addresses the host name resolves to (in the resolver's
// order) and those of the host's interfaces: the first of the name's addresses outside
// 127.0.0.0/8, else the first such interface address, else the name's first address.
// Many systems map their own name to 127.0.1.1, where no other host could connect.
// False when both lists are empty.
bool ChooseHostAddress(const std::vector<Ipv4Address>& name_addresses,
                       const std::vector<Ipv4Address>& interface_addresses, Ipv4Address& chosen);

// Looks up this host's name and address.
HostAddressResult LookUpHostAddress();

}  // namespace pagora
