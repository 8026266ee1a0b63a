#pragma once
// TLogToFile appends lines of text to log files. It opens a file on first use and keeps
// a list of the files it holds open, can put a prefix, the date and time and a separator
// in front of each line and a suffix behind it, lets a line through only when its tag is
// enabled, and after each write turns an over-size file into a numbered archive while
// shifting the older archives up. Its three jobs each have a file of their own, which
// this class puts together: the open file (log_file.h), the layout of a line and the
// tags (line_format.h) and the rotation into archives (rotation.h).
//
// File names: an empty name means LogFileName(); a name starting with "/" is used as it
// stands; any other name is taken relative to the program's folder (ProgramDir()), never
// the current folder. The open-file list is keyed by the upper-cased full name, so two
// names that differ only in case refer to the same open file.
//
// Used from one thread only; nothing is locked.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "logging/fatal_signal_slot.h"
#include "logging/line_format.h"
#include "logging/log_file.h"

namespace vantor::logging {

// Raised before a line is written and after it has been written and the file archived,
// with the arguments of the write and the full file name.
using TBeforeWriteToLogEvent =
    std::function<void(const std::string& NewText, int SpaceBefore, int SpaceAfter, const std::string& FileName)>;
using TAfterWriteToLogEvent = TBeforeWriteToLogEvent;

class TLogToFile {
 public:
  TLogToFile();
  ~TLogToFile();  // closes every open file
  TLogToFile(const TLogToFile&) = delete;
  TLogToFile& operator=(const TLogToFile&) = delete;

  // The folder that relative file names are taken from, with a trailing "/". It is the
  // folder of the running executable unless SetProgramDir has named another one.
  static std::string ProgramDir();
  static void SetProgramDir(std::string dir);

  // The text without its last character when that is a "/", otherwise unchanged.
  static std::string StripOffTrailingSlash(const std::string& sDirectory);

  // The full name that a file name stands for (see the head of this file).
  std::string ResolveFileName(const std::string& FileName) const;

  // Settings.
  const std::string& LogFileName() const { return FLogFileName; }
  void SetLogFileName(std::string value) { FLogFileName = std::move(value); }
  // Size in bytes above which a file is archived; 0 or less never archives.
  int MaxSize() const { return FMaxSize; }
  void SetMaxSize(int value) { FMaxSize = value; }
  // Archive depth: the series holds archives 1 to MaxHistory + 1; below 1 the log file
  // is never moved and keeps growing.
  int MaxHistory() const { return FMaxHistory; }
  void SetMaxHistory(int value) { FMaxHistory = value; }
  // When true, opening a file truncates it instead of appending to it.
  bool OverwriteExistingFile() const { return FOverwriteExistingFile; }
  void SetOverwriteExistingFile(bool value) { FOverwriteExistingFile = value; }
  // When true, Loaded() truncates the default file.
  bool ClearonCreate() const { return FClearonCreate; }
  void SetClearonCreate(bool value) { FClearonCreate = value; }
  bool IncDateTime() const { return FFormat.incDateTime; }
  void SetIncDateTime(bool value) { FFormat.incDateTime = value; }
  bool IncPrefix() const { return FFormat.incPrefix; }
  void SetIncPrefix(bool value) { FFormat.incPrefix = value; }
  bool IncSeparator() const { return FFormat.incSeparator; }
  void SetIncSeparator(bool value) { FFormat.incSeparator = value; }
  bool IncSuffix() const { return FFormat.incSuffix; }
  void SetIncSuffix(bool value) { FFormat.incSuffix = value; }
  const std::string& Prefix() const { return FFormat.prefix; }
  void SetPrefix(std::string value) { FFormat.prefix = std::move(value); }
  const std::string& Separator() const { return FFormat.separator; }
  void SetSeparator(std::string value) { FFormat.separator = std::move(value); }
  const std::string& Suffix() const { return FFormat.suffix; }
  void SetSuffix(std::string value) { FFormat.suffix = std::move(value); }
  // Format of the date and time of each line, as FormatDateTime takes it. A write that
  // finds it empty sets it to "c".
  const std::string& DateTimeFormatStr() const { return FFormat.dateTimeFormat; }
  void SetDateTimeFormatStr(std::string value) { FFormat.dateTimeFormat = std::move(value); }
  // Enabled tags; a line passes when its tag is in here or reads "ALL" in any case.
  TLogTags& LogTags() { return FLogTags; }
  const TLogTags& LogTags() const { return FLogTags; }
  // When false, writes do nothing.
  bool LoggingActive() const { return FLoggingActive; }
  void SetLoggingActive(bool value) { FLoggingActive = value; }
  // When false, files are never archived.
  bool ArchiveActive() const { return FArchiveActive; }
  void SetArchiveActive(bool value) { FArchiveActive = value; }
  const TBeforeWriteToLogEvent& OnBeforeWriteToLog() const { return FOnBeforeWriteToLog; }
  void SetOnBeforeWriteToLog(TBeforeWriteToLogEvent handler) { FOnBeforeWriteToLog = std::move(handler); }
  const TAfterWriteToLogEvent& OnAfterWriteToLog() const { return FOnAfterWriteToLog; }
  void SetOnAfterWriteToLog(TAfterWriteToLogEvent handler) { FOnAfterWriteToLog = std::move(handler); }

  // After the settings are in place: when ClearonCreate is true, opens the default file
  // truncating it and closes it again.
  void Loaded();

  // Writes SpaceBefore empty lines, the line [Prefix][date-time][Separator]NewText[Suffix]
  // (each piece as its Inc setting says) and SpaceAfter empty lines, each ended by "\n";
  // closes the file unless KeepOpen, then archives it when it has grown past MaxSize.
  // Does nothing when logging is off or the tag is not enabled. Throws EInOutError when
  // the file cannot be opened (after OnBeforeWriteToLog) or written.
  void WriteToLogFile(const std::string& NewText, int SpaceBefore = 0, int SpaceAfter = 0, bool KeepOpen = false,
                      const std::string& LogTag = "All", const std::string& FileName = "");

  // Writes one line whose text appendText(std::string& line) appends to the line being
  // built: the same line, file handling and archiving as WriteToLogFile(text, 0, 0,
  // KeepOpen, "All", FileName), but the text is formatted straight into the writer's own
  // line buffer instead of a string of its own. A file held open that was moved away or
  // deleted from outside is noticed within a second and opened anew under its name.
  template <class AppendText>
  void WriteLine(const std::string& FileName, bool KeepOpen, AppendText&& appendText) {
    if (!FLoggingActive) return;
    if (FOnBeforeWriteToLog || FOnAfterWriteToLog) {
      // The handlers take the text as a string of its own.
      std::string text;
      appendText(text);
      WriteToLogFile(text, 0, 0, KeepOpen, "All", FileName);
      return;
    }
    std::string& line = BeginLine();
    appendText(line);
    EndLine(FileName, KeepOpen);
  }

  // Two lines as two WriteLine calls would write them, in one write: a reader of the file
  // (or a crash) never finds the first without the second, the file is archived only
  // after both, and a busy log costs one system call per pair instead of two.
  template <class AppendFirst, class AppendSecond>
  void WriteTwoLines(const std::string& FileName, bool KeepOpen, AppendFirst&& appendFirst,
                     AppendSecond&& appendSecond) {
    if (!FLoggingActive) return;
    if (FOnBeforeWriteToLog || FOnAfterWriteToLog) {
      WriteLine(FileName, KeepOpen, appendFirst);
      WriteLine(FileName, KeepOpen, appendSecond);
      return;
    }
    std::string& line = BeginLine();
    appendFirst(line);
    FFormat.AppendTail(line);
    FFormat.AppendHead(line);
    appendSecond(line);
    EndLine(FileName, KeepOpen);
  }

  // Holds two lines back instead of writing them (laid out as WriteTwoLines lays them
  // out, the file opened and held open): they go out in front of what the writer writes
  // next, in the same write when that is a line of the same file (WriteLine,
  // WriteTwoLines), on WriteHeld, or before anything else the writer does with its files.
  // Should the process die of a fatal signal meanwhile, the signal handler writes them
  // (see fatal_signal_slot.h). Pairs held one after the other wait together, in order,
  // to leave in one write, up to kMaxHeldBytes: a pair that would pass it first writes
  // what is held, and one longer than that alone is written at once with what is held.
  // Lines for another file than the held ones write those first. With a write handler set
  // (OnBeforeWriteToLog, OnAfterWriteToLog) nothing is held; the lines are written at
  // once. Throws EInOutError when the file cannot be opened or what is held written.
  template <class AppendFirst, class AppendSecond>
  void HoldTwoLines(const std::string& FileName, AppendFirst&& appendFirst, AppendSecond&& appendSecond) {
    if (!FLoggingActive) return;
    if (FOnBeforeWriteToLog || FOnAfterWriteToLog) {
      WriteTwoLines(FileName, true, appendFirst, appendSecond);
      return;
    }
    std::string& line = BeginLine();
    appendFirst(line);
    FFormat.AppendTail(line);
    FFormat.AppendHead(line);
    appendSecond(line);
    HoldLine(FileName);
  }

  // Appends one line laid out as this writer lays out the lines of its files (the head,
  // the text appendText(std::string& line) appends, the tail and the line end), for a copy
  // of the log written elsewhere (standard output).
  template <class AppendText>
  void AppendLine(std::string& out, AppendText&& appendText) {
    FFormat.AppendHead(out);
    appendText(out);
    FFormat.AppendTail(out);
  }

  // Writes the held lines, if any (see HoldTwoLines). A failure to write them throws
  // EInOutError; they are not held any longer either way.
  void WriteHeld();
  bool HoldsLines() const { return !FHeld.empty(); }
  // What HoldTwoLines keeps back at most before it writes.
  static constexpr std::size_t kMaxHeldBytes = 64u << 10;

  // Opens the file unless it is open already; returns its index in the open-file list,
  // or -1 (the list unchanged) when it cannot be opened.
  int CreateLogFile(const std::string& FileName);
  // Closes the file if it is open.
  void CloseLogFile(const std::string& FileName);
  // When the file is larger than MaxSize: deletes the oldest archive, shifts archives
  // 1..MaxHistory up by one and renames the file to archive 1. Archive k of
  // "dir/Base.Ext" is "dir/Base<k>..Ext". Renames and deletions that fail are skipped.
  void ArchiveLogFiles(const std::string& FileName);
  // Closes the file if it is open; otherwise truncates it, creating it when missing.
  void ClearLogFile(const std::string& FileName);
  // Closes every open file and empties the list.
  void ClearLogFileList();
  bool LogFileAlreadyOpen(const std::string& FileName) const;
  // Index of the file in the open-file list, -1 when it is not there.
  int GetFileObjIndex(const std::string& FileName) const;
  // Closes the file at that index and removes its entry; an index outside the list is
  // ignored.
  void CloseOpenLogFile(int Index);
  // Number of entries in the open-file list.
  int LogFileCount() const { return static_cast<int>(FLogFiles.size()); }

 private:
  struct Entry {
    std::string key;  // upper-cased full name
    std::unique_ptr<TLogFileObj> file;
  };

  // The upper-cased full name that keys the open-file list. The last one is remembered:
  // a writer mostly writes to one file, and every line looks it up.
  const std::string& KeyOf(const std::string& fullName) const;
  int IndexOfResolved(const std::string& fullName) const;
  int OpenResolved(const std::string& fullName, std::string& errorText);
  void ArchiveResolved(const std::string& fullName);
  // The line buffer, emptied and holding the head of a line.
  std::string& BeginLine();
  // Ends the line in the buffer (suffix, line end) and writes it as WriteToLogFile does,
  // behind the held lines when they belong to the same file.
  void EndLine(const std::string& FileName, bool KeepOpen);
  // Ends the line in the buffer and holds it back (see HoldTwoLines).
  void HoldLine(const std::string& FileName);
  // WriteHeld for the operations that close or move files, which throw no write error:
  // a failure to write the held lines drops them.
  void WriteHeldBeforeClosing() noexcept;
  // The file of an entry, opened anew under its name when it was moved away or deleted.
  TLogFileObj& Current(int index);

  std::string FLogFileName = "LogFile.Txt";
  int FMaxSize = 0;
  int FMaxHistory = 0;
  bool FOverwriteExistingFile = false;
  bool FClearonCreate = false;
  LineFormat FFormat;
  TLogTags FLogTags;
  bool FLoggingActive = true;
  bool FArchiveActive = true;
  std::vector<Entry> FLogFiles;
  std::string FLine;  // the line being written by WriteLine, reused from line to line
  // Lines held back by HoldTwoLines, the full name of their file, and the slot through
  // which a fatal signal writes them. FHeld keeps the room of kMaxHeldBytes from the
  // first hold on, so the bytes the slot points at never move while they are held.
  std::string FHeld;
  std::string FHeldName;
  FatalSignalSlot FCrashSlot;
  mutable std::string FLastName;
  mutable std::string FLastKey;
  TBeforeWriteToLogEvent FOnBeforeWriteToLog;
  TAfterWriteToLogEvent FOnAfterWriteToLog;
};

// The process-wide writer, made on first use: LogFileName is the program's folder +
// "/LogLogFile.Txt", appending, MaxSize 5000000, MaxHistory 5, no tags enabled.
TLogToFile& Logger();

}  // namespace vantor::logging
