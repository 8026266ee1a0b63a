#pragma once
// A hook into the channel service through which frames can be held back, cut up,
// altered or withheld on their way (fault injection). The server consults it only while
// one is set, so a server without one pays a single pointer test per frame.
#include <cstdint>
#include <span>

#include "common/types.h"

namespace vantor::wire {

class Peer;

class FrameInterceptor {
 public:
  virtual ~FrameInterceptor() = default;
  // A request frame came in on a channel (already logged and kept). Returns whether it
  // is to be handled; when it is, RequestEnd follows once its handling is over, so that
  // the frames sent meanwhile to that client are known as its replies.
  virtual bool Request(int channel, Peer& peer, std::span<const std::uint8_t> frame) = 0;
  virtual void RequestEnd(int channel, Peer& peer) = 0;
  // A frame for one peer (a reply, or a status sent to that POS alone). The interceptor
  // sends it (or not) and writes the "TX:" line.
  virtual void Send(int channel, Peer& peer, const TData& frame) = 0;
  // A reply that answers `request` but is sent after that request's handling ended (one
  // relayed from another controller): matched as the request it answers, as a reply sent
  // during its handling is. By default, sent as any frame for one peer.
  virtual void SendReply(int channel, Peer& peer, const TData& frame, std::span<const std::uint8_t> request) {
    (void)request;
    Send(channel, peer, frame);
  }
  // A frame for every peer of a channel (a broadcast or the heartbeat). The interceptor
  // sends it (or not) and writes the "TX-B:" line.
  virtual void Broadcast(int channel, const TData& frame) = 0;
  // A new peer on a channel: whether it is kept.
  virtual bool Accept(int channel, Peer& peer) = 0;
};

}  // namespace vantor::wire
