#pragma once
// What the connections of some servers hold for their peers, together: the beginning of
// a frame whose end has not come (a connection's input buffer) and the output its peer
// has not taken (its output queue), counted as allocated. Each connection has its own
// bound (a frame's length, kMaxOutputQueue); this one bounds them all, so that a
// thousand connections each holding the most it may cannot take the memory of the
// machine. Past the bound, the connection that holds the most is closed until the total
// is within the bound again, and its server is told through OnShed: at the end of the
// read turn that passed it (so a thousand connections read in one turn of the loop
// cannot pass it by more than one turn's share), or, when a send passed it, once that
// event has been handled.
//
// Memory that connections gave back in large amounts is returned to the system within a
// second (see ReturnFreeMemory), so a burst does not leave the process large.
#include <QObject>
#include <QTimer>
#include <cstddef>
#include <functional>
#include <vector>

namespace vantor::net {

class TSimpleTCPClient;
class TSimpleTCPServer;

inline constexpr std::size_t kDefaultBufferBudget = 32u << 20;

class BufferBudget : public QObject {
  Q_OBJECT

 public:
  explicit BufferBudget(std::size_t bound = kDefaultBufferBudget);
  ~BufferBudget() override;

  std::size_t bound() const { return bound_; }
  void SetBound(std::size_t bound) { bound_ = bound; }
  // Bytes held now by every connection counted.
  std::size_t held() const { return held_; }

  // A connection closed for holding the most: its server, the connection (still valid
  // while this runs) and the bytes it held.
  std::function<void(TSimpleTCPServer* server, TSimpleTCPClient* client, std::size_t bytes)> OnShed;

 private:
  friend class TSimpleTCPClient;
  friend class TSimpleTCPServer;

  void Register(TSimpleTCPServer* server);
  void Unregister(TSimpleTCPServer* server);
  // A connection holds `delta` bytes more (or fewer); past the bound a shed follows: at
  // once when `now` (a read's turn is over, nobody is using a connection), else once the
  // event in hand has been handled (inside a send, say).
  void Change(std::ptrdiff_t delta, bool now);
  // A connection that left its server gave back `bytes`.
  void Freed(std::size_t bytes);
  void Shed();

  std::size_t bound_;
  std::size_t held_ = 0;
  std::size_t freedSinceTrim_ = 0;
  bool shedPending_ = false;
  std::vector<TSimpleTCPServer*> servers_;
  QTimer trim_;
};

}  // namespace vantor::net
