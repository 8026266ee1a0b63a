#pragma once
// A POS client for tests: a plain socket to a server that runs on the same thread. All
// waits pump the Qt event loop, so the server under test keeps working meanwhile.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "support/event_loop.h"

namespace vantor::test {

class PosClient {
 public:
  PosClient() = default;
  explicit PosClient(std::uint16_t port, const char* host = "127.0.0.1") { Connect(port, host); }
  ~PosClient();
  PosClient(const PosClient&) = delete;
  PosClient& operator=(const PosClient&) = delete;

  // Connects to host:port (blocking); throws on failure.
  void Connect(std::uint16_t port, const char* host = "127.0.0.1");
  bool connected() const { return fd_ >= 0; }
  // Sends raw bytes (all of them).
  void SendRaw(const TData& bytes);
  // Encodes a body and sends its frame.
  void SendBody(const TData& body);
  // Closes normally, or with a reset (linger 0).
  void Close();
  void Abort();
  // Stops reading from the socket (the server's sends back up).
  int fd() const { return fd_; }

  // Reads whatever has arrived, without waiting. Returns false when the server closed.
  bool Poll();
  // Waits until at least n complete frames have arrived (or the timeout passes).
  bool WaitFrames(std::size_t n, int timeoutMs = kWaitMs);
  // Waits for the next frame and returns its decoded body; throws on timeout.
  TData NextBody(int timeoutMs = kWaitMs);
  // The next frame as received (raw bytes); throws on timeout.
  TData NextFrame(int timeoutMs = kWaitMs);
  // Frames received and not yet taken.
  std::size_t pending() const { return frames_.size(); }
  // True when nothing arrives within the given time.
  bool Silent(int ms = 200);
  // Waits until the server closes the connection.
  bool WaitClosed(int timeoutMs = kWaitMs);
  bool closedByPeer() const { return peerClosed_; }
  // Every byte received so far (frames included).
  const TData& received() const { return all_; }
  // Every byte sent so far.
  const TData& sent() const { return sent_; }
  std::size_t receivedBytes() const { return receivedBytes_; }

 private:
  void SplitFrames();

  int fd_ = -1;
  bool peerClosed_ = false;
  TData buf_;
  TData all_;
  TData sent_;
  std::size_t receivedBytes_ = 0;
  bool keepAll_ = true;
  std::deque<TData> frames_;
};

// Decodes a frame's body from its nibble characters (no checks).
TData DecodeBody(const TData& frame);

// Bytes from a list of ints.
TData Bytes(std::initializer_list<int> values);

// The body of a logon request on APC `apc` with its option text ("UNSO_FPSTA_1").
TData LogonBody(int apc, std::string_view text);

// Upper-case hex with blanks ("01 95 00"), for readable assertions.
std::string Hex(const TData& bytes);

}  // namespace vantor::test
