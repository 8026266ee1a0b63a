#pragma once
// The client's end of a TCP connection to a server of this process on 127.0.0.1, for the
// fuzz targets that speak to the real sockets: a plain non-blocking socket, so that the
// client never waits on the server (which runs on the same thread) and the server only
// moves when the target turns the event loop. What the server does not take yet waits
// here; what arrives is kept until the target takes it.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::fuzz {

class LoopbackClient {
 public:
  LoopbackClient() = default;
  ~LoopbackClient() { Close(true); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // Connects to 127.0.0.1:port (the handshake completes in the kernel, so it does not
  // wait for the server's event loop). 0, or the errno of the failure.
  int Connect(std::uint16_t port);
  bool open() const { return fd_ >= 0; }
  // Queues bytes and sends what the socket takes now.
  void Send(std::string_view bytes);
  // Sends what is queued and reads what has arrived; true when a byte moved either way.
  bool Pump();
  // Ends the connection: with a reset (linger 0) or an orderly close. What was queued
  // and what arrived are dropped.
  void Close(bool reset);
  // The server ended the connection (or reset it); what arrived before stays in `in`.
  bool peerClosed() const { return peerClosed_; }
  // Bytes received and not yet taken.
  std::string& in() { return in_; }
  // Bytes queued and not yet taken by the socket.
  std::size_t queued() const { return out_.size(); }

 private:
  int fd_ = -1;
  bool peerClosed_ = false;
  std::string out_;
  std::string in_;
};

}  // namespace vantor::fuzz
