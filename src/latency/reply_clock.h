#pragma once
// The POS's reply latency: for each request a POS sends, how long after the frame it
// answers. That frame is the latest one the POS heard about the point the request names (a
// broadcast about it, or a reply about it to a connection from the same address); for a
// request that names no point, the latest frame that address heard at all. Heartbeats are
// not answered and count for nothing; a request more than kMaxReplyMs after the frame it
// would answer, or before any, answers nothing and gets no time. Pure: entries in journal
// order in, a time per request out.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "journal/entry.h"

namespace vantor::latency {

inline constexpr std::int64_t kMaxReplyMs = 60000;

struct Sample {
  std::string request;
  double ms = 0;
};

class ReplyClock {
 public:
  // Looks at one entry; for a request, its time, when it answers something.
  std::optional<Sample> Add(const journal::Entry& e);

 private:
  struct Heard {
    std::int64_t any = -1;
    std::map<int, std::int64_t> about;  // fp -> the latest frame about it
    void Note(int fp, std::int64_t t);
  };
  Heard everyone_;                      // the broadcasts
  std::map<std::string, Heard> hosts_;  // by the POS's address
};

// The address of "address:port".
std::string HostOf(const std::string& client);

}  // namespace vantor::latency
