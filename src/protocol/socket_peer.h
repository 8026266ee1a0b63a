#pragma once
// A POS connection of one of the server's channels as a peer (wire/peer.h): what the
// handlers, the faults, the journal and the checks ask of the peer goes to the
// connection. The connection owns its peer (net::TSimpleTCPClient::SetUser), so the peer
// lives and dies with it.
#include "net/simple_tcp.h"
#include "wire/peer.h"

namespace vantor::protocol {

class SocketPeer final : public wire::Peer {
  Q_OBJECT

 public:
  SocketPeer(net::TSimpleTCPClient& connection, int channel);

  // The peer a connection of the server's channels carries.
  static SocketPeer& Of(net::TSimpleTCPClient& connection) { return *static_cast<SocketPeer*>(connection.User()); }
  // Gives the connection its peer.
  static SocketPeer& Attach(net::TSimpleTCPClient& connection, int channel);

  void Send(std::span<const std::uint8_t> bytes) override {
    connection_.Send(bytes.data(), static_cast<int>(bytes.size()));
  }
  bool Gone() const override { return connection_.Gone() || connection_.Socket() < 0; }
  void ShutdownOutput() override { connection_.ShutdownOutput(); }
  std::size_t PendingOutput() const override { return connection_.PendingOutput(); }
  void PauseReading(bool paused) override { connection_.PauseReading(paused); }
  bool ReadingPaused() const override { return connection_.ReadingPaused(); }
  // The connection reads nothing more while held, and takes a turn for what waits when
  // let go.
  void HoldInput() override { connection_.HoldInput(); }
  void ReleaseInput() override { connection_.ReleaseInput(); }
  bool InputHeld() const override { return connection_.InputHeld(); }
  std::vector<std::uint8_t>& Unread() override { return connection_.InputBuffer; }

 protected:
  void End(CloseHow how) override;

 private:
  net::TSimpleTCPClient& connection_;
};

}  // namespace vantor::protocol
