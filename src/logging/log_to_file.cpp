#include "logging/log_to_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/errors.h"
#include "logging/rotation.h"

namespace vantor::logging {
namespace {

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ToUpperAscii);
  return out;
}

// Empties a buffer when it goes out of scope, whichever way.
struct ClearOnExit {
  std::string& text;
  ~ClearOnExit() { text.clear(); }
};

// Whether two full names are one file of the open-file list (which ignores case).
bool SameFile(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ToUpperAscii(x) == ToUpperAscii(y); });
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

TLogToFile::TLogToFile() = default;

TLogToFile::~TLogToFile() { ClearLogFileList(); }

std::string TLogToFile::ProgramDir() { return ProgramDirStorage(); }

void TLogToFile::SetProgramDir(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  ProgramDirStorage() = std::move(dir);
}

std::string TLogToFile::StripOffTrailingSlash(const std::string& sDirectory) {
  if (!sDirectory.empty() && sDirectory.back() == '/') return sDirectory.substr(0, sDirectory.size() - 1);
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

std::string& TLogToFile::BeginLine() {
  FLine.clear();
  FFormat.AppendHead(FLine);
  return FLine;
}

void TLogToFile::EndLine(const std::string& FileName, bool KeepOpen) {
  FFormat.AppendTail(FLine);
  const std::string& fullName = FileName.empty() || FileName.front() != '/' ? ResolveFileName(FileName) : FileName;
  // Lines held for another file go out first, on their own.
  if (!FHeld.empty() && !SameFile(FHeldName, fullName)) WriteHeld();
  std::string errorText;
  const int index = OpenResolved(fullName, errorText);
  if (index < 0) throw EInOutError("cannot open log file " + fullName + ": " + errorText);
  if (FHeld.empty()) {
    Current(index).Write(FLine);
  } else {
    // From here on the held lines are written the usual way, not by a fatal signal; they
    // are held no longer even when the write fails (the failure is thrown).
    FCrashSlot.Clear();
    const ClearOnExit release{FHeld};
    Current(index).Write(FHeld, FLine);
  }
  if (!KeepOpen) CloseOpenLogFile(index);
  ArchiveResolved(fullName);
}

void TLogToFile::HoldLine(const std::string& FileName) {
  FFormat.AppendTail(FLine);
  const std::string fullName = ResolveFileName(FileName);
  // What is held for another file, or what would pass the bound with these lines, goes
  // first.
  if (!FHeld.empty() && (!SameFile(FHeldName, fullName) || FHeld.size() + FLine.size() > kMaxHeldBytes)) WriteHeld();
  std::string errorText;
  const int index = OpenResolved(fullName, errorText);
  if (index < 0) throw EInOutError("cannot open log file " + fullName + ": " + errorText);
  TLogFileObj& file = Current(index);
  if (FLine.size() > kMaxHeldBytes) {
    // Longer than what is ever held (a frame of 128 KiB in hex): written now.
    Current(index).Write(FLine);
    ArchiveResolved(fullName);
    return;
  }
  if (FHeld.capacity() < kMaxHeldBytes) FHeld.reserve(kMaxHeldBytes);
  FHeld += FLine;
  FHeldName = fullName;
  if (!file.FileIsOpen() || !FCrashSlot.Set(file.Descriptor(), FHeld.data(), FHeld.size())) {
    // Nothing can write them should the process die: they are written now.
    WriteHeld();
  }
}

void TLogToFile::WriteHeld() {
  if (FHeld.empty()) return;
  FCrashSlot.Clear();
  {
    const ClearOnExit release{FHeld};
    std::string errorText;
    const int index = OpenResolved(FHeldName, errorText);
    if (index < 0) throw EInOutError("cannot open log file " + FHeldName + ": " + errorText);
    Current(index).Write(FHeld);
  }
  ArchiveResolved(FHeldName);
}

void TLogToFile::WriteHeldBeforeClosing() noexcept {
  try {
    WriteHeld();
  } catch (const EInOutError&) {
    // Closing has no caller to tell: the lines are lost as those of any failed write.
  }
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

void TLogToFile::WriteToLogFile(const std::string& NewText, int SpaceBefore, int SpaceAfter, bool KeepOpen,
                                const std::string& LogTag, const std::string& FileName) {
  if (!FLoggingActive) return;
  WriteHeld();
  const std::string fullName = ResolveFileName(FileName);
  if (!TagEnabled(FLogTags, LogTag)) return;

  // A line for a file that is not held open, with no handler to watch the open-file
  // list meanwhile: the file is opened, written and closed without entering the list.
  if (!KeepOpen && !FOnBeforeWriteToLog && !FOnAfterWriteToLog && IndexOfResolved(fullName) < 0) {
    TLogFileObj file(fullName);
    std::string errorText;
    if (!file.Open(FOverwriteExistingFile, errorText))
      throw EInOutError("cannot open log file " + fullName + ": " + errorText);
    file.Write(FFormat.Block(NewText, SpaceBefore, SpaceAfter));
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

  Current(index).Write(FFormat.Block(NewText, SpaceBefore, SpaceAfter));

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
  WriteHeldBeforeClosing();
  const int index = GetFileObjIndex(FileName);
  if (index >= 0) CloseOpenLogFile(index);
}

void TLogToFile::ArchiveLogFiles(const std::string& FileName) {
  WriteHeldBeforeClosing();
  ArchiveResolved(ResolveFileName(FileName));
}

void TLogToFile::ArchiveResolved(const std::string& fullName) {
  if (!FArchiveActive || FMaxSize <= 0) return;
  // A file held open knows its size; any other is asked for it.
  const int index = IndexOfResolved(fullName);
  TLogFileObj* held = index >= 0 ? FLogFiles[static_cast<std::size_t>(index)].file.get() : nullptr;
  const bool open = held != nullptr && held->FileIsOpen();
  long long size = 0;
  if (open) {
    size = held->Size();
  } else {
    struct stat st {};
    if (::stat(fullName.c_str(), &st) != 0) return;
    size = st.st_size;
  }
  if (!PastMaxSize(size, FMaxSize)) return;

  ShiftArchives(fullName, FMaxHistory);
  if (FMaxHistory < 1) return;
  // A file held open would otherwise keep receiving lines under its archive name, so
  // its handle is closed for the rename and reopened on the fresh file.
  if (open) held->Close();
  MoveToFirstArchive(fullName);
  if (open) {
    std::string errorText;
    if (!held->Open(false, errorText)) CloseOpenLogFile(index);
  }
}

void TLogToFile::ClearLogFile(const std::string& FileName) {
  WriteHeld();
  const std::string fullName = ResolveFileName(FileName);
  const int index = IndexOfResolved(fullName);
  if (index >= 0) {
    CloseOpenLogFile(index);
    return;
  }
  TLogFileObj file(fullName);
  std::string errorText;
  if (!file.Open(true, errorText)) throw EInOutError("cannot clear log file " + fullName + ": " + errorText);
}

void TLogToFile::ClearLogFileList() {
  WriteHeldBeforeClosing();
  for (Entry& entry : FLogFiles) entry.file->Close();
  FLogFiles.clear();
}

bool TLogToFile::LogFileAlreadyOpen(const std::string& FileName) const { return GetFileObjIndex(FileName) >= 0; }

int TLogToFile::GetFileObjIndex(const std::string& FileName) const {
  return IndexOfResolved(ResolveFileName(FileName));
}

void TLogToFile::CloseOpenLogFile(int Index) {
  WriteHeldBeforeClosing();
  if (Index < 0 || Index >= LogFileCount()) return;
  const auto it = FLogFiles.begin() + Index;
  it->file->Close();
  FLogFiles.erase(it);
}

TLogToFile& Logger() {
  static TLogToFile instance;
  static const bool configured = [] {
    instance.SetLogFileName(TLogToFile::StripOffTrailingSlash(TLogToFile::ProgramDir()) + "/LogLogFile.Txt");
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
