#pragma once
// The traffic log of a site ("vantor.log" in its log folder): every frame received and
// sent, every fault and every uncaught error, two lines an entry, written through the
// process-wide log writer (so it rotates at that writer's MaxSize into its archives). The
// protocol server's log callbacks write straight here. With a copy set (stdout_log.h),
// every entry is handed to it as it is written to the file.
//
// The frames of one turn of the event loop (the requests of every connection that was
// ready, their replies, the broadcasts they brought) leave in one write when the turn is
// over (common/turn_end.h), in the order they came, instead of one write each; a note (an
// error, a fault, a finding) is written at once, behind the frames that wait. The frames
// are sent only after their entries are written: the protocol server's output gate
// (pos_output_gate.h) holds a connection's output while entries wait, so an entry is
// always in the file before the POS can see the frame it records. Should the process die
// of a fatal signal meanwhile, the entries waiting are written by the signal handler
// (logging/fatal_signal_slot.h).
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/turn_end.h"
#include "forecourt/callbacks.h"

namespace vantor::emulator {

class StdoutLog;

class TrafficLogWriter {
 public:
  // logDir: the folder of the log, ending in "/".
  explicit TrafficLogWriter(const std::string& logDir);
  ~TrafficLogWriter();
  TrafficLogWriter(const TrafficLogWriter&) = delete;
  TrafficLogWriter& operator=(const TrafficLogWriter&) = delete;

  // Creates the folder and the file, or opens it for appending, so the log can be viewed
  // before the first frame. A log that cannot be opened is reported by the first write
  // that needs it.
  void Open();
  const std::string& path() const { return file_; }
  // The copy of every entry (null: none); it must outlive this writer.
  void SetCopy(StdoutLog* copy) { copy_ = copy; }

  // A caption line and a text line, as given.
  void Write(const std::string& caption, const std::string& s);
  // An event: the caption line headed by the time ("hh:nn:ss:zzz caption"), then the text.
  // `journalled`: the journal records the same as an entry of its own (a fault's action, a
  // finding), which a JSON copy takes instead.
  void Note(const std::string& caption, const std::string& s, bool journalled = false);
  // A frame: the caption line headed by the time, then the frame's dump, built in the log
  // writer's line buffer.
  void Frame(std::string_view caption, forecourt::FrameDump dump, std::span<const std::uint8_t> frame);
  // A request's frame, as Frame writes it (with the other entries of the turn).
  void Request(std::string_view caption, forecourt::FrameDump dump, std::span<const std::uint8_t> frame);
  // The request in hand is handled: its entry waits for the turn's write all the same.
  void EndRequest();

  // Whether frames of this log wait for the turn's write.
  bool Holding() const { return holding_; }
  // Writes the entries that wait now (the turn's end does); then tells onWritten.
  void Flush();
  // Told after each write of the waiting entries, whether it succeeded or not (what held
  // frames for it lets them go).
  void SetOnWritten(std::function<void()> onWritten) { onWritten_ = std::move(onWritten); }

  // The log callbacks of a protocol server, writing here.
  forecourt::TFuncLog NoteCallback();
  forecourt::TFuncLogFrame FrameCallback();
  forecourt::TFuncLogFrame RequestCallback();
  forecourt::TFuncLogRequestEnd EndRequestCallback();

 private:
  std::string dir_;
  std::string file_;      // as the folder was given
  std::string fullName_;  // from the root, for the log writer
  // Writes an entry at once, behind the frames that wait.
  template <class AppendCaption, class AppendText>
  void Put(std::string_view caption, AppendCaption&& appendCaption, AppendText&& appendText, bool journalled);
  // Holds a frame's entry for the turn's write.
  template <class AppendCaption, class AppendText>
  void Hold(std::string_view caption, AppendCaption&& appendCaption, AppendText&& appendText);

  StdoutLog* copy_ = nullptr;
  std::function<void()> onWritten_;
  bool holding_ = false;
  TurnEnd turnEnd_{[this] { Flush(); }};
};

}  // namespace vantor::emulator
