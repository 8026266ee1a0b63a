#pragma once
// The far end of one framed link, as the request handlers, the faults, the journal and
// the checks know it: a POS connection of a channel (protocol/socket_peer.h), a
// connection relayed to or from an upstream controller, or a test's own. A handler
// answers through it, a fault holds its frames back, cuts or closes it, the journal and
// the checks name it; none of them sees the transport beneath.
//
// A peer is a QObject so that whoever keeps something for it (a fault's queue, a wait)
// can watch it go: it lives exactly as long as its link does. Sending costs one virtual
// call a frame.
#include <QObject>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantor::wire {

// A number that names one peer for as long as the program runs (never given twice).
using PeerId = std::uint64_t;

class Peer : public QObject {
  Q_OBJECT

 public:
  // The channel (1, 2 or 5) the link belongs to, and its far end.
  Peer(int channel, std::string host, std::uint16_t port);
  ~Peer() override;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  PeerId id() const { return id_; }
  int channel() const { return channel_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  // The far end as the journal and the checks name it: "a.b.c.d:port".
  const std::string& address() const { return address_; }

  // Sends bytes as they are (a frame, or a piece of one); a peer that is gone takes none.
  // A send that fails ends the link and throws the transport's error.
  virtual void Send(std::span<const std::uint8_t> bytes) = 0;

  enum class CloseHow : std::uint8_t {
    Hard,   // at once: what is still queued is lost
    Reset,  // at once, and the far end sees a reset rather than an end
  };
  // Ends the link; the object lives until the current event is over.
  void Close(CloseHow how = CloseHow::Hard) { End(how); }
  // Whether the link has ended (closed by either end, or after an error).
  virtual bool Gone() const { return closed_; }
  // Ends the sending side once what is queued has left: the far end reads the end of the
  // stream, and the link still reads what it sends until it closes.
  virtual void ShutdownOutput() {}
  // Bytes handed to Send that have not left yet.
  virtual std::size_t PendingOutput() const { return 0; }
  // Stops reading from the link, or reads again: while paused, what the far end sends
  // waits at the transport.
  virtual void PauseReading(bool paused) { paused_ = paused; }
  virtual bool ReadingPaused() const { return paused_; }

  // Holds the input: until every hold taken is given back, the receive path takes no
  // more frames from the peer (they wait unread, and at the transport), then takes them
  // on. For a request that must be answered before the next one of its peer is handled,
  // while the other peers are served.
  virtual void HoldInput() { ++inputHolds_; }
  virtual void ReleaseInput() {
    if (inputHolds_ > 0) --inputHolds_;
  }
  virtual bool InputHeld() const { return inputHolds_ > 0; }

  // For the receive path: the bytes received and not yet taken as frames (the beginning
  // of a frame whose end has not arrived, and frames a turn had no room for).
  virtual std::vector<std::uint8_t>& Unread() { return unread_; }

 protected:
  // Close, as the transport does it.
  virtual void End(CloseHow how);

 private:
  PeerId id_;
  int channel_;
  std::string host_;
  std::uint16_t port_;
  std::string address_;
  bool closed_ = false;
  bool paused_ = false;
  int inputHolds_ = 0;
  std::vector<std::uint8_t> unread_;
};

}  // namespace vantor::wire
