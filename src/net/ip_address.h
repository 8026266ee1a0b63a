#pragma once
#include <cstdint>
#include <string>

namespace vantor::net {

// Dotted text of an IPv4 address given in network byte order.
std::string IPToStr(std::uint32_t address);

// IPv4 address (network byte order) of a dotted text; kInaddrNone when the text is not
// a dotted address.
std::uint32_t StrToIP(const std::string& text);

inline constexpr std::uint32_t kInaddrNone = 0xFFFFFFFFu;

}  // namespace vantor::net
