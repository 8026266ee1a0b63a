#pragma once
// Which frames the traffic view shows: by channel, fuelling point, client and free text.
// An empty filter shows every frame.
#include <string>
#include <string_view>

namespace vantor::inspector {

struct TrafficFilter {
  int channel = 0;     // 1, 2 or 5; 0 for every channel
  int fp = kAnyFp;     // the decoded fuelling point (0 is "all points"); kAnyFp for any
  std::string client;  // part of "address:port", case-insensitive; broadcasts have none
  std::string text;    // part of the name, the fields or the client, case-insensitive

  static constexpr int kAnyFp = -1;

  bool operator==(const TrafficFilter&) const = default;
};

// What a filter looks at in one frame.
struct FilterSubject {
  int channel = 0;
  int fp = -1;  // -1 when the frame concerns no fuelling point
  std::string_view client;
  std::string_view summary;  // the decoded name and fields
};

bool Matches(const TrafficFilter& filter, const FilterSubject& subject);

// Case-insensitive (ASCII) substring test; an empty needle is found everywhere.
bool ContainsNoCase(std::string_view haystack, std::string_view needle);

}  // namespace vantor::inspector
