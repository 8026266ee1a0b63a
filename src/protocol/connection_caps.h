#pragma once
// How many POS connections the channels take: on each channel, and on the three together.
// Past either, a new connection is accepted and closed at once, with a log line (as Redis
// does past its "max number of clients reached"). The defaults are far above what a site
// has; the program lowers them further when its open-file limit leaves no room.
namespace vantor::protocol {

inline constexpr int kDefaultChannelConnections = 1024;
inline constexpr int kDefaultTotalConnections = 2048;

struct ConnectionCaps {
  int perChannel = kDefaultChannelConnections;
  int total = kDefaultTotalConnections;
};

}  // namespace vantor::protocol
