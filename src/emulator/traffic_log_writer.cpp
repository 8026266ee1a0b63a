#include "emulator/traffic_log_writer.h"

#include <filesystem>

#include "common/datetime.h"
#include "common/errors.h"
#include "common/uncaught.h"
#include "emulator/stdout_log.h"
#include "logging/datetime_format.h"
#include "logging/log_to_file.h"
#include "wire/frame_codec.h"

namespace vantor::emulator {
namespace {

// The first line of an entry: the time of day and the caption.
auto CaptionLine(TDateTime now, std::string_view caption) {
  return [now, caption](std::string& line) {
    logging::AppendClockTime(line, now);
    line += ' ';
    line += caption;
  };
}

// The second line of a frame's entry: its dump.
auto DumpLine(forecourt::FrameDump dump, std::span<const std::uint8_t> frame) {
  return [dump, frame](std::string& line) {
    if (dump == forecourt::FrameDump::Bytes)
      wire::AppendHexDump(line, frame);
    else
      wire::AppendFrameTextHexDump(line, frame);
  };
}

}  // namespace

// The log writer takes a relative name from the program's folder, so the file is named to
// it in full: a relative log folder (--data-dir site2) is the current folder's.
TrafficLogWriter::TrafficLogWriter(const std::string& logDir)
    : dir_(logDir),
      file_(logDir + "vantor.log"),
      fullName_(std::filesystem::absolute(file_).lexically_normal().string()) {}

// What waits is written as the file closes; nobody is told any more.
TrafficLogWriter::~TrafficLogWriter() { logging::Logger().CloseLogFile(fullName_); }

void TrafficLogWriter::Open() {
  logging::TLogToFile& log = logging::Logger();
  log.SetIncDateTime(true);
  log.SetPrefix("");
  log.SetSuffix("");
  log.SetSeparator("---");
  log.SetIncPrefix(true);
  log.SetIncSuffix(true);
  log.SetIncSeparator(true);
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  log.CreateLogFile(fullName_);
}

// The log is held open from the start to the end (no buffer of our own beyond the turn's
// frames), where each line used to open and close the file: with a POS sending thousands
// of requests a second, opening and closing were most of the program's system calls. An
// entry's two lines (caption, then the frame or text) always leave together, and the
// frames of a turn in one write; a note (an error, a fault, a finding) goes out at once,
// behind the frames waiting, so that it is in the file as soon as it is said. A file
// moved away or deleted from outside is noticed within a second and opened anew, and the
// rotation check uses the size the writer keeps.
template <class AppendCaption, class AppendText>
void TrafficLogWriter::Put(std::string_view caption, AppendCaption&& appendCaption, AppendText&& appendText,
                           bool journalled) {
  logging::Logger().WriteTwoLines(fullName_, true, appendCaption, appendText);
  if (copy_) copy_->Entry(caption, appendCaption, appendText, journalled, false);
}

template <class AppendCaption, class AppendText>
void TrafficLogWriter::Hold(std::string_view caption, AppendCaption&& appendCaption, AppendText&& appendText) {
  logging::Logger().HoldTwoLines(fullName_, appendCaption, appendText);
  holding_ = true;
  turnEnd_.Arm();
  // The copy goes out with the file's write, before the frames it records are sent.
  if (copy_) copy_->Entry(caption, appendCaption, appendText, false, true);
}

void TrafficLogWriter::Flush() {
  if (!holding_) return;
  holding_ = false;
  try {
    logging::Logger().WriteHeld();
  } catch (const EInOutError&) {
    // Said as a note, which is written (or fails) at once.
    HandleUncaughtException(std::current_exception());
  }
  if (copy_) copy_->Release();
  if (onWritten_) onWritten_();
}

void TrafficLogWriter::Write(const std::string& caption, const std::string& s) {
  Put(
      caption, [&](std::string& line) { line += caption; }, [&](std::string& line) { line += s; }, false);
}

void TrafficLogWriter::Note(const std::string& caption, const std::string& s, bool journalled) {
  Put(
      caption, CaptionLine(Now(), caption), [&](std::string& line) { line += s; }, journalled);
}

void TrafficLogWriter::Frame(std::string_view caption, forecourt::FrameDump dump, std::span<const std::uint8_t> frame) {
  Hold(caption, CaptionLine(Now(), caption), DumpLine(dump, frame));
}

void TrafficLogWriter::Request(std::string_view caption, forecourt::FrameDump dump,
                               std::span<const std::uint8_t> frame) {
  Frame(caption, dump, frame);
}

void TrafficLogWriter::EndRequest() {}

forecourt::TFuncLog TrafficLogWriter::NoteCallback() {
  return [this](const std::string& c, const std::string& s) { Note(c, s); };
}

forecourt::TFuncLogFrame TrafficLogWriter::FrameCallback() {
  return [this](std::string_view c, forecourt::FrameDump d, std::span<const std::uint8_t> f) { Frame(c, d, f); };
}

forecourt::TFuncLogFrame TrafficLogWriter::RequestCallback() {
  return [this](std::string_view c, forecourt::FrameDump d, std::span<const std::uint8_t> f) { Request(c, d, f); };
}

forecourt::TFuncLogRequestEnd TrafficLogWriter::EndRequestCallback() {
  return [this] { EndRequest(); };
}

}  // namespace vantor::emulator
