#pragma once
// A journal written by hand for the tests of what is read from it: frames given by their
// bodies (received from a client, sent to one, broadcast), faults that acted and findings,
// each at a time of the test's choosing, named as the decoder names them.
#include <cstdint>
#include <string>

#include "journal/journal.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/frame_codec.h"

namespace vantor::test {

class JournalWriter {
 public:
  explicit JournalWriter(std::size_t capacity = 10000) : journal_(capacity) {}

  journal::Journal& journal() { return journal_; }
  // The time of the next entries, ms since the epoch.
  void At(std::int64_t ms) { now_ = ms; }
  void After(std::int64_t ms) { now_ += ms; }

  std::uint64_t Rx(const TData& body, const std::string& client = "127.0.0.1:40000", int channel = 2) {
    return Frame(body, journal::Dir::Rx, client, channel);
  }
  std::uint64_t Tx(const TData& body, const std::string& client = "127.0.0.1:40000", int channel = 2) {
    return Frame(body, journal::Dir::Tx, client, channel);
  }
  std::uint64_t Broadcast(const TData& body) { return Frame(body, journal::Dir::Tx, "", 2); }
  std::uint64_t Fault(const std::string& kind, int channel = 1) { return Note(journal::Dir::Fault, kind, channel); }
  std::uint64_t Finding(const std::string& code) { return Note(journal::Dir::Check, code, 0); }

  // Bodies of the frames a session is made of.
  static TData Status(int fp, int state, int apc = 2) {
    return {static_cast<std::uint8_t>(apc),   0x95, 0x00, wire::ToBcd(fp), 0x11,
            static_cast<std::uint8_t>(state), 0x00, 0x00};
  }
  static TData Sale(int fp, int trans) {
    return {0x02,
            0x96,
            0x00,
            wire::ToBcd(fp),
            0x00,
            wire::ToBcd(trans / 100),
            wire::ToBcd(trans % 100),
            0x00,
            0x00,
            0x00,
            0x00,
            0x20,
            0x00,
            0x00,
            0x20,
            0x20};
  }
  static TData Authorize(int fp, int subcode = 0) {
    TData b{0x01, 0x24, static_cast<std::uint8_t>(subcode), wire::ToBcd(fp), 0x01};
    if (subcode == 1) b.insert(b.end(), {0x01, 0x00, 0x20, 0x00});
    return b;
  }
  static TData AuthorizeReply(int fp) { return {0x01, 0xA4, 0x00, wire::ToBcd(fp)}; }
  static TData Reject(int code) { return {0x01, 0x80, 0x00, static_cast<std::uint8_t>(code), 0x00, 0x02, 0x00}; }
  static TData ClearTrans(int fp, int trans) {
    return {0x01, 0x31, 0x00, wire::ToBcd(fp), 0x01, wire::ToBcd(trans / 100), wire::ToBcd(trans % 100)};
  }
  static TData StatusRequest(int fp) { return {0x01, 0x15, 0x00, wire::ToBcd(fp)}; }
  static TData Heartbeat() { return {}; }

 private:
  std::uint64_t Frame(const TData& body, journal::Dir dir, const std::string& client, int channel) {
    const TData frame = wire::EncodeFrame(body);
    const wire::DecodedFrame d = wire::DecodeFrame(frame);
    journal::Entry e;
    e.timeMs = now_;
    e.dir = dir;
    e.channel = static_cast<std::uint8_t>(channel);
    e.client = client;
    e.fp = static_cast<std::int16_t>(d.fp);
    e.data.assign({reinterpret_cast<const char*>(frame.data()), frame.size()});
    return journal_.Append(std::move(e), d.name);
  }
  std::uint64_t Note(journal::Dir dir, const std::string& name, int channel) {
    journal::Entry e;
    e.timeMs = now_;
    e.dir = dir;
    e.channel = static_cast<std::uint8_t>(channel);
    e.data.assign("[]");
    return journal_.Append(std::move(e), name);
  }

  journal::Journal journal_;
  std::int64_t now_ = 1700000000000;
};

// Every entry of a journal, in order.
inline std::vector<const journal::Entry*> EntriesOf(const journal::Journal& j) {
  std::vector<const journal::Entry*> out;
  for (std::size_t i = 0; i < j.size(); ++i) out.push_back(&j.at(i));
  return out;
}

}  // namespace vantor::test
