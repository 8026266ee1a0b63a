// The routes of the test bench: the journal (read, wait, verify, forget), the waits for a
// point's state, and the checks (findings and thresholds). Each parses its input (400 for
// what it does not take) and reads or calls the emulator's test bench; the waits answer
// through the connection later.
#include <QJsonDocument>

#include "api/api_server.h"
#include "api/journal_bodies.h"
#include "api/json_text.h"
#include "api/waits.h"
#include "forecourt/fp_record.h"

namespace vantor::api {
namespace {

// The pointer leads into p itself, so the parsed value must outlive it: handlers keep the result
// in a local variable and do not pass a temporary.
template <class T>
const QString* Fault(const Parsed<T>& p) {
  return std::get_if<QString>(&p);
}

QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

ApiResponse Raw(int status, const std::string& json) { return ApiResponse::Json(status, Bytes(json)); }

// An answer given later is none now.
ApiResponse Later(const std::optional<HttpAnswer>& now) {
  // The wait calls give an answer only when it is known at once; otherwise the handler returns
  // Later and the reply comes through the r.later passed to them.
  if (!now) return ApiResponse::Later();
  return ApiResponse::Json(now->status, now->body);
}

const char* const kJournalOff = "the journal is off (--journal-size 0)";

// Goes through the state codes 0 to 13 and keeps each name once, since codes may share a name.
// "Unknown" is left out, so a client cannot wait for it.
QStringList StateNames() {
  QStringList names;
  for (int s = 0; s <= 13; ++s) {
    const QString name = QString::fromLatin1(forecourt::StateName(static_cast<std::uint8_t>(s)));
    if (name != "Unknown" && !names.contains(name)) names << name;
  }
  return names;
}

}  // namespace

// Without since the page starts at the oldest entry kept. The journal's on() is not asked here,
// unlike in the wait and verify routes, which answer 409 when it is off.
ApiResponse ApiServer::GetJournal(const ApiRequest& r) {
  const auto parsed = ParseJournalQuery(r.query);
  if (const QString* e = Fault(parsed)) return Error(400, *e);
  const JournalQuery& q = std::get<JournalQuery>(parsed);
  const journal::Journal& j = emulator_.journal();
  const journal::Page page = journal::Query(j, q.since.value_or(j.oldest()), q.match, q.limit);
  std::string out = R"({"entries":)";
  journal::AppendEntriesJson(out, page.entries);
  out += R"(,"next":)" + std::to_string(page.next) + R"(,"truncated":)" + (page.truncated ? "true" : "false") + "}";
  return Raw(200, out);
}

// The body is checked before anything is cleared, so a refused request leaves the journal as it
// was.
ApiResponse ApiServer::DeleteJournal(const ApiRequest& r) {
  const auto body = ParseEmpty(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  return Raw(200, R"({"next":)" + std::to_string(emulator_.ClearJournal()) + "}");
}

ApiResponse ApiServer::PostJournalWait(const ApiRequest& r) {
  auto parsed = ParseWait(r.body);
  if (const QString* e = Fault(parsed)) return Error(400, *e);
  // Comes after the parsing: a malformed body gets 400 even while the journal is off. Without this
  // test a wait could only run into its timeout.
  if (!emulator_.journal().on()) return Error(409, kJournalOff);
  WaitBody& w = std::get<WaitBody>(parsed);
  // The default is the seq the next entry will get, so entries already in the journal do not end
  // the wait. A client that acts first and waits afterwards has to send since to have them
  // considered.
  const std::uint64_t since = w.since.value_or(emulator_.journal().next());
  return Later(waits_->ForEntry(std::move(w.match), since, w.timeoutMs, r.later));
}

ApiResponse ApiServer::PostJournalVerify(const ApiRequest& r) {
  const auto parsed = ParseVerify(r.body);
  if (const QString* e = Fault(parsed)) return Error(400, *e);
  if (!emulator_.journal().on()) return Error(409, kJournalOff);
  const VerifyBody& v = std::get<VerifyBody>(parsed);
  const journal::Journal& j = emulator_.journal();
  // front() is valid because ParseVerify stores exactly one match whenever it sets counted.
  const journal::Verdict verdict = v.counted ? journal::VerifyCount(j, v.since, v.sequence.front(), v.bounds)
                                             : journal::VerifySequence(j, v.since, v.sequence);
  std::string out = R"({"ok":)";
  out += verdict.ok ? "true" : "false";
  out += R"(,"count":)" + std::to_string(verdict.count) + R"(,"entries":)";
  journal::AppendEntriesJson(out, verdict.entries);
  // A failed verification is still a 200: the client reads ok, and reason is present only when ok
  // is false.
  if (!verdict.ok) {
    out += R"(,"reason":)";
    AppendJsonString(out, verdict.reason);
  }
  out += '}';
  return Raw(200, out);
}

ApiResponse ApiServer::PostPointWait(const ApiRequest& r) {
  // Built on the first call and kept, as the names do not change while the program runs.
  static const QStringList states = StateNames();
  auto parsed = ParsePointWait(r.body, states);
  if (const QString* e = Fault(parsed)) return Error(400, *e);
  PointWaitBody& w = std::get<PointWaitBody>(parsed);
  // The point comes from the request's fp, not from the body. The journal is not asked, so this
  // wait is accepted while it is off.
  return Later(waits_->ForPoint(r.fp, std::move(w.states), w.timeoutMs, r.later));
}

ApiResponse ApiServer::GetChecks(const ApiRequest& r) {
  if (!r.query.isEmpty()) return Error(400, "unknown parameter '" + r.query.queryItems().front().first + "'");
  const checks::Checker& c = emulator_.checks();
  std::string out = R"({"on":)";
  // This is the journal's switch, not one of the checker's own.
  out += emulator_.journal().on() ? "true" : "false";
  out += R"(,"findings":[)";
  bool first = true;
  for (const checks::Finding& f : c.findings()) {
    // The comma goes before each finding but the first, so no findings gives [].
    if (!first) out += ',';
    first = false;
    checks::AppendFindingJson(out, f);
  }
  out += R"(],"config":)";
  checks::AppendThresholdsJson(out, c.thresholds());
  out += '}';
  return Raw(200, out);
}

ApiResponse ApiServer::DeleteChecks(const ApiRequest& r) {
  const auto body = ParseEmpty(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  // Counted before the clearing, after which the number would be gone.
  const std::size_t removed = emulator_.checks().findings().size();
  emulator_.ClearFindings();
  return Raw(200, R"({"removed":)" + std::to_string(removed) + "}");
}

// The body is laid over the thresholds in force, so members it leaves out keep their values. The
// answer is read back from the emulator after the change and not taken from the request.
ApiResponse ApiServer::PutChecksConfig(const ApiRequest& r) {
  const auto parsed = ParseThresholds(r.body, emulator_.checks().thresholds());
  if (const QString* e = Fault(parsed)) return Error(400, *e);
  emulator_.SetCheckThresholds(std::get<checks::Thresholds>(parsed));
  std::string out;
  checks::AppendThresholdsJson(out, emulator_.checks().thresholds());
  return Raw(200, out);
}

}  // namespace vantor::api
