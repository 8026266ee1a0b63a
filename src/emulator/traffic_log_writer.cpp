#include "emulator/traffic_log_writer.h"

#include <filesystem>

#include "common/datetime.h"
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

// The log is held open from the start to the end (one write per entry, no buffer of our
// own), where each line used to open and close the file: with a POS sending thousands of
// requests a second, opening and closing were most of the program's system calls. An
// entry's two lines (caption, then the frame or text) leave in one write, and a
// request's entry with the entry after it. A file moved away or deleted from outside is
// noticed within a second and opened anew, and the rotation check uses the size the
// writer keeps.
void TrafficLogWriter::Write(const std::string& caption, const std::string& s) {
  const auto captionLine = [&](std::string& line) { line += caption; };
  const auto text = [&](std::string& line) { line += s; };
  logging::Logger().WriteTwoLines(fullName_, true, captionLine, text);
  if (copy_) copy_->Entry(caption, captionLine, text, false, false);
}

void TrafficLogWriter::Note(const std::string& caption, const std::string& s, bool journalled) {
  const auto captionLine = CaptionLine(Now(), caption);
  const auto text = [&](std::string& line) { line += s; };
  logging::Logger().WriteTwoLines(fullName_, true, captionLine, text);
  if (copy_) copy_->Entry(caption, captionLine, text, journalled, false);
}

// A frame's copy goes out after the file's write and before the frame is sent (the
// caller sends it when this returns); a request's is held with the file's and goes with
// the reply's.
void TrafficLogWriter::Frame(std::string_view caption, forecourt::FrameDump dump, std::span<const std::uint8_t> frame) {
  const auto captionLine = CaptionLine(Now(), caption);
  logging::Logger().WriteTwoLines(fullName_, true, captionLine, DumpLine(dump, frame));
  if (copy_) copy_->Entry(caption, captionLine, DumpLine(dump, frame), false, false);
}

void TrafficLogWriter::Request(std::string_view caption, forecourt::FrameDump dump,
                               std::span<const std::uint8_t> frame) {
  const auto captionLine = CaptionLine(Now(), caption);
  logging::Logger().HoldTwoLines(fullName_, captionLine, DumpLine(dump, frame));
  if (copy_) copy_->Entry(caption, captionLine, DumpLine(dump, frame), false, true);
}

void TrafficLogWriter::EndRequest() {
  logging::Logger().WriteHeld();
  if (copy_) copy_->Release();
}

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
