#include "protocol/socket_peer.h"

#include <memory>

namespace vantor::protocol {

SocketPeer::SocketPeer(net::TSimpleTCPClient& connection, int channel)
    : Peer(channel, connection.GetHost(), connection.PeerPort()), connection_(connection) {}

SocketPeer& SocketPeer::Attach(net::TSimpleTCPClient& connection, int channel) {
  auto peer = std::make_unique<SocketPeer>(connection, channel);
  SocketPeer& out = *peer;
  connection.SetUser(std::move(peer));
  return out;
}

void SocketPeer::End(CloseHow how) {
  if (how == CloseHow::Reset) connection_.ResetOnClose();
  if (net::TSimpleTCPServer* server = connection_.Server())
    server->CloseConnection(&connection_);
  else
    connection_.Disconnect();
}

}  // namespace vantor::protocol
