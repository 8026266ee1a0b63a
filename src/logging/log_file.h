#pragma once
// One log file held open by a writer: appends without a buffer of its own, keeps the
// file's size for the rotation check, and notices when the file has been moved away or
// deleted from outside.
#include <string>
#include <string_view>

namespace vantor::logging {

class TLogFileObj {
 public:
  explicit TLogFileObj(std::string fileName);
  ~TLogFileObj();
  TLogFileObj(const TLogFileObj&) = delete;
  TLogFileObj& operator=(const TLogFileObj&) = delete;

  // Full name of the file.
  const std::string& LogFileName() const { return FLogFileName; }

  // Opens the file for appending, creating it when missing, or truncates it when
  // truncate is true. Returns false and leaves the object closed on failure, with the
  // reason in errorText.
  bool Open(bool truncate, std::string& errorText);
  bool FileIsOpen() const { return FFd >= 0; }
  void Close();

  // Writes the bytes as they stand, in one write call when the system takes them whole,
  // with no buffer in between: once Write returns they are in the kernel and survive the
  // death of the process. Throws EInOutError when the file is not open or the write fails.
  void Write(std::string_view bytes);
  // Writes first and then second as they stand, in one system call (writev) when the
  // system takes them whole: two pieces of text that reach the file together.
  void Write(std::string_view first, std::string_view second);

  // The open descriptor, -1 when closed.
  int Descriptor() const { return FFd; }

  // The size of the file as this object knows it: read when the file is opened, then
  // grown by every write and refreshed by StillAtPath, so the rotation check needs no
  // system call per line.
  long long Size() const { return FSize; }

  // Bytes written to every log file of the process since it started.
  static unsigned long long BytesWrittenByProcess();

  // Whether the open file is still the one its name leads to. It is looked at no more
  // than once a second (one stat of the name); in between the answer is yes. False when
  // the file was moved away or deleted from outside.
  bool StillAtPath();

 private:
  std::string FLogFileName;
  int FFd = -1;
  long long FSize = 0;
  unsigned long long FDev = 0;
  unsigned long long FIno = 0;
  long long FNextCheckMs = 0;  // monotonic time of the next look at the name
};

}  // namespace vantor::logging
