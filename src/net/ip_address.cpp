/*
 * Converts IPv4 addresses to and from text through the system calls, without swapping bytes.
 */
#include "net/ip_address.h"

#include <arpa/inet.h>

namespace vantor::net {

std::string IPToStr(std::uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char buf[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

std::uint32_t StrToIP(const std::string& text) {
  in_addr a{};
  // inet_pton wants all four decimal parts, so "10.1" gives kInaddrNone.
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return kInaddrNone;
  return a.s_addr;
}

}  // namespace vantor::net
