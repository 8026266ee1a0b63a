#pragma once
// How a log writer lays out its lines: what stands in front of a line's text (a prefix,
// the date and time, a separator) and behind it (a suffix), each piece as its setting
// says, and the tags by which lines are let through.
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "common/datetime.h"

namespace vantor::logging {

// Orders texts without regard to ASCII case, so "rx" and "RX" are the same tag.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// The enabled tags of a writer.
using TLogTags = std::set<std::string, CaseInsensitiveLess>;

// Whether a line with this tag is let through: the tag reads "ALL" in any mix of case,
// or it is one of the enabled tags.
bool TagEnabled(const TLogTags& tags, std::string_view tag);

class LineFormat {
 public:
  bool incPrefix = false;
  bool incDateTime = false;
  bool incSeparator = false;
  bool incSuffix = false;
  std::string prefix;
  std::string separator;
  std::string suffix;
  // Format of the date and time, as FormatDateTime takes it. A line that finds it empty
  // sets it to "c".
  std::string dateTimeFormat = "c";

  // Appends the head of a line: [prefix][date and time of now][separator].
  void AppendHead(std::string& line);
  // Appends the tail of a line: [suffix] and the line end "\n".
  void AppendTail(std::string& line) const;
  // SpaceBefore empty lines, the line with its head and tail, SpaceAfter empty lines,
  // each ended by "\n".
  std::string Block(std::string_view text, int SpaceBefore, int SpaceAfter);

 private:
  // The date and time in front of a line.
  const std::string& Stamp(TDateTime now);

  std::string stampFormat_;
  std::array<int, 6> stampSecond_{};
  std::string stampText_;
};

}  // namespace vantor::logging
