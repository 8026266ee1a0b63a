#pragma once
// How the process's open-file limit is shared. Every POS connection takes a descriptor,
// and so does every API connection (an event-stream listener is one of them); the
// listening sockets, the traffic logs, the data folder's lock, the state files while
// they are written, the spare descriptors of the reserve (common/descriptor_reserve.h)
// and the event loop's own need the rest (about 20 at rest). The API has its own cap (a
// quarter of the limit, at most 256); the POS channels take at most what is left once a
// fixed share is kept, so that the sum of every cap stays within the limit and no client
// can take the descriptor a sale needs.
#include "protocol/protocol_server.h"

namespace vantor::app {

// Descriptors kept for everything but the connections.
inline constexpr long kKeptDescriptors = 32;
// The API's own beside its connections: its listening socket, and the connection it
// takes to refuse when it is full.
inline constexpr long kApiOwnDescriptors = 2;
// Descriptors the reserve holds open for the moment the others run out.
inline constexpr int kSpareDescriptors = 4;

// The POS connection caps under an open-file limit: the caps asked for, lowered so that
// POS connections, the API's share (when the API runs) and the kept share fit. At least
// one connection on each channel.
protocol::ConnectionCaps PosConnectionCaps(int perChannel, int total, long openFileLimit, bool apiRuns);

// The soft open-file limit of the process now.
long CurrentOpenFileLimit();

}  // namespace vantor::app
