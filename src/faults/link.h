#pragma once
// Where the faults act: a link (one connection between a POS and the controller) and the
// frames in transit on it, either way. The kinds act through these alone; what runs them
// (today the channel faults of the emulator's own server, channel_faults.h) decides what
// a link is and which way its frames go.
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>

#include "common/types.h"
#include "faults/fault.h"
#include "matching/match.h"
#include "wire/decoder/frame_decoder.h"

namespace vantor::faults {

class FaultRegistry;

// Which way a frame travels: to the POS (replies, statuses and broadcasts) or to the
// controller (requests).
enum class Toward { Pos, Controller };

class Link {
 public:
  virtual ~Link() = default;

  // Its channel, and how the texts name it: "APC1 127.0.0.1:40000".
  virtual int channel() const = 0;
  virtual QString Who() const = 0;
  // The POS's end, "address:port", as a match names it.
  virtual std::string Client() const = 0;

  // The faults' bookkeeping: their lives, draws and counts.
  virtual FaultRegistry& registry() const = 0;
  // One draw of the fault's chance (FaultRegistry::Draw).
  bool Draw(const Fault& fault);
  // Tells what the fault did to the link, and to which frame when one is given.
  virtual void Report(const Fault& fault, const QString& what, std::span<const std::uint8_t> frame = {}) = 0;

  // What the faults keep for the link while it lives: whether a frame waits on it to go
  // after the next one, and a number of the fault's own counted from 0, forgotten when
  // the fault or the link ends.
  virtual bool Holding() const = 0;
  virtual long long& Tally(const Fault& fault) = 0;
  virtual void ForgetTally(const Fault& fault) = 0;

  // What a fault may do to it.
  virtual void PauseReading(bool pause) = 0;  // nothing more is read while paused
  virtual void Close() = 0;                   // as the faults close a link (a close fault says how)
  virtual void Reset() = 0;                   // at once, with a reset: what is queued is lost
  virtual void CloseOrderly() = 0;            // what is queued goes, then the end of the stream
  virtual void CloseOnceSent() = 0;           // Close, once what was handed over has gone
};

// Bytes handed to a link to send, and how many of them may go: a fault that meters the
// link may cut them short.
struct Budget {
  std::size_t size = 0;
  std::size_t allowed = 0;
  const Fault* cutBy = nullptr;  // the fault that cut them short
};

// One frame in transit on a link, as the faults look at it: decoded once, and only when
// a match or a text asks.
class Transit {
 public:
  using Decimals = std::function<wire::DecimalPlaces()>;

  // `broadcast`: a frame for every connection of a channel, seen on this one.
  Transit(Link& link, Toward toward, bool broadcast, std::span<const std::uint8_t> frame, const Decimals& decimals,
          std::mt19937& random);

  // A frame sent to a POS while its request is handled is that request's reply: a match
  // is then held against the request.
  void AimAtRequest(std::span<const std::uint8_t> request);

  Link& link() { return link_; }
  Toward toward() const { return toward_; }
  bool broadcast() const { return broadcast_; }
  std::span<const std::uint8_t> frame() const { return frame_; }

  // "request", "reply" (a frame for one connection) or "broadcast", and where.
  QString What() const;
  QString Who() const { return link_.Who(); }
  // The frame a match is held against, decoded, and by its name and where it comes from:
  // "AuthorizeRequest from APC1 127.0.0.1:40000".
  const wire::DecodedFrame& Subject();
  QString Named();
  // Whether the fault, when it has a match, is aimed at this frame.
  bool Aimed(const Fault& fault);

  bool Draw(const Fault& fault) { return link_.Draw(fault); }
  // Counts the frame for the fault: true for every `every`-th (FaultRegistry::OneIn).
  bool OneIn(const Fault& fault, int every);
  std::mt19937& random() { return random_; }
  void Report(const Fault& fault, const QString& what) { link_.Report(fault, what, frame_); }

  // Whether the frame is a request the server takes apart: laid out as a frame by the
  // codec's one rule, and long enough to hold an APC, a code and a subcode. Only such a
  // frame is answered in its stead: a malformed one is malformed for the faults too.
  bool WellFormed() const;
  // The rejection reply to a well-formed request: its APC, code and subcode back.
  TData Rejection() const;

 private:
  Link& link_;
  Toward toward_;
  bool broadcast_;
  std::span<const std::uint8_t> frame_;
  std::span<const std::uint8_t> subjectFrame_;
  const Decimals& decimals_;
  std::mt19937& random_;
  matching::Subject subject_;
  std::string client_;
  std::optional<wire::DecodedFrame> decoded_;
};

// What the faults make of a frame on its way to the POS: the bytes that leave (a corrupt
// fault changes them), how long they are held first, in what pieces and gaps, how many
// times they go, or whether they wait to go after the next frame on the link.
class FramePlan {
 public:
  using Nanos = std::chrono::nanoseconds;

  explicit FramePlan(const TData& frame) : frame_(frame) {}

  const TData& bytes() const { return changed_ ? *changed_ : frame_; }
  // The bytes to change: a copy of the frame, made on the first change.
  TData& Change();
  // The longest delay asked for counts.
  void Delay(Nanos delay) { delay_ = std::max(delay_, delay); }
  // The smallest piece and the longest gap asked for count.
  void Pieces(int bytes, Nanos gap);
  void Twice() { copies_ = 2; }
  void Hold() { hold_ = true; }

  Nanos delay() const { return delay_; }
  int pieceBytes() const { return pieceBytes_; }
  Nanos gap() const { return gap_; }
  int copies() const { return copies_; }
  bool held() const { return hold_; }
  // The bytes as they leave, taken.
  TData Take();

 private:
  const TData& frame_;
  std::optional<TData> changed_;
  Nanos delay_{0};
  int pieceBytes_ = 0;
  Nanos gap_{0};
  int copies_ = 1;
  bool hold_ = false;
};

}  // namespace vantor::faults
