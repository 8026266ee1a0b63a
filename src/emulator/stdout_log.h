#pragma once
// The traffic log's copy on standard output (--log-stdout, --log-format), for whoever
// reads the program's output: a container's log, a CI job's service log, a terminal.
//
// Each entry of the traffic log is of a kind (its caption says which): frames (RX, TX:,
// TX-B:), faults (FAULT), findings (CHECK), scenarios (SCENARIO), generator (GENERATOR)
// and errors (anything else: uncaught errors, frames too long, start-up errors). Only
// the kinds asked for are copied.
//  - text: the entry's two lines exactly as the file has them, so `--decode` reads the
//    copy as it reads the file. The frames of a turn of the event loop go out together,
//    as in the file: before they are sent, unless the reader is behind.
//  - json: one object a line. Frames, the actions of faults and findings are the
//    journal's entries as the API gives them (seq, time, channel, client, dir, broadcast,
//    name, fp, fields, hex), written as the journal takes them; so with the journal off
//    (--journal-size 0) there are none. Every other entry of the log is
//    {"time", "dir": "note", "name": CAPTION, "text"}.
// The copy never holds the event loop up nor ends the program (logging/stdout_sink.h):
// lines the reader does not take wait (up to 1 MiB), are written when it can take them,
// and past that are dropped and counted; each such loss is said once in the traffic log.
#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "journal/entry.h"
#include "logging/log_to_file.h"
#include "logging/stdout_sink.h"

namespace vantor::emulator {

enum class LogKind : std::uint8_t { Frames, Faults, Findings, Scenarios, Generator, Errors };
// A set of kinds, one bit each; 0: no copy.
using LogKinds = std::uint8_t;
inline constexpr LogKinds KindBit(LogKind k) { return static_cast<LogKinds>(1u << static_cast<unsigned>(k)); }
inline constexpr LogKinds kAllLogKinds = 0x3F;

// The kind of a traffic-log entry by its caption.
LogKind KindOfCaption(std::string_view caption);
// "all" (or 1, true, yes, on), "none" (or 0, false, no, off), or kinds by name separated by
// commas ("findings,scenarios"); nullopt for anything else.
std::optional<LogKinds> ParseLogKinds(std::string_view text);
// The names of the kinds, for a message: "frames, faults, findings, scenarios, generator, errors".
std::string LogKindNames();

enum class LogFormat : std::uint8_t { Text, Json };

struct StdoutLogOptions {
  LogKinds kinds = 0;
  LogFormat format = LogFormat::Text;
  int fd = 1;  // standard output
};

class StdoutLog final : public QObject {
  Q_OBJECT

 public:
  StdoutLog(StdoutLogOptions options, std::function<std::int64_t()> clockMs);
  ~StdoutLog() override;  // the rest written if the reader takes it within a second

  bool on() const { return options_.kinds != 0; }
  bool json() const { return options_.format == LogFormat::Json; }
  bool Wants(LogKind k) const { return (options_.kinds & KindBit(k)) != 0; }
  // Whether the journal records frames, fault actions and findings (then the JSON copy
  // takes them from there).
  void SetJournalOn(bool on) { journalOn_ = on; }

  // An entry of the traffic log: its caption line and its second line, built by the two
  // functions as the file's are. `journalled`: the journal has the same as an entry of its
  // own (a fault's action, a finding), which the JSON copy writes instead. `hold`: the
  // lines wait for the next entry or Release (the frames of a turn, written together).
  template <class AppendCaption, class AppendText>
  void Entry(std::string_view caption, AppendCaption&& appendCaption, AppendText&& appendText, bool journalled,
             bool hold) {
    const LogKind kind = KindOfCaption(caption);
    if (!Wants(kind)) return;
    if (json()) {
      // Frames are the journal's; so are faults' actions and findings while it is on.
      if (kind == LogKind::Frames || (journalled && journalOn_)) return;
      std::string text;
      appendText(text);
      Note(caption, text);
      return;
    }
    lines_.clear();
    logging::Logger().AppendLine(lines_, appendCaption);
    logging::Logger().AppendLine(lines_, appendText);
    sink_.Add(lines_);
    if (!hold) Write();
  }
  // The held lines go out (the request in hand has been handled).
  void Release() { Write(); }
  // A journal entry, for the JSON copy.
  void JournalEntry(const journal::Entry& e);

  std::uint64_t DroppedLines() const { return sink_.DroppedLines(); }
  // Called (from the event loop) with a line for the traffic log when lines are lost: the
  // reader went away, or fell so far behind that lines were dropped.
  void SetOnLoss(std::function<void(const std::string&)> onLoss) { onLoss_ = std::move(onLoss); }

 private:
  void Note(std::string_view caption, std::string_view text);
  void Write();
  void NoticeLoss();

  StdoutLogOptions options_;
  std::function<std::int64_t()> clockMs_;
  logging::StdoutSink sink_;
  std::unique_ptr<QSocketNotifier> writable_;
  std::function<void(const std::string&)> onLoss_;
  std::string lines_;  // the entry being copied, reused
  bool journalOn_ = false;
  bool behind_ = false;    // lines were dropped since the buffer last emptied
  bool goneTold_ = false;  // the reader's end has been said
  std::uint64_t toldDropped_ = 0;
};

}  // namespace vantor::emulator
