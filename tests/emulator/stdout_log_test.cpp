// The traffic log's copy on standard output, written to a pipe: which kinds go, the text
// form as the file's lines, a request's entry held until its reply's, and the JSON form
// (the journal's entries, notes for the rest, nothing twice).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <string>

#include "emulator/stdout_log.h"
#include "journal/journal.h"

namespace vantor::emulator {
namespace {

TEST(LogKinds, AreParsedByNameOrAsAllOrNone) {
  // An empty optional stands for text that is refused, as distinct from LogKinds{0}, which is a
  // valid choice of no kinds at all.
  struct Case {
    const char* text;
    std::optional<LogKinds> kinds;
  };
  const LogKinds findingsScenarios = KindBit(LogKind::Findings) | KindBit(LogKind::Scenarios);
  // Kinds are bits, so "errors,errors" gives the same set as "errors". Case and blanks around a
  // name do not matter. The words for all or none count only when they stand alone: "all,frames"
  // is refused, as are an empty text and the empty name after the comma in "findings,".
  for (const Case& c :
       {Case{"all", kAllLogKinds}, Case{"1", kAllLogKinds}, Case{"Yes", kAllLogKinds}, Case{"none", LogKinds{0}},
        Case{"off", LogKinds{0}}, Case{"0", LogKinds{0}}, Case{"findings,scenarios", findingsScenarios},
        Case{" Findings , scenarios ", findingsScenarios}, Case{"frames", KindBit(LogKind::Frames)},
        Case{"errors,errors", KindBit(LogKind::Errors)}, Case{"frame", std::nullopt}, Case{"findings,", std::nullopt},
        Case{"", std::nullopt}, Case{"all,frames", std::nullopt}})
    EXPECT_EQ(ParseLogKinds(c.text), c.kinds) << "'" << c.text << "'";
  EXPECT_EQ(LogKindNames(), "frames, faults, findings, scenarios, generator, errors");
}

TEST(LogKinds, OfACaption) {
  struct Case {
    const char* caption;
    LogKind kind;
  };
  // The last two captions share no prefix, yet both belong to Errors.
  for (const Case& c : {Case{"RX", LogKind::Frames}, Case{"TX:", LogKind::Frames}, Case{"TX-B:", LogKind::Frames},
                        Case{"FAULT", LogKind::Faults}, Case{"CHECK", LogKind::Findings},
                        Case{"SCENARIO", LogKind::Scenarios}, Case{"GENERATOR", LogKind::Generator},
                        Case{"UNCAUGHT EXCEPTION", LogKind::Errors}, Case{"error frame too long", LogKind::Errors}})
    EXPECT_EQ(KindOfCaption(c.caption), c.kind) << c.caption;
}

// A StdoutLog writing to a pipe this test reads.
struct Copy {
  int fds[2] = {-1, -1};
  std::unique_ptr<StdoutLog> log;
  // The write end goes to the log. The clock is fixed at 1798761600123 ms, which is
  // 2027-01-01T00:00:00.123Z, so a note's time can be compared exactly.
  Copy(LogKinds kinds, LogFormat format) {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    log = std::make_unique<StdoutLog>(StdoutLogOptions{kinds, format, fds[1]},
                                      [] { return std::int64_t{1798761600123}; });
  }
  // The log was given fds[1], so it is destroyed while that descriptor is still open.
  ~Copy() {
    log.reset();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  std::string Read() const {
    std::string out;
    char buf[4096];
    // The write end stays open, so no end of stream comes: the loop ends when the empty
    // non-blocking pipe makes read return -1. With a blocking pipe it would hang here. Reading
    // consumes, so each call returns only what was written since the last.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  // The callbacks refer to this call's arguments and are valid only until it returns, for a held
  // entry too.
  void Entry(const std::string& caption, const std::string& text, bool journalled = false, bool hold = false) {
    log->Entry(
        caption, [&](std::string& l) { l += caption; }, [&](std::string& l) { l += text; }, journalled, hold);
  }
};

// The expected text is built with the file logger's own AppendLine, once for the caption and once
// for the text, so a change of its line format needs no change here.
std::string AsTheFileHasIt(const std::string& first, const std::string& second) {
  std::string out;
  logging::Logger().AppendLine(out, [&](std::string& l) { l += first; });
  logging::Logger().AppendLine(out, [&](std::string& l) { l += second; });
  return out;
}

TEST(StdoutLog, TextIsTheFilesLinesOfTheKindsAsked) {
  Copy copy(KindBit(LogKind::Findings) | KindBit(LogKind::Scenarios), LogFormat::Text);
  copy.Entry("RX", "01-30");
  copy.Entry("CHECK", "finding 1 no-logon");
  copy.Entry("FAULT", "fault 1 added");
  copy.Entry("SCENARIO", "run 1 passed");
  EXPECT_EQ(copy.Read(), AsTheFileHasIt("CHECK", "finding 1 no-logon") + AsTheFileHasIt("SCENARIO", "run 1 passed"));
}

TEST(StdoutLog, ARequestsEntryWaitsForItsReplysOrItsEnd) {
  Copy copy(kAllLogKinds, LogFormat::Text);
  copy.Entry("RX", "request", false, true);
  EXPECT_EQ(copy.Read(), "");
  copy.Entry("TX:", "reply");
  EXPECT_EQ(copy.Read(), AsTheFileHasIt("RX", "request") + AsTheFileHasIt("TX:", "reply"));
  copy.Entry("RX", "unanswered", false, true);
  // No reply follows this request, so Release is what lets the held entry out.
  copy.log->Release();
  EXPECT_EQ(copy.Read(), AsTheFileHasIt("RX", "unanswered"));
}

TEST(StdoutLog, JsonHasTheJournalsEntriesAndNotesForTheRestNothingTwice) {
  Copy copy(kAllLogKinds, LogFormat::Json);
  copy.log->SetJournalOn(true);
  // Its journalled flag is false, yet no note is expected: with the journal on, a frame is left to
  // the journal.
  copy.Entry("RX", "01-30", false, true);                            // the journal's
  copy.Entry("CHECK", "finding 1 no-logon: FpStatusRequest", true);  // so is this
  copy.Entry("FAULT", "fault 1 added: drop", false);                 // a note
  journal::Journal journal;
  journal::Entry e;
  e.dir = journal::Dir::Check;
  e.timeMs = 1798761600123;
  e.client = "127.0.0.1:4000";
  e.data.assign(R"([{"name":"finding","kind":"number","value":1}])");
  journal.Append(std::move(e), "no-logon");
  // This call writes the second of the two lines; the first is the FAULT note.
  copy.log->JournalEntry(journal.back());
  const std::string out = copy.Read();
  const auto lines = QString::fromStdString(out).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << out;
  const QJsonObject note = QJsonDocument::fromJson(lines[0].toUtf8()).object();
  // Whole objects are compared, so an extra key in the note would fail too.
  EXPECT_EQ(
      note,
      (QJsonObject{
          {"time", "2027-01-01T00:00:00.123Z"}, {"dir", "note"}, {"name", "FAULT"}, {"text", "fault 1 added: drop"}}));
  const QJsonObject entry = QJsonDocument::fromJson(lines[1].toUtf8()).object();
  EXPECT_EQ(entry["seq"].toInt(), 1);
  EXPECT_EQ(entry["dir"].toString(), "check");
  EXPECT_EQ(entry["name"].toString(), "no-logon");
  EXPECT_EQ(entry["client"].toString(), "127.0.0.1:4000");
  // Only the presence of these keys is checked, not their values.
  for (const char* key : {"time", "channel", "broadcast", "fp", "fields", "hex"})
    EXPECT_TRUE(entry.contains(key)) << key;
}

TEST(StdoutLog, JsonWithoutTheJournalKeepsTheNotesOfFindingsAndFaultsActions) {
  Copy copy(KindBit(LogKind::Findings), LogFormat::Json);
  copy.log->SetJournalOn(false);
  // The flag is true as in the test before, but with the journal off the finding comes out as a
  // note instead of being left out.
  copy.Entry("CHECK", "finding 1 no-logon", true);
  // A second line would make the parse fail and leave an empty object, so this also checks that
  // one note was written.
  const QJsonObject note = QJsonDocument::fromJson(QByteArray::fromStdString(copy.Read())).object();
  EXPECT_EQ(note["name"].toString(), "CHECK");
  EXPECT_EQ(note["text"].toString(), "finding 1 no-logon");
}

}  // namespace
}  // namespace vantor::emulator
