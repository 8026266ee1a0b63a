#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vantor::net {

// Dotted text of an IPv4 address given in network byte order.
std::string IPToStr(std::uint32_t address);

// IPv4 address (network byte order) of a dotted text; kInaddrNone when the text is not
// a dotted address.
std::uint32_t StrToIP(const std::string& text);

inline constexpr std::uint32_t kInaddrNone = 0xFFFFFFFFu;

// The dotted IPv4 address of a host: the text itself when it is one, else the first IPv4
// address the system's resolver gives for the name (which may wait for a name service:
// for the start of the program, never the event loop); empty when there is none.
std::string ResolveIPv4(const std::string& host);

// An IPv4 or an IPv6 address.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address in the first four, in network order

  bool operator==(const IpAddress&) const = default;
  // 0.0.0.0 or ::, which listen on every address of their kind.
  bool IsAny() const;
  // 127.0.0.0/8 or ::1.
  bool IsLoopback() const;
};

// The address of a text as the system reads it: four dotted decimal numbers, or one of
// the IPv6 forms; nullopt for anything else (a name, a scope, a shortened IPv4 form).
std::optional<IpAddress> ParseIpAddress(const std::string& text);

}  // namespace vantor::net
