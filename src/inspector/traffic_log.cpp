/*
 * Rebuilds log entries from the lines of the traffic log. Feed keeps a caption line in pending_
 * and joins it with the next stamped line: a caption known from kFrameCaptions makes that line a
 * frame's hex, while another caption makes it the text of a note. Lines have to be fed in log
 * order, and Finish releases a caption left at the end. Input that does not fit comes back as
 * unparsed entries.
 */
#include "inspector/traffic_log.h"

#include <array>
#include <utility>

namespace vantor::inspector {
namespace {

constexpr std::string_view kStampSeparator = "---";
constexpr std::size_t kTimeLength = 12;  // "hh:nn:ss:zzz"

// Each direction with its caption in the log and its word in readable output.
struct FrameCaption {
  std::string_view caption;
  Direction direction;
  std::string_view word;
};
constexpr std::array<FrameCaption, 3> kFrameCaptions{{
    {"RX", Direction::Received, "in"},
    {"TX:", Direction::Sent, "out"},
    {"TX-B:", Direction::Broadcast, "bcast"},
}};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two hex digits followed by one separator, for every byte; the last byte's separator
// is `last` instead.
std::optional<TData> ParsePairs(std::string_view text, char separator, std::optional<char> last) {
  TData bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 2 > text.size()) return std::nullopt;
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
    // With a final character, the end is reached when exactly one character is left: in
    // "01-30-02." the third pair leaves i at 8 of 9, and text[8] must be the '.'. Without one, "01
    // 30 30" ends when i reaches 8 of 8.
    const bool atEnd = last ? i + 1 == text.size() : i == text.size();
    if (atEnd) {
      if (last && text[i] != *last) return std::nullopt;
      return bytes;
    }
    if (i >= text.size() || text[i] != separator) return std::nullopt;
    ++i;
  }
  return std::nullopt;  // empty text, or ends on a separator
}

// "hh:nn:ss:zzz caption": the time and the caption.
std::optional<std::pair<std::string, std::string>> SplitCaptionLine(std::string_view text) {
  // The least accepted is 14 characters: 12 of time, a space and one of caption.
  if (text.size() < kTimeLength + 2 || text[kTimeLength] != ' ') return std::nullopt;
  for (std::size_t i = 0; i < kTimeLength; ++i) {
    // Only the shape is tested, digits with colons at 2, 5 and 8; "99:99:99:999" would pass too.
    const bool colon = i == 2 || i == 5 || i == 8;
    if (colon ? text[i] != ':' : (text[i] < '0' || text[i] > '9')) return std::nullopt;
  }
  return std::pair{std::string(text.substr(0, kTimeLength)), std::string(text.substr(kTimeLength + 1))};
}

const FrameCaption* FindFrameCaption(std::string_view caption) {
  for (const FrameCaption& c : kFrameCaptions)
    if (c.caption == caption) return &c;
  return nullptr;
}

LogEntry Unparsed(std::string_view line) {
  LogEntry e;
  e.kind = LogEntry::Kind::Unparsed;
  e.text = std::string(line);
  return e;
}

}  // namespace

std::string_view DirectionName(Direction direction) {
  for (const FrameCaption& fc : kFrameCaptions)
    if (fc.direction == direction) return fc.word;
  return "?";
}

std::optional<TData> ParseHexDump(std::string_view text) { return ParsePairs(text, '-', '.'); }

std::optional<TData> ParseFrameText(std::string_view text) { return ParsePairs(text, ' ', std::nullopt); }

std::vector<LogEntry> TrafficLogReader::Feed(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<LogEntry> out;
  const std::size_t sep = line.find(kStampSeparator);
  if (sep == std::string_view::npos) {
    // A caption that is waiting stays in pending_, so its text line can still follow.
    out.push_back(Unparsed(line));
    return out;
  }
  const std::string_view text = line.substr(sep + kStampSeparator.size());

  if (auto caption = SplitCaptionLine(text)) {
    // Two captions in a row: the older one goes out as a note without text. The exchange is needed
    // because moving from an optional does not empty it.
    if (pending_) out.push_back(*std::exchange(pending_, std::nullopt));
    LogEntry e;
    e.kind = LogEntry::Kind::Note;
    e.time = std::move(caption->first);
    e.caption = std::move(caption->second);
    pending_ = std::move(e);
    return out;
  }
  if (!pending_) {
    out.push_back(Unparsed(line));
    return out;
  }

  LogEntry e = *std::exchange(pending_, std::nullopt);
  if (const FrameCaption* fc = FindFrameCaption(e.caption)) {
    std::optional<TData> bytes = ParseHexDump(text);
    // A received frame is logged as the hex of its text; a sent one as its bytes.
    if (bytes && fc->direction == Direction::Received) {
      // Two steps for a received frame: "30-31-20-33-30." first gives the characters "01 30", and
      // these give the bytes 01 30.
      const std::string frameText(bytes->begin(), bytes->end());
      bytes = ParseFrameText(frameText);
    }
    if (!bytes) {
      // The caption was fine; the frame line was not. Keep both as they stand.
      out.push_back(Unparsed(e.time + " " + e.caption));
      out.push_back(Unparsed(line));
      return out;
    }
    e.kind = LogEntry::Kind::Frame;
    e.direction = fc->direction;
    e.frame = std::move(*bytes);
  } else {
    e.text = std::string(text);
  }
  out.push_back(std::move(e));
  return out;
}

std::vector<LogEntry> TrafficLogReader::Finish() {
  std::vector<LogEntry> out;
  if (pending_) out.push_back(*std::exchange(pending_, std::nullopt));
  return out;
}

}  // namespace vantor::inspector
