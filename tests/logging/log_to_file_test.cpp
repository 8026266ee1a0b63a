#include "logging/log_to_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/errors.h"
#include "logging/datetime_format.h"
#include "support/temp_dir.h"
#include "support/write_calls.h"

namespace vantor::logging {
namespace {

namespace fs = std::filesystem;

// Returns an empty string for a missing file too, so a test that must tell missing from empty also
// asks fs::exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every test gets a fresh program folder and a writer with the defaults.
class LogToFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is kept for TearDown, because it is process-wide: the ProcessWideLogger test
    // compares the shared logger's file name with the folder in force when it runs.
    savedProgramDir_ = TLogToFile::ProgramDir();
    TLogToFile::SetProgramDir(programDir_.dir());
  }
  void TearDown() override { TLogToFile::SetProgramDir(savedProgramDir_); }

  fs::path InProgramDir(const std::string& name) const { return programDir_.path() / name; }

  // Declared before log_, so the writer is destroyed first and can still write or close its files
  // while the folder object exists.
  test::TempDir programDir_;
  std::string savedProgramDir_;
  TLogToFile log_;
};

// Both limits start at 0, which leaves archiving without effect although ArchiveActive is true.
// With every layout switch off, a line is just its text and a newline.
TEST_F(LogToFileTest, DefaultsOfANewWriter) {
  EXPECT_EQ(log_.LogFileName(), "LogFile.Txt");
  EXPECT_EQ(log_.DateTimeFormatStr(), "c");
  EXPECT_EQ(log_.MaxSize(), 0);
  EXPECT_EQ(log_.MaxHistory(), 0);
  EXPECT_TRUE(log_.LoggingActive());
  EXPECT_TRUE(log_.ArchiveActive());
  EXPECT_FALSE(log_.OverwriteExistingFile());
  EXPECT_FALSE(log_.IncDateTime() || log_.IncPrefix() || log_.IncSeparator() || log_.IncSuffix());
  EXPECT_TRUE(log_.LogTags().empty());

  log_.WriteToLogFile("first");
  EXPECT_EQ(ReadFile(InProgramDir("LogFile.Txt")), "first\n");
}

TEST(ProcessWideLogger, Settings) {
  TLogToFile& log = Logger();
  EXPECT_EQ(&log, &Logger());
  EXPECT_EQ(log.LogFileName(), TLogToFile::StripOffTrailingSlash(TLogToFile::ProgramDir()) + "/LogLogFile.Txt");
  EXPECT_EQ(log.MaxSize(), 5000000);
  EXPECT_EQ(log.MaxHistory(), 5);
  EXPECT_FALSE(log.OverwriteExistingFile());
  EXPECT_TRUE(log.LoggingActive());
  EXPECT_TRUE(log.LogTags().empty());
}

TEST_F(LogToFileTest, TagFilter) {
  const struct {
    const char* tag;
    std::vector<std::string> enabled;
    bool written;
  } cases[] = {
      {"All", {}, true}, {"ALL", {}, true},    {"aLl", {}, true},          {"RX", {}, false},
      {"", {}, false},   {"rx", {"RX"}, true}, {"Rx", {"rX", "TX"}, true}, {"Debug", {"RX", "TX"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    TLogToFile log;
    log.LogTags().insert(c.enabled.begin(), c.enabled.end());
    bool before = false;
    log.SetOnBeforeWriteToLog([&](const std::string&, int, int, const std::string&) { before = true; });
    const fs::path file = InProgramDir(std::string("tag-") + c.tag + ".log");
    log.WriteToLogFile("line", 0, 0, false, c.tag, file.string());
    EXPECT_EQ(fs::exists(file), c.written);
    EXPECT_EQ(before, c.written);
    if (c.written) {
      EXPECT_EQ(ReadFile(file), "line\n");
    }
  }
}

// The call asks for empty lines around the text and for the file to be held open, and still
// nothing may be created, listed or reported.
TEST_F(LogToFileTest, InactiveWriterCreatesNothing) {
  int events = 0;
  log_.SetOnBeforeWriteToLog([&](const std::string&, int, int, const std::string&) { ++events; });
  log_.SetOnAfterWriteToLog([&](const std::string&, int, int, const std::string&) { ++events; });
  log_.SetLoggingActive(false);
  log_.WriteToLogFile("line", 1, 1, true, "All", "");
  EXPECT_TRUE(fs::is_empty(programDir_.path()));
  EXPECT_EQ(log_.LogFileCount(), 0);
  EXPECT_EQ(events, 0);
}

TEST_F(LogToFileTest, LineLayout) {
  const struct {
    bool prefix, dateTime, separator, suffix;
    const char* expected;
  } cases[] = {
      {false, false, false, false, "text\n"},   {true, true, true, true, "P:<stamp>---text;\n"},
      {true, false, false, true, "P:text;\n"},  {false, true, true, false, "<stamp>---text\n"},
      {false, false, true, false, "---text\n"},
  };
  // A format of quoted text only gives a stamp that does not depend on the clock.
  log_.SetDateTimeFormatStr("'<stamp>'");
  log_.SetPrefix("P:");
  log_.SetSeparator("---");
  log_.SetSuffix(";");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    log_.SetIncPrefix(c.prefix);
    log_.SetIncDateTime(c.dateTime);
    log_.SetIncSeparator(c.separator);
    log_.SetIncSuffix(c.suffix);
    log_.ClearLogFile("layout.log");
    log_.WriteToLogFile("text", 0, 0, false, "All", "layout.log");
    EXPECT_EQ(ReadFile(InProgramDir("layout.log")), c.expected);
  }
}

// The second and third arguments count empty lines before and after the text. With 2 and 1 the
// file gets two newlines, the line with its own newline, and one more newline.
TEST_F(LogToFileTest, EmptyLinesBeforeAndAfter) {
  log_.WriteToLogFile("line", 2, 1);
  log_.WriteToLogFile("next", 0, 0);
  EXPECT_EQ(ReadFile(InProgramDir("LogFile.Txt")), "\n\nline\n\nnext\n");
}

TEST_F(LogToFileTest, TimeStampUsesTheFormat) {
  log_.SetIncDateTime(true);
  log_.SetIncSeparator(true);
  log_.SetSeparator("---");
  log_.SetDateTimeFormatStr("hh:nn:ss:zzz");
  log_.WriteToLogFile("text");
  EXPECT_THAT(ReadFile(InProgramDir("LogFile.Txt")),
              ::testing::MatchesRegex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]:[0-9]{3}---text\n"));
}

TEST_F(LogToFileTest, EmptyDateTimeFormatBecomesC) {
  log_.SetIncDateTime(true);
  log_.SetIncSeparator(true);
  log_.SetSeparator("---");
  log_.SetDateTimeFormatStr("");
  const TDateTime before = Now();
  log_.WriteToLogFile("text");
  const TDateTime after = Now();
  EXPECT_EQ(log_.DateTimeFormatStr(), "c");

  const std::string content = ReadFile(InProgramDir("LogFile.Txt"));
  // If the separator were missing, find would give npos, stamp would be the whole content, and the
  // next check would fail.
  const std::string stamp = content.substr(0, content.find("---"));
  EXPECT_EQ(content, stamp + "---text\n");
  EXPECT_FALSE(stamp.empty());
  // "c" has a resolution of one second; the write lies between the two readings.
  EXPECT_TRUE(stamp == FormatDateTime("c", before) || stamp == FormatDateTime("c", after)) << stamp;
}

TEST_F(LogToFileTest, AppendsOrOverwritesAnExistingFile) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    // Written anew in each round, since the first round leaves two lines behind.
    WriteFile(InProgramDir("LogFile.Txt"), "old\n");
    log_.SetOverwriteExistingFile(overwrite);
    log_.WriteToLogFile("new");
    EXPECT_EQ(ReadFile(InProgramDir("LogFile.Txt")), overwrite ? "new\n" : "old\nnew\n");
  }
}

// The size is compared after the line is written, so the line that crosses the limit still goes
// into the old file, which is then renamed. The name has no file until the next line creates it.
TEST_F(LogToFileTest, ArchivesOnlyWhenStrictlyLargerThanMaxSize) {
  log_.SetMaxSize(10);
  log_.SetMaxHistory(1);
  const fs::path file = InProgramDir("LogFile.Txt");
  const fs::path archive1 = InProgramDir("LogFile1..Txt");

  log_.WriteToLogFile("123456789");  // exactly 10 bytes
  EXPECT_EQ(ReadFile(file), "123456789\n");
  EXPECT_FALSE(fs::exists(archive1));

  // Two more bytes make 12, which is above 10; the 10 bytes before were not.
  log_.WriteToLogFile("x");  // 12 bytes
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ReadFile(archive1), "123456789\nx\n");

  log_.WriteToLogFile("y");
  EXPECT_EQ(ReadFile(file), "y\n");
  EXPECT_EQ(ReadFile(archive1), "123456789\nx\n");
}

// Each line is 6 bytes with its newline, above the limit of 5, so each write rotates. A MaxHistory
// of 5 keeps six archives, number 1 being the newest: after seven writes archive 1 holds file7,
// archive 6 holds file2, and file1 is gone.
TEST_F(LogToFileTest, SevenRotationsKeepTheSixMostRecentFiles) {
  log_.SetLogFileName("LogLogFile.Txt");
  log_.SetMaxSize(5);
  log_.SetMaxHistory(5);
  for (int i = 1; i <= 7; ++i) log_.WriteToLogFile("file" + std::to_string(i));

  EXPECT_FALSE(fs::exists(InProgramDir("LogLogFile.Txt")));
  EXPECT_FALSE(fs::exists(InProgramDir("LogLogFile7..Txt")));
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(ReadFile(InProgramDir("LogLogFile" + std::to_string(k) + "..Txt")),
              "file" + std::to_string(8 - k) + "\n");
  }
}

// Each row has one reason not to archive: a size limit of zero or below, no history, or the switch
// turned off. In the last two rows the first line alone, 6 bytes with its newline, is above the
// limit of 5.
TEST_F(LogToFileTest, NoArchivingWhenSwitchedOff) {
  const struct {
    int maxSize, maxHistory;
    bool archiveActive;
  } cases[] = {{0, 5, true}, {-1, 5, true}, {5, 0, true}, {5, 5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxSize << " " << c.maxHistory << " " << c.archiveActive);
    TLogToFile log;
    log.SetMaxSize(c.maxSize);
    log.SetMaxHistory(c.maxHistory);
    log.SetArchiveActive(c.archiveActive);
    // All cases use the same default file, so the lines of the case before must be removed first.
    log.ClearLogFile("");
    for (const char* line : {"first", "second", "third"}) log.WriteToLogFile(line);
    EXPECT_EQ(ReadFile(InProgramDir("LogFile.Txt")), "first\nsecond\nthird\n");
    EXPECT_FALSE(fs::exists(InProgramDir("LogFile1..Txt")));
  }
}

// The number goes in front of the first dot, and a dot and the last extension follow it. That
// gives the double dot, and it drops the middle part of a.b.log. A name without an extension ends
// in the added dot.
TEST_F(LogToFileTest, ArchiveNames) {
  const struct {
    const char* name;
    const char* archive1;
  } cases[] = {
      {"LogLogFile.Txt", "LogLogFile1..Txt"},
      {"trace", "trace1."},
      {"a.b.log", "a1..log"},
  };
  log_.SetMaxSize(3);
  log_.SetMaxHistory(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(InProgramDir(c.name), "older");
    log_.ArchiveLogFiles(c.name);
    WriteFile(InProgramDir(c.name), "newer");
    // The second call has to move the first archive on to number 2 before it renames the file to
    // number 1; otherwise "older" would be overwritten.
    log_.ArchiveLogFiles(c.name);
    EXPECT_FALSE(fs::exists(InProgramDir(c.name)));
    EXPECT_EQ(ReadFile(InProgramDir(c.archive1)), "newer");
    std::string archive2 = c.archive1;
    // Replaces the first digit 1 in the name, which turns trace1. into trace2. for example.
    archive2.replace(archive2.find('1'), 1, "2");
    EXPECT_EQ(ReadFile(InProgramDir(archive2)), "older");
  }
}

// The first line is 10 bytes and rotates at once. The writer then holds a new file open under the
// same name, and the short second line lands there.
TEST_F(LogToFileTest, FileHeldOpenIsArchivedAndReopened) {
  log_.SetMaxSize(5);
  log_.SetMaxHistory(3);
  log_.WriteToLogFile("long line", 0, 0, true);
  EXPECT_TRUE(log_.LogFileAlreadyOpen(""));
  log_.WriteToLogFile("b", 0, 0, true);
  log_.CloseLogFile("");
  EXPECT_EQ(ReadFile(InProgramDir("LogFile1..Txt")), "long line\n");
  EXPECT_EQ(ReadFile(InProgramDir("LogFile.Txt")), "b\n");
}

// A file held open between lines: the size is kept in memory, yet the rotation comes
// at the same size (strictly above MaxSize, counting what the file held before it was
// opened) and with the same archive names.
TEST_F(LogToFileTest, HeldOpenFileRotatesAtTheSameSizeWithTheSameNames) {
  log_.SetMaxSize(10);
  log_.SetMaxHistory(5);
  const fs::path file = InProgramDir("LogFile.Txt");
  WriteFile(file, "1234567\n");  // 8 bytes before the writer opens it
  auto line = [&](const std::string& text) { log_.WriteLine("", true, [&](std::string& out) { out += text; }); };
  line("a");  // exactly 10 bytes
  EXPECT_FALSE(fs::exists(InProgramDir("LogFile1..Txt")));
  line("b");  // 12 bytes
  EXPECT_EQ(ReadFile(InProgramDir("LogFile1..Txt")), "1234567\na\nb\n");
  EXPECT_EQ(ReadFile(file), "");  // opened anew, empty
  for (int i = 1; i <= 7; ++i) line("file" + std::to_string(i) + "-long");
  EXPECT_FALSE(fs::exists(InProgramDir("LogFile7..Txt")));
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(ReadFile(InProgramDir("LogFile" + std::to_string(k) + "..Txt")),
              "file" + std::to_string(8 - k) + "-long\n");
  }
  EXPECT_TRUE(log_.LogFileAlreadyOpen(""));
}

TEST_F(LogToFileTest, WriteLineAndWriteTwoLinesWriteWhatWriteToLogFileWrites) {
  log_.SetIncPrefix(true);
  log_.SetPrefix("P:");
  log_.SetIncDateTime(true);
  log_.SetDateTimeFormatStr("yyyy");
  log_.SetIncSeparator(true);
  log_.SetSeparator("---");
  log_.SetIncSuffix(true);
  log_.SetSuffix(";");
  log_.WriteToLogFile("text", 0, 0, false, "All", "a.txt");
  log_.WriteLine("b.txt", false, [](std::string& out) { out += "text"; });
  log_.WriteLine("b.txt", true, [](std::string& out) {
    out += "te";
    out += "xt";
  });
  log_.CloseLogFile("b.txt");
  // Two lines in one write: the same text as two single lines.
  log_.WriteTwoLines(
      "c.txt", false, [](std::string& out) { out += "text"; },
      [](std::string& out) {
        out += "te";
        out += "xt";
      });
  const std::string one = ReadFile(InProgramDir("a.txt"));
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(ReadFile(InProgramDir("b.txt")), one + one);
  EXPECT_EQ(ReadFile(InProgramDir("c.txt")), one + one);
}

// A user or a rotation tool moves the log away (or deletes it): within a second later
// lines go to a new file under the name, and nothing written before is lost.
TEST_F(LogToFileTest, AHeldFileMovedAwayIsReopenedUnderItsName) {
  const fs::path file = InProgramDir("LogFile.Txt");
  const fs::path moved = InProgramDir("moved.txt");
  auto line = [&](const std::string& text) { log_.WriteLine("", true, [&](std::string& out) { out += text; }); };
  line("before");
  fs::rename(file, moved);
  int written = 0;
  // Generous: only a logger that never looks again keeps the new file away.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
    line("meanwhile");
    ++written;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(file)) << "no new file after 20 s";
  line("after");
  const std::string old = ReadFile(moved);
  const std::string fresh = ReadFile(file);
  EXPECT_EQ(old.rfind("before\n", 0), 0u);
  EXPECT_EQ(fresh.substr(fresh.size() - 6), "after\n");
  EXPECT_EQ(fresh.find("before"), std::string::npos);
  // Every line is in one of the two files, once.
  std::size_t count = 0;
  for (const std::string* text : {&old, &fresh})
    for (std::size_t at = text->find("meanwhile"); at != std::string::npos; at = text->find("meanwhile", at + 1))
      ++count;
  EXPECT_EQ(count, static_cast<std::size_t>(written));
  // Deleted rather than moved: the same.
  fs::remove(file);
  const auto deadline2 = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline2) {
    line("again");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(LogToFileTest, RelativeNamesLandInTheProgramFolder) {
  test::TempDir elsewhere;
  const fs::path savedCwd = fs::current_path();
  // Moves the working directory away from the program folder, so that a name resolved against the
  // wrong one shows up as a file in elsewhere. The directory is process-wide and is put back
  // before the checks.
  fs::current_path(elsewhere.path());
  log_.WriteToLogFile("relative", 0, 0, false, "All", "rel.log");
  log_.WriteToLogFile("default");
  log_.WriteToLogFile("absolute", 0, 0, false, "All", (elsewhere.path() / "abs.log").string());
  fs::current_path(savedCwd);

  EXPECT_EQ(ReadFile(InProgramDir("rel.log")), "relative\n");
  EXPECT_EQ(ReadFile(InProgramDir("LogFile.Txt")), "default\n");
  EXPECT_EQ(ReadFile(elsewhere.path() / "abs.log"), "absolute\n");
  EXPECT_FALSE(fs::exists(elsewhere.path() / "rel.log"));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "LogFile.Txt"));
}

// Lookup ignores case and takes a bare name or a full path. The spelling used first is the one on
// disk, so later spellings must not create a second file.
TEST_F(LogToFileTest, NamesDifferingInCaseShareOneOpenFile) {
  const int index = log_.CreateLogFile("Case.log");
  ASSERT_EQ(index, 0);
  EXPECT_EQ(log_.CreateLogFile("CASE.LOG"), index);
  EXPECT_EQ(log_.GetFileObjIndex("case.log"), index);
  EXPECT_TRUE(log_.LogFileAlreadyOpen(InProgramDir("cAsE.LoG").string()));
  EXPECT_EQ(log_.LogFileCount(), 1);

  log_.WriteToLogFile("through the other name", 0, 0, true, "All", "CASE.LOG");
  EXPECT_EQ(ReadFile(InProgramDir("Case.log")), "through the other name\n");
  EXPECT_FALSE(fs::exists(InProgramDir("CASE.LOG")));

  log_.CloseLogFile("case.LOG");
  EXPECT_FALSE(log_.LogFileAlreadyOpen("Case.log"));
  EXPECT_EQ(log_.LogFileCount(), 0);
}

// Indexes are positions in the list, so closing a file moves the later ones down: b.log goes from
// 1 to 0. An index kept across a close is stale, and one past the end is ignored.
TEST_F(LogToFileTest, OpenFileList) {
  EXPECT_EQ(log_.CreateLogFile("a.log"), 0);
  EXPECT_EQ(log_.CreateLogFile("b.log"), 1);
  EXPECT_EQ(log_.CreateLogFile("c.log"), 2);
  log_.CloseOpenLogFile(0);
  EXPECT_EQ(log_.GetFileObjIndex("a.log"), -1);
  EXPECT_EQ(log_.GetFileObjIndex("b.log"), 0);
  EXPECT_EQ(log_.GetFileObjIndex("c.log"), 1);
  log_.CloseOpenLogFile(5);
  EXPECT_EQ(log_.LogFileCount(), 2);
  log_.ClearLogFileList();
  EXPECT_EQ(log_.LogFileCount(), 0);
  EXPECT_FALSE(log_.LogFileAlreadyOpen("c.log"));
}

// What happens depends on the state of the file, so emptying one that is held open takes two
// calls: the first closes it, the second truncates it.
TEST_F(LogToFileTest, ClearLogFile) {
  // Held open: only closed, the content stays.
  log_.WriteToLogFile("kept", 0, 0, true, "All", "open.log");
  log_.ClearLogFile("open.log");
  EXPECT_FALSE(log_.LogFileAlreadyOpen("open.log"));
  EXPECT_EQ(ReadFile(InProgramDir("open.log")), "kept\n");

  // Closed: truncated.
  log_.ClearLogFile("open.log");
  EXPECT_TRUE(fs::exists(InProgramDir("open.log")));
  EXPECT_EQ(fs::file_size(InProgramDir("open.log")), 0u);

  // Missing: created empty.
  log_.ClearLogFile("new.log");
  EXPECT_TRUE(fs::exists(InProgramDir("new.log")));
  EXPECT_EQ(fs::file_size(InProgramDir("new.log")), 0u);
}

TEST_F(LogToFileTest, LoadedTruncatesTheDefaultFileOnlyWhenAsked) {
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear);
    WriteFile(InProgramDir("LogFile.Txt"), "old\n");
    log_.SetClearonCreate(clear);
    // Leaves no file open and the overwrite setting off, even when it truncated the file, so that
    // later lines are appended.
    log_.Loaded();
    EXPECT_EQ(log_.LogFileCount(), 0);
    EXPECT_FALSE(log_.OverwriteExistingFile());
    EXPECT_EQ(ReadFile(InProgramDir("LogFile.Txt")), clear ? "" : "old\n");
  }
}

TEST_F(LogToFileTest, EventsSurroundTheWriteAndTheArchiving) {
  log_.SetMaxSize(5);
  log_.SetMaxHistory(1);
  const std::string full = InProgramDir("LogFile.Txt").string();
  std::vector<std::string> calls;
  log_.SetOnBeforeWriteToLog([&](const std::string& text, int before, int after, const std::string& name) {
    calls.push_back("before " + text + " " + std::to_string(before) + " " + std::to_string(after) +
                    (name == full ? " full" : " ?") + " size=" + std::to_string(fs::file_size(name)));
  });
  log_.SetOnAfterWriteToLog([&](const std::string& text, int before, int after, const std::string& name) {
    calls.push_back("after " + text + " " + std::to_string(before) + " " + std::to_string(after) +
                    (name == full ? " full" : " ?") +
                    (fs::exists(InProgramDir("LogFile1..Txt")) ? " archived" : " in place"));
  });
  log_.WriteToLogFile("overflow", 2, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"before overflow 2 1 full size=0", "after overflow 2 1 full archived"}));
}

// CreateLogFile reports the failure as -1, while WriteToLogFile throws. The before event has been
// raised by then, so its receiver cannot count on a matching after event. The missing folder is
// not created.
TEST_F(LogToFileTest, UnopenableFileThrowsAfterTheBeforeEvent) {
  const std::string name = "missing-folder/x.log";
  EXPECT_EQ(log_.CreateLogFile(name), -1);
  EXPECT_EQ(log_.LogFileCount(), 0);

  bool before = false, after = false;
  log_.SetOnBeforeWriteToLog([&](const std::string&, int, int, const std::string&) { before = true; });
  log_.SetOnAfterWriteToLog([&](const std::string&, int, int, const std::string&) { after = true; });
  EXPECT_THROW(log_.WriteToLogFile("line", 0, 0, false, "All", name), EInOutError);
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);
  EXPECT_FALSE(fs::exists(InProgramDir("missing-folder")));
  EXPECT_EQ(log_.LogFileCount(), 0);
}

// A symbolic link in the log's place does not carry its lines into the file it names.
TEST_F(LogToFileTest, ALinkInTheLogsPlaceIsNotFollowed) {
  const fs::path victim = InProgramDir("victim.txt");
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, InProgramDir("linked.log"));
  EXPECT_THROW(log_.WriteToLogFile("line", 0, 0, false, "All", "linked.log"), EInOutError);
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "keep");
}

// On Linux /dev/full can be opened, but every write to it fails for lack of space, so this reaches
// the failure of the write and not that of the opening.
TEST_F(LogToFileTest, WriteErrorThrows) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_THROW(log_.WriteToLogFile("line", 0, 0, false, "All", "/dev/full"), EInOutError);
}

void Hold(TLogToFile& log, const std::string& file, const std::string& first, const std::string& second) {
  log.HoldTwoLines(
      file, [&](std::string& out) { out += first; }, [&](std::string& out) { out += second; });
}

// Lines held back reach the file in front of whatever the writer does next with its
// files, never after it and never twice; a line of the same file goes out with them in
// one write.
TEST_F(LogToFileTest, HeldLinesGoOutFirstWithWhateverComesNext) {
  const struct {
    const char* name;
    std::function<void(TLogToFile&)> next;
    const char* file;   // LogFile.Txt afterwards
    const char* other;  // other.log afterwards
    long long writes;   // write calls of the next step
  } cases[] = {
      {"a line of the same file", [](TLogToFile& l) { l.WriteLine("", true, [](std::string& o) { o += "reply"; }); },
       "request\nframe\nreply\n", "", 1},
      {"two lines of the same file",
       [](TLogToFile& l) {
         l.WriteTwoLines(
             "", true, [](std::string& o) { o += "reply"; }, [](std::string& o) { o += "bytes"; });
       },
       "request\nframe\nreply\nbytes\n", "", 1},
      {"WriteHeld", [](TLogToFile& l) { l.WriteHeld(); }, "request\nframe\n", "", 1},
      {"lines held next, then WriteHeld",
       [](TLogToFile& l) {
         Hold(l, "", "next", "lines");
         l.WriteHeld();
       },
       "request\nframe\nnext\nlines\n", "", 1},
      {"lines held for another file",
       [](TLogToFile& l) {
         Hold(l, "other.log", "next", "lines");
         l.WriteHeld();
       },
       "request\nframe\n", "next\nlines\n", 2},
      {"a line of another file",
       [](TLogToFile& l) { l.WriteLine("other.log", true, [](std::string& o) { o += "elsewhere"; }); },
       "request\nframe\n", "elsewhere\n", 2},
      {"WriteToLogFile", [](TLogToFile& l) { l.WriteToLogFile("text", 0, 0, true); }, "request\nframe\ntext\n", "", 2},
      {"CloseLogFile", [](TLogToFile& l) { l.CloseLogFile(""); }, "request\nframe\n", "", 1},
      {"ClearLogFile", [](TLogToFile& l) { l.ClearLogFile(""); }, "request\nframe\n", "", 1},
      {"ClearLogFileList", [](TLogToFile& l) { l.ClearLogFileList(); }, "request\nframe\n", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLogToFile log;
    log.ClearLogFile("");
    log.ClearLogFile("other.log");
    Hold(log, "", "request", "frame");
    EXPECT_TRUE(log.HoldsLines());
    EXPECT_EQ(ReadFile(InProgramDir("LogFile.Txt")), "");
    const long long before = test::WriteCalls();
    const unsigned long long bytesBefore = TLogFileObj::BytesWrittenByProcess();
    c.next(log);
    EXPECT_EQ(test::WriteCalls() - before, c.writes);
    EXPECT_EQ(TLogFileObj::BytesWrittenByProcess() - bytesBefore, std::strlen(c.file) + std::strlen(c.other));
    EXPECT_EQ(ReadFile(InProgramDir("LogFile.Txt")), c.file);
    EXPECT_EQ(ReadFile(InProgramDir("other.log")), c.other);
    log.ClearLogFileList();
  }
  {
    TLogToFile log;
    log.ClearLogFile("");
    Hold(log, "", "last", "words");
  }
  EXPECT_EQ(ReadFile(InProgramDir("LogFile.Txt")), "last\nwords\n") << "written by the writer going away";
}

// Lines held one after the other wait together, up to the bound: a pair that would pass it
// writes what is held first, and one longer than the bound alone is written at once, with
// what is held in front of it.
TEST_F(LogToFileTest, HeldLinesWaitTogetherUpToTheirBound) {
  log_.ClearLogFile("");
  const std::string quarter(TLogToFile::kMaxHeldBytes / 4, 'q');
  const long long before = test::WriteCalls();
  for (int i = 0; i < 3; ++i) Hold(log_, "", "entry", quarter);
  EXPECT_EQ(test::WriteCalls() - before, 0);
  EXPECT_EQ(ReadFile(InProgramDir("LogFile.Txt")), "");
  Hold(log_, "", "entry", quarter);  // past the bound with the three held
  EXPECT_EQ(test::WriteCalls() - before, 1);
  EXPECT_EQ(ReadFile(InProgramDir("LogFile.Txt")).size(), 3 * (quarter.size() + 7));
  const std::string huge(TLogToFile::kMaxHeldBytes + 1, 'h');
  Hold(log_, "", "long", huge);
  EXPECT_EQ(test::WriteCalls() - before, 3) << "what was held, then the long entry";
  EXPECT_FALSE(log_.HoldsLines());
  const std::string file = ReadFile(InProgramDir("LogFile.Txt"));
  EXPECT_EQ(file.size(), 4 * (quarter.size() + 7) + huge.size() + 6);
  EXPECT_EQ(file.substr(file.size() - huge.size() - 6), "long\n" + huge + "\n");
}

// Held lines use the writer's layout, and a line that follows them rotates the file
// only after both are in it.
TEST_F(LogToFileTest, HeldLinesAreLaidOutAndRotatedAsWrittenLines) {
  // The held lines take 11 and 9 bytes in this layout, exactly the limit of 20, and the reply adds
  // 9. The single rotation therefore comes after the reply, with all three lines in the archive.
  log_.SetIncPrefix(true);
  log_.SetPrefix("P:");
  log_.SetIncSuffix(true);
  log_.SetSuffix(";");
  log_.SetMaxSize(20);
  log_.SetMaxHistory(1);
  Hold(log_, "", "request", "frame");
  log_.WriteLine("", true, [](std::string& o) { o += "reply"; });
  EXPECT_EQ(ReadFile(InProgramDir("LogFile1..Txt")), "P:request;\nP:frame;\nP:reply;\n");
  EXPECT_EQ(ReadFile(InProgramDir("LogFile.Txt")), "");
}

// Ends the process with a fatal signal, in one of the ways a program can die of one.
void NullWrite() {
  // Volatile keeps the compiler from seeing that the address is null, which would allow it to drop
  // or replace the write.
  volatile std::uintptr_t address = 0;
  *reinterpret_cast<volatile int*>(address) = 1;
}
// Volatile, so that the compiler cannot conclude that the recursion never ends and change it.
volatile bool gDeeper = true;
int Recurse(int depth) {
  // Takes at least 4 KiB of stack per call, so a stack of 8 MiB is used up after about 2000 calls.
  // Using frame again after the inner call keeps the recursion from becoming a loop.
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return gDeeper ? Recurse(depth + 1) + frame[0] : 0;
}
// No stack is left when this signal arrives, so a handler can run only on an alternate stack.
void Overflow() { std::printf("%d\n", Recurse(0)); }
void Abort() { std::abort(); }
void DivideByZero() {
  // Volatile operands leave the division to run time, where an x86 processor raises SIGFPE for it.
  volatile int seven = 7, zero = 0;
  std::printf("%d\n", seven / zero);
}
// No instruction faults here, so a handler that merely returned would let the process go on; the
// signal has to be made to end it.
void KilledBySegv() { ::kill(::getpid(), SIGSEGV); }

// Writes a line, holds two, and crashes (without a core file). Exits normally, which
// fails the death test, when the held lines are in the file before the crash.
void HoldAndCrash(TLogToFile& log, const std::string& file, const std::string& name, void (*crash)()) {
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // Goes to the file at once and leaves it open, so the held lines have an open file to go to when
  // the process dies.
  log.WriteLine(file, true, [](std::string& o) { o += "before"; });
  Hold(log, file, "request", name);
  if (ReadFile(file) != "before\n") std::exit(0);
  crash();
  std::exit(0);
}

// Whether a process ended by the signal; under a sanitizer, which reports a fault and
// exits on its own, also whether it exited with a failure.
bool DiedOf(int signal, int status) {
#if defined(__SANITIZE_ADDRESS__)
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return true;
#endif
  // An exit by the handler itself would not count: the parent of a real program must still see the
  // signal as the cause of death.
  return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

// The process dies of a fatal signal while lines are held: the handler writes them
// first, and the process still dies of that signal.
TEST_F(LogToFileTest, HeldLinesAreWrittenWhenTheProcessDiesOfAFatalSignal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const struct {
    const char* name;
    void (*crash)();
    int signal;
  } cases[] = {
      {"write through a null pointer", NullWrite, SIGSEGV},
      {"stack overflow", Overflow, SIGSEGV},
      {"abort", Abort, SIGABRT},
      {"division by zero", DivideByZero, SIGFPE},
      {"sent by kill", KilledBySegv, SIGSEGV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = InProgramDir(std::string(c.name) + ".log").string();
    const auto died = [signal = c.signal](int status) { return DiedOf(signal, status); };
    EXPECT_EXIT(HoldAndCrash(log_, file, c.name, c.crash), died, "");
    EXPECT_EQ(ReadFile(file), "before\nrequest\n" + std::string(c.name) + "\n");
  }
}

}  // namespace
}  // namespace vantor::logging
