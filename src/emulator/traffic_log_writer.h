#pragma once
// The traffic log of a site ("vantor.log" in its log folder): every frame received and
// sent, every fault and every uncaught error, two lines an entry, written through the
// process-wide log writer (so it rotates at that writer's MaxSize into its archives). The
// protocol server's log callbacks write straight here. With a copy set (stdout_log.h),
// every entry is handed to it as it is written to the file.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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
  // A request's frame, as Frame writes it, but held back while the request is handled:
  // the entry goes out with the log's next entry (as a rule the reply's, in one write)
  // or at EndRequest, and a fatal signal meanwhile writes it before the process dies.
  void Request(std::string_view caption, forecourt::FrameDump dump, std::span<const std::uint8_t> frame);
  // The request in hand is handled: its entry, if still held, is written.
  void EndRequest();

  // The log callbacks of a protocol server, writing here.
  forecourt::TFuncLog NoteCallback();
  forecourt::TFuncLogFrame FrameCallback();
  forecourt::TFuncLogFrame RequestCallback();
  forecourt::TFuncLogRequestEnd EndRequestCallback();

 private:
  std::string dir_;
  std::string file_;      // as the folder was given
  std::string fullName_;  // from the root, for the log writer
  StdoutLog* copy_ = nullptr;
};

}  // namespace vantor::emulator
