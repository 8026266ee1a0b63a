/*
 * Builds the text around a log line: AppendHead and AppendTail add the pieces that are switched
 * on, and Block puts both around a text, with empty lines outside. The date and time come from
 * Stamp, which keeps its last result in members for reuse. TagEnabled separately decides whether a
 * tag passes.
 */
#include "logging/line_format.h"

#include <algorithm>

#include "logging/datetime_format.h"

namespace vantor::logging {
namespace {

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Bytes compare as unsigned, so those above 127 sort after ASCII whether or not char is signed.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(ToUpperAscii(x)) < static_cast<unsigned char>(ToUpperAscii(y));
  });
}

bool TagEnabled(const TLogTags& tags, std::string_view tag) {
  const CaseInsensitiveLess less;
  // Neither sorting before the other means equal. Only the line's own tag is tested: "ALL" among
  // the enabled tags lets no other tag through.
  const bool allTag = !less(tag, "ALL") && !less("ALL", tag);
  return allTag || tags.contains(tag);
}

void LineFormat::AppendHead(std::string& line) {
  if (incPrefix) line += prefix;
  if (incDateTime) {
    if (dateTimeFormat.empty()) dateTimeFormat.assign(1, 'c');
    line += Stamp(Now());
  }
  if (incSeparator) line += separator;
}

void LineFormat::AppendTail(std::string& line) const {
  if (incSuffix) line += suffix;
  line += '\n';
}

std::string LineFormat::Block(std::string_view text, int SpaceBefore, int SpaceAfter) {
  std::string block;
  block.reserve(static_cast<std::size_t>(std::max(SpaceBefore, 0) + std::max(SpaceAfter, 0)) + prefix.size() +
                stampText_.size() + separator.size() + text.size() + suffix.size() + 8);
  // A negative count is taken as 0; cast unchanged, it would become a huge length.
  block.append(static_cast<std::size_t>(std::max(SpaceBefore, 0)), '\n');
  AppendHead(block);
  block += text;
  AppendTail(block);
  block.append(static_cast<std::size_t>(std::max(SpaceAfter, 0)), '\n');
  return block;
}

const std::string& LineFormat::Stamp(TDateTime now) {
  // A format without milliseconds ("c", the usual one) gives the same text all through a
  // second, so the text is kept until the second or the format changes.
  const DecodedDateTime d = DecodeDateTime(now);
  const std::array<int, 6> second{d.year, d.month, d.day, d.hour, d.minute, d.second};
  const bool perSecond = dateTimeFormat.find_first_of("zZ") == std::string::npos;
  // stampFormat_ starts empty and AppendHead never leaves the format empty, so the first call
  // always formats.
  if (!perSecond || second != stampSecond_ || dateTimeFormat != stampFormat_) {
    stampText_ = FormatDateTime(dateTimeFormat, now);
    stampFormat_ = dateTimeFormat;
    stampSecond_ = perSecond ? second : std::array<int, 6>{};
  }
  return stampText_;
}

}  // namespace vantor::logging
