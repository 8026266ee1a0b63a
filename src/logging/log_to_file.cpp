#include "logging/log_to_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/datetime.h"
#include "common/errors.h"
#include "logging/datetime_format.h"

namespace vantor::logging {
namespace {

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ToUpperAscii);
  return out;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// How often a file held open is compared with its name.
constexpr long long kPathCheckMs = 1000;

// Milliseconds of a clock that never goes back; the coarse clock is read without a
// system call.
long long MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The folder of the running executable with a trailing "/", or the current folder when
// the link to the executable cannot be read.
std::string ExecutableDir() {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
    if (n < 0) break;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      const std::size_t slash = target.rfind('/');
      if (slash != std::string::npos) return target.substr(0, slash + 1);
      break;
    }
    target.resize(target.size() * 2);
  }
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  return ec ? std::string("./") : TLogToFile::StripOffTrailingSlash(cwd) + "/";
}

std::string& ProgramDirStorage() {
  static std::string dir = ExecutableDir();
  return dir;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(ToUpperAscii(x)) < static_cast<unsigned char>(ToUpperAscii(y));
  });
}

// ---------------------------------------------------------------------------------------
// TLogFileObj

TLogFileObj::TLogFileObj(std::string fileName) : FLogFileName(std::move(fileName)) {}

TLogFileObj::~TLogFileObj() { Close(); }

bool TLogFileObj::Open(bool truncate, std::string& errorText) {
  Close();
  // Unbuffered appends: every line is on disk once Write returns, so the size check
  // after a write sees it and nothing is lost when the process dies.
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd;
  do {
    fd = ::open(FLogFileName.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    errorText = ErrnoText(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    errorText = ErrnoText(errno);
    ::close(fd);
    return false;
  }
  FFd = fd;
  FSize = st.st_size;
  FDev = st.st_dev;
  FIno = st.st_ino;
  FNextCheckMs = MonotonicMs() + kPathCheckMs;
  return true;
}

bool TLogFileObj::StillAtPath() {
  const long long now = MonotonicMs();
  if (now < FNextCheckMs) return true;
  FNextCheckMs = now + kPathCheckMs;
  struct stat st {};
  if (::stat(FLogFileName.c_str(), &st) != 0) return false;
  if (static_cast<unsigned long long>(st.st_dev) != FDev || static_cast<unsigned long long>(st.st_ino) != FIno)
    return false;
  // Someone may have cleared or appended to the file meanwhile.
  FSize = st.st_size;
  return true;
}

void TLogFileObj::Close() {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}

namespace {
// Next to a write system call, a relaxed atomic add costs nothing worth measuring.
std::atomic<unsigned long long> g_bytesWritten{0};
}  // namespace

unsigned long long TLogFileObj::BytesWrittenByProcess() { return g_bytesWritten.load(std::memory_order_relaxed); }

void TLogFileObj::Write(std::string_view bytes) {
  if (FFd < 0) throw EInOutError("log file " + FLogFileName + " is not open");
  while (!bytes.empty()) {
    const ssize_t n = ::write(FFd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EInOutError("cannot write log file " + FLogFileName + ": " + ErrnoText(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    FSize += n;
    g_bytesWritten.fetch_add(static_cast<unsigned long long>(n), std::memory_order_relaxed);
  }
}

// ---------------------------------------------------------------------------------------
// TLogToFile

TLogToFile::TLogToFile() = default;

TLogToFile::~TLogToFile() { ClearLogFileList(); }

std::string TLogToFile::ProgramDir() { return ProgramDirStorage(); }

void TLogToFile::SetProgramDir(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  ProgramDirStorage() = std::move(dir);
}

std::string TLogToFile::StripOffTrailingSlash(const std::string& sDirectory) {
  if (!sDirectory.empty() && sDirectory.back() == '/')
    return sDirectory.substr(0, sDirectory.size() - 1);
  return sDirectory;
}

std::string TLogToFile::ResolveFileName(const std::string& FileName) const {
  const std::string& name = FileName.empty() ? FLogFileName : FileName;
  if (!name.empty() && name.front() == '/') return name;
  return ProgramDirStorage() + name;
}

void TLogToFile::Loaded() {
  if (!FClearonCreate) return;
  const bool overwrite = FOverwriteExistingFile;
  FOverwriteExistingFile = true;
  CreateLogFile("");
  FOverwriteExistingFile = overwrite;
  CloseLogFile("");
}

std::string TLogToFile::BuildLine(const std::string& NewText) {
  std::string line;
  line.reserve(FPrefix.size() + FStampText.size() + FSeparator.size() + NewText.size() + FSuffix.size() + 8);
  if (FIncPrefix) line += FPrefix;
  if (FIncDateTime) {
    if (FDateTimeFormatStr.empty()) FDateTimeFormatStr.assign(1, 'c');
    line += DateTimeStamp(Now());
  }
  if (FIncSeparator) line += FSeparator;
  line += NewText;
  if (FIncSuffix) line += FSuffix;
  return line;
}

std::string& TLogToFile::BeginLine() {
  FLine.clear();
  StartLine();
  return FLine;
}

void TLogToFile::StartLine() {
  if (FIncPrefix) FLine += FPrefix;
  if (FIncDateTime) {
    if (FDateTimeFormatStr.empty()) FDateTimeFormatStr.assign(1, 'c');
    FLine += DateTimeStamp(Now());
  }
  if (FIncSeparator) FLine += FSeparator;
}

void TLogToFile::FinishLine() {
  if (FIncSuffix) FLine += FSuffix;
  FLine += '\n';
}

void TLogToFile::EndLine(const std::string& FileName, bool KeepOpen) {
  FinishLine();
  const std::string& fullName = FileName.empty() || FileName.front() != '/' ? ResolveFileName(FileName) : FileName;
  std::string errorText;
  const int index = OpenResolved(fullName, errorText);
  if (index < 0) throw EInOutError("cannot open log file " + fullName + ": " + errorText);
  Current(index).Write(FLine);
  if (!KeepOpen) CloseOpenLogFile(index);
  ArchiveResolved(fullName);
}

TLogFileObj& TLogToFile::Current(int index) {
  TLogFileObj& file = *FLogFiles[static_cast<std::size_t>(index)].file;
  if (file.FileIsOpen() && !file.StillAtPath()) {
    // Moved away or deleted from outside (a user clearing logs, a rotation tool): the
    // lines go to a new file under the name, where they can be seen. A failure to open
    // it shows at the write.
    std::string errorText;
    file.Open(false, errorText);
  }
  return file;
}

std::string TLogToFile::BuildBlock(const std::string& NewText, int SpaceBefore, int SpaceAfter) {
  std::string block = BuildLine(NewText);
  if (SpaceBefore > 0) block.insert(0, static_cast<std::size_t>(SpaceBefore), '\n');
  block.append(static_cast<std::size_t>(std::max(SpaceAfter, 0)) + 1, '\n');
  return block;
}

const std::string& TLogToFile::DateTimeStamp(TDateTime now) {
  // A format without milliseconds ("c", the usual one) gives the same text all through a
  // second, so the text is kept until the second or the format changes.
  const DecodedDateTime d = DecodeDateTime(now);
  const std::array<int, 6> second{d.year, d.month, d.day, d.hour, d.minute, d.second};
  const bool perSecond = FDateTimeFormatStr.find_first_of("zZ") == std::string::npos;
  if (!perSecond || second != FStampSecond || FDateTimeFormatStr != FStampFormat) {
    FStampText = FormatDateTime(FDateTimeFormatStr, now);
    FStampFormat = FDateTimeFormatStr;
    FStampSecond = perSecond ? second : std::array<int, 6>{};
  }
  return FStampText;
}

void TLogToFile::WriteToLogFile(const std::string& NewText, int SpaceBefore, int SpaceAfter,
                                bool KeepOpen, const std::string& LogTag,
                                const std::string& FileName) {
  if (!FLoggingActive) return;
  const std::string fullName = ResolveFileName(FileName);
  const CaseInsensitiveLess less;
  const bool allTag = !less(LogTag, "ALL") && !less("ALL", LogTag);
  if (!allTag && !FLogTags.contains(LogTag)) return;

  // A line for a file that is not held open, with no handler to watch the open-file
  // list meanwhile: the file is opened, written and closed without entering the list.
  if (!KeepOpen && !FOnBeforeWriteToLog && !FOnAfterWriteToLog && IndexOfResolved(fullName) < 0) {
    TLogFileObj file(fullName);
    std::string errorText;
    if (!file.Open(FOverwriteExistingFile, errorText))
      throw EInOutError("cannot open log file " + fullName + ": " + errorText);
    file.Write(BuildBlock(NewText, SpaceBefore, SpaceAfter));
    file.Close();
    ArchiveResolved(fullName);
    return;
  }

  std::string errorText;
  int index = OpenResolved(fullName, errorText);
  if (FOnBeforeWriteToLog) FOnBeforeWriteToLog(NewText, SpaceBefore, SpaceAfter, fullName);
  if (index < 0) throw EInOutError("cannot open log file " + fullName + ": " + errorText);
  // The handler may have closed files, which moves the entries of the list.
  index = IndexOfResolved(fullName);
  if (index < 0) throw EInOutError("log file " + fullName + " was closed before writing");

  Current(index).Write(BuildBlock(NewText, SpaceBefore, SpaceAfter));

  if (!KeepOpen) CloseOpenLogFile(index);
  ArchiveResolved(fullName);
  if (FOnAfterWriteToLog) FOnAfterWriteToLog(NewText, SpaceBefore, SpaceAfter, fullName);
}

const std::string& TLogToFile::KeyOf(const std::string& fullName) const {
  if (fullName != FLastName || FLastKey.empty()) {
    FLastName = fullName;
    FLastKey = UpperAscii(fullName);
  }
  return FLastKey;
}

int TLogToFile::IndexOfResolved(const std::string& fullName) const {
  const std::string& key = KeyOf(fullName);
  for (std::size_t i = 0; i < FLogFiles.size(); ++i)
    if (FLogFiles[i].key == key) return static_cast<int>(i);
  return -1;
}

int TLogToFile::OpenResolved(const std::string& fullName, std::string& errorText) {
  const int index = IndexOfResolved(fullName);
  if (index >= 0) return index;
  auto file = std::make_unique<TLogFileObj>(fullName);
  if (!file->Open(FOverwriteExistingFile, errorText)) return -1;
  FLogFiles.push_back(Entry{KeyOf(fullName), std::move(file)});
  return static_cast<int>(FLogFiles.size()) - 1;
}

int TLogToFile::CreateLogFile(const std::string& FileName) {
  std::string errorText;
  return OpenResolved(ResolveFileName(FileName), errorText);
}

void TLogToFile::CloseLogFile(const std::string& FileName) {
  const int index = GetFileObjIndex(FileName);
  if (index >= 0) CloseOpenLogFile(index);
}

void TLogToFile::ArchiveLogFiles(const std::string& FileName) { ArchiveResolved(ResolveFileName(FileName)); }

void TLogToFile::ArchiveResolved(const std::string& fullName) {
  if (!FArchiveActive || FMaxSize <= 0) return;
  // A file held open knows its size; any other is asked for it.
  const int heldIndex = IndexOfResolved(fullName);
  const TLogFileObj* heldFile = heldIndex >= 0 ? FLogFiles[static_cast<std::size_t>(heldIndex)].file.get() : nullptr;
  if (heldFile != nullptr && heldFile->FileIsOpen()) {
    if (heldFile->Size() <= static_cast<long long>(FMaxSize)) return;
  } else {
    struct stat st {};
    if (::stat(fullName.c_str(), &st) != 0) return;
    if (st.st_size <= static_cast<off_t>(FMaxSize)) return;
  }

  // "dir/LogLogFile.Txt": base "LogLogFile" (up to the first full stop), extension
  // ".Txt" (from the last one); archive k is "dir/LogLogFile<k>..Txt".
  const std::size_t slash = fullName.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = fullName.substr(0, nameStart);
  const std::string name = fullName.substr(nameStart);
  const std::string base = name.substr(0, name.find('.'));
  const std::size_t lastDot = name.rfind('.');
  const std::string extension = lastDot == std::string::npos ? std::string() : name.substr(lastDot);
  const auto archive = [&](int k) { return folder + base + std::to_string(k) + "." + extension; };

  // Failures are skipped on purpose: a missing archive is normal, and a rename the
  // system refuses leaves the files as they were.
  for (int d = FMaxHistory; d >= 1; --d) {
    ::unlink(archive(d + 1).c_str());
    ::rename(archive(d).c_str(), archive(d + 1).c_str());
  }
  if (FMaxHistory < 1) return;

  // A file held open would otherwise keep receiving lines under its archive name, so
  // its handle is closed for the rename and reopened on the fresh file.
  const int index = IndexOfResolved(fullName);
  TLogFileObj* held = index >= 0 ? FLogFiles[static_cast<std::size_t>(index)].file.get() : nullptr;
  const bool reopen = held != nullptr && held->FileIsOpen();
  if (reopen) held->Close();
  ::rename(fullName.c_str(), archive(1).c_str());
  if (reopen) {
    std::string errorText;
    if (!held->Open(false, errorText)) CloseOpenLogFile(index);
  }
}

void TLogToFile::ClearLogFile(const std::string& FileName) {
  const std::string fullName = ResolveFileName(FileName);
  const int index = IndexOfResolved(fullName);
  if (index >= 0) {
    CloseOpenLogFile(index);
    return;
  }
  TLogFileObj file(fullName);
  std::string errorText;
  if (!file.Open(true, errorText))
    throw EInOutError("cannot clear log file " + fullName + ": " + errorText);
}

void TLogToFile::ClearLogFileList() {
  for (Entry& entry : FLogFiles) entry.file->Close();
  FLogFiles.clear();
}

bool TLogToFile::LogFileAlreadyOpen(const std::string& FileName) const {
  return GetFileObjIndex(FileName) >= 0;
}

int TLogToFile::GetFileObjIndex(const std::string& FileName) const {
  return IndexOfResolved(ResolveFileName(FileName));
}

void TLogToFile::CloseOpenLogFile(int Index) {
  if (Index < 0 || Index >= LogFileCount()) return;
  const auto it = FLogFiles.begin() + Index;
  it->file->Close();
  FLogFiles.erase(it);
}

TLogToFile& Logger() {
  static TLogToFile instance;
  static const bool configured = [] {
    instance.SetLogFileName(TLogToFile::StripOffTrailingSlash(TLogToFile::ProgramDir()) +
                            "/LogLogFile.Txt");
    instance.SetOverwriteExistingFile(false);
    instance.SetLoggingActive(true);
    instance.SetMaxSize(5000000);
    instance.SetMaxHistory(5);
    instance.LogTags().clear();
    return true;
  }();
  static_cast<void>(configured);
  return instance;
}

}  // namespace vantor::logging
