/*
 * Turns entries of the traffic log and the journal into text or JSON lines and copies them to a
 * descriptor. An entry is filtered by its kind, built in lines_, added to the sink and flushed by
 * Write. When the sink cannot take everything, Write arms a notifier that calls it again once the
 * descriptor is writable. Lines lost on the way are reported through NoticeLoss, outside the entry
 * being copied.
 */
#include "emulator/stdout_log.h"

#include <QTimer>
#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "common/json_text.h"

namespace vantor::emulator {
namespace {

struct Named {
  std::string_view name;
  LogKind kind;
};
// A new kind needs a name here and its bit in kAllLogKinds: the six kinds use bits 0 to 5, which
// make 0x3F.
constexpr std::array<Named, 6> kKindNames{{{"frames", LogKind::Frames},
                                           {"faults", LogKind::Faults},
                                           {"findings", LogKind::Findings},
                                           {"scenarios", LogKind::Scenarios},
                                           {"generator", LogKind::Generator},
                                           {"errors", LogKind::Errors}}};

struct Caption {
  std::string_view caption;
  LogKind kind;
};
// Captions are compared whole, colon included, so "TX" without its colon would count as Errors.
constexpr std::array<Caption, 7> kCaptions{{{"RX", LogKind::Frames},
                                            {"TX:", LogKind::Frames},
                                            {"TX-B:", LogKind::Frames},
                                            {"FAULT", LogKind::Faults},
                                            {"CHECK", LogKind::Findings},
                                            {"SCENARIO", LogKind::Scenarios},
                                            {"GENERATOR", LogKind::Generator}}};

std::string Lower(std::string_view text) {
  std::string out(text);
  // The character is taken as unsigned because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool OneOf(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

LogKind KindOfCaption(std::string_view caption) {
  for (const Caption& c : kCaptions)
    if (c.caption == caption) return c.kind;
  return LogKind::Errors;
}

// "Faults, errors" gives 0x02 | 0x20 = 0x22. The words for all and none count only when they stand
// alone, so "all,frames" is refused.
std::optional<LogKinds> ParseLogKinds(std::string_view text) {
  const std::string whole = Lower(Trimmed(text));
  if (OneOf(whole, {"all", "1", "true", "yes", "on"})) return kAllLogKinds;
  if (OneOf(whole, {"none", "0", "false", "no", "off"})) return LogKinds{0};
  LogKinds kinds = 0;
  std::string_view rest = whole;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a comma the count is npos and the whole rest is taken. An empty name, from an empty
    // text or a trailing comma, matches no kind and refuses the whole text.
    const std::string_view name = Trimmed(rest.substr(0, comma));
    const auto it = std::find_if(kKindNames.begin(), kKindNames.end(), [&](const Named& n) { return n.name == name; });
    if (it == kKindNames.end()) return std::nullopt;
    kinds |= KindBit(it->kind);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return kinds;
}

std::string LogKindNames() {
  std::string out;
  for (const Named& n : kKindNames) out += (out.empty() ? "" : ", ") + std::string(n.name);
  return out;
}

StdoutLog::StdoutLog(StdoutLogOptions options, std::function<std::int64_t()> clockMs)
    : options_(options), clockMs_(std::move(clockMs)), sink_(options.fd) {}

StdoutLog::~StdoutLog() {
  writable_.reset();
  if (on()) sink_.Drain(1000);
}

void StdoutLog::JournalEntry(const journal::Entry& e) {
  if (!json()) return;
  // What is neither a frame nor a fault's action is taken as a finding.
  const LogKind kind = e.frame() ? LogKind::Frames : e.dir == journal::Dir::Fault ? LogKind::Faults : LogKind::Findings;
  if (!Wants(kind)) return;
  lines_.clear();
  journal::AppendEntryJson(lines_, e);
  lines_ += '\n';
  sink_.Add(lines_);
  Write();
}

// Caption and text pass through AppendJsonString, so quotes or line breaks in them cannot split
// the one-line object.
void StdoutLog::Note(std::string_view caption, std::string_view text) {
  lines_.clear();
  lines_ += R"({"time":")";
  lines_ += journal::IsoTime(clockMs_());
  lines_ += R"(","dir":"note","name":)";
  AppendJsonString(lines_, caption);
  lines_ += R"(,"text":)";
  AppendJsonString(lines_, text);
  lines_ += "}\n";
  sink_.Add(lines_);
  Write();
}

void StdoutLog::Write() {
  const bool done = sink_.Flush();
  if (done) behind_ = false;
  if (!done && !sink_.Closed()) {
    // The reader is slow: the rest goes when the descriptor can take it.
    if (!writable_) {
      writable_ = std::make_unique<QSocketNotifier>(sink_.fd(), QSocketNotifier::Write);
      connect(writable_.get(), &QSocketNotifier::activated, this, [this] { Write(); });
    }
    writable_->setEnabled(true);
  } else if (writable_) {
    // Switched off when nothing waits, since a writable descriptor would otherwise wake the event
    // loop again and again.
    writable_->setEnabled(false);
  }
  if (sink_.DroppedLines() != toldDropped_) NoticeLoss();
}

void StdoutLog::NoticeLoss() {
  const bool gone = sink_.Closed();
  // The end of the reader is said once for good; falling behind is said once until Write has
  // emptied the buffer and reset behind_.
  if ((gone && goneTold_) || (!gone && behind_)) return;
  if (gone) goneTold_ = true;
  behind_ = !gone;
  toldDropped_ = sink_.DroppedLines();
  const std::string line =
      gone ? "standard output: its reader has gone; the traffic log is no longer copied there (" +
                 std::to_string(toldDropped_) + " lines dropped)"
           : "standard output: its reader is behind by 1 MiB; lines are dropped until it catches up (" +
                 std::to_string(toldDropped_) + " dropped so far)";
  if (!onLoss_) return;
  // Said from the event loop: the entry being copied now is still being written.
  QTimer::singleShot(0, this, [this, line] {
    // The callback is tested again because it may have been replaced before the timer fires; with
    // this as context, the timer does nothing once the object is gone.
    if (onLoss_) onLoss_(line);
  });
}

}  // namespace vantor::emulator
