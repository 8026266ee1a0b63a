/*
 * Decides whether a frame passes the traffic filter: the criteria that are set must all hold, and
 * one left at its default is skipped.
 */
#include "inspector/traffic_filter.h"

#include <algorithm>

namespace vantor::inspector {
namespace {

// Compares without the locale; bytes outside A to Z, such as those of UTF-8 letters, stay as they
// are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                              [](char a, char b) { return Lower(a) == Lower(b); });
  return it != haystack.end();
}

bool Matches(const TrafficFilter& filter, const FilterSubject& subject) {
  if (filter.channel != 0 && subject.channel != filter.channel) return false;
  if (filter.fp != TrafficFilter::kAnyFp && subject.fp != filter.fp) return false;
  if (!filter.client.empty() && !ContainsNoCase(subject.client, filter.client)) return false;
  // The text may be found in either the summary or the client; one hit is enough.
  if (!filter.text.empty() && !ContainsNoCase(subject.summary, filter.text) &&
      !ContainsNoCase(subject.client, filter.text))
    return false;
  return true;
}

}  // namespace vantor::inspector
