/*
 * Turns a run's result into a JSON document and back. ToJson builds the tree from one writer per
 * part. ReadResultFile hands the bytes to ParseResult, which refuses a document as a whole for its
 * size, syntax, format or version, then fills the result through one reader per part. Those
 * readers take numbers, texts and lists through small helpers that put a fallback in place of a
 * wrong type or range, so damage inside an accepted document gives no error. Member names are
 * spelled in the writer and again in the reader and have to change together.
 */
#include "report/result_json.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <cmath>

#include "common/limits.h"
#include "coverage/coverage_json.h"

namespace vantor::report {
namespace {

// Written by ToJson and compared exactly by ParseResult, so another value here would refuse the
// files already written.
constexpr const char* kFormat = "vantor-result";
// Bounds of what is read back.
constexpr qsizetype kMaxName = 1024;
constexpr qsizetype kMaxLong = 64 * 1024;
constexpr qsizetype kMaxScenarios = 10000;
constexpr qsizetype kMaxSteps = 10000;
constexpr qsizetype kMaxFindings = 10000;
constexpr qsizetype kMaxEntries = 1000;
constexpr qsizetype kMaxRequests = 200;
constexpr qsizetype kMaxGeneratorSamples = 10000;
constexpr qsizetype kMaxPoints = limits::kPoint.Max();
constexpr qsizetype kMaxCells = 10000;
constexpr qsizetype kMaxOptions = 200;
// JSON numbers are exact up to 2^53.
constexpr double kMaxExact = 9007199254740992.0;

QString Q(const std::string& s) { return QString::fromStdString(s); }

QJsonArray Texts(const std::vector<std::string>& list) {
  QJsonArray out;
  for (const std::string& s : list) out.append(Q(s));
  return out;
}

QJsonArray Numbers(const std::vector<double>& list) {
  QJsonArray out;
  for (const double v : list) out.append(v);
  return out;
}

// Puts a stored JSON text into the tree as a nested object rather than as a quoted string. Text
// that is empty, malformed or not an object becomes null, which JsonText reads back as an empty
// string.
QJsonValue Json(const std::string& text) {
  const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(text));
  if (d.isObject()) return d.object();
  return QJsonValue(QJsonValue::Null);
}

// --- reading -----------------------------------------------------------------------------

std::string Str(const QJsonValue& v, qsizetype max = kMaxName) {
  // The cut counts UTF-16 units, not bytes: 64 units of a three-byte character give 192 bytes of
  // UTF-8.
  return v.isString() ? v.toString().left(max).toStdString() : std::string();
}

// Does not clamp: a value that is not a number or lies outside lo..hi gives the fallback, which is
// itself not checked against the range.
double Real(const QJsonValue& v, double lo, double hi, double fallback) {
  const double d = v.toDouble(fallback);
  return std::isfinite(d) && d >= lo && d <= hi ? d : fallback;
}

// A number with a fraction is refused, not rounded: 2.5 differs from its floor 2 and gives the
// fallback. The bound in Real comes first because converting a double beyond the integer's range
// is undefined behaviour.
std::int64_t I64(const QJsonValue& v, std::int64_t fallback = 0) {
  const double d = Real(v, -kMaxExact, kMaxExact, static_cast<double>(fallback));
  return d == std::floor(d) ? static_cast<std::int64_t>(d) : fallback;
}

std::uint64_t U64(const QJsonValue& v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, I64(v))); }

// Out of range means the fallback, not the nearest bound: 100 read with 0..99 and fallback 0 gives
// 0. The comparison is made in 64 bits before narrowing, so 2^32 + 1 cannot pass as 1.
int Int(const QJsonValue& v, int lo, int hi, int fallback) {
  const std::int64_t n = I64(v, fallback);
  return n >= lo && n <= hi ? static_cast<int>(n) : fallback;
}

std::vector<QJsonValue> Arr(const QJsonValue& v, qsizetype max) {
  const QJsonArray a = v.toArray();
  std::vector<QJsonValue> out;
  for (qsizetype i = 0; i < a.size() && i < max; ++i) out.push_back(a.at(i));
  return out;
}

std::vector<std::string> StrList(const QJsonValue& v, qsizetype max, qsizetype len = kMaxName) {
  std::vector<std::string> out;
  for (const QJsonValue& x : Arr(v, max))
    if (x.isString()) out.push_back(Str(x, len));
  return out;
}

std::vector<double> Times(const QJsonValue& v, qsizetype max) {
  std::vector<double> out;
  for (const QJsonValue& x : Arr(v, max))
    if (x.isDouble()) out.push_back(Real(x, 0, 1e12, 0));
  return out;
}

// A text over the limit is dropped whole, since a JSON text cut in the middle would no longer
// parse when Json writes it again.
std::string JsonText(const QJsonValue& v) {
  if (!v.isObject()) return {};
  const QByteArray text = QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
  return text.size() <= kMaxLong ? text.toStdString() : std::string();
}

// --- the parts ---------------------------------------------------------------------------

QJsonObject FrameJson(const Frame& f) {
  QJsonObject o{{"seq", static_cast<double>(f.seq)},
                {"timeMs", static_cast<double>(f.timeMs)},
                {"dir", Q(f.dir)},
                {"channel", f.channel},
                {"client", Q(f.client)},
                {"broadcast", f.broadcast},
                {"name", Q(f.name)},
                {"fp", f.fp},
                {"summary", Q(f.summary)}};
  if (f.finding) o.insert("finding", f.finding);
  return o;
}

Frame ReadFrame(const QJsonValue& v) {
  Frame f;
  f.seq = U64(v["seq"]);
  f.timeMs = I64(v["timeMs"]);
  f.dir = Str(v["dir"], 8);
  // An unknown direction becomes "tx", so what follows meets only these four values. The cut at 8
  // leaves all four whole.
  if (f.dir != "rx" && f.dir != "tx" && f.dir != "fault" && f.dir != "check") f.dir = "tx";
  f.channel = Int(v["channel"], 0, 99, 0);
  f.client = Str(v["client"], 64);
  f.broadcast = v["broadcast"].toBool();
  f.name = Str(v["name"], 128);
  // -1 stands for no point and 0 for all of them, as ArrowLabel shows them; a value outside -1..99
  // therefore reads as no point.
  f.fp = Int(v["fp"], -1, 99, -1);
  f.summary = Str(v["summary"], static_cast<qsizetype>(kMaxSummary));
  f.finding = Int(v["finding"], 0, 1 << 30, 0);
  return f;
}

QJsonObject StepJson(const Step& s) {
  return {{"index", s.index},
          {"line", s.line},
          {"depth", s.depth},
          {"text", Q(s.text)},
          {"status", Q(s.status)},
          {"reason", Q(s.reason)},
          {"startMs", static_cast<double>(s.startMs)},
          {"endMs", static_cast<double>(s.endMs)},
          {"startSeq", static_cast<double>(s.startSeq)},
          {"endSeq", static_cast<double>(s.endSeq)},
          {"runs", s.runs}};
}

Step ReadStep(const QJsonValue& v) {
  Step s;
  s.index = Int(v["index"], 0, 1 << 20, 0);
  s.line = Int(v["line"], 0, 1 << 24, 0);
  s.depth = Int(v["depth"], 0, 64, 0);
  s.text = Str(v["text"], kMaxName);
  s.status = Str(v["status"], 16);
  s.reason = Str(v["reason"], kMaxLong);
  // The fallback is -1 because the chart gives a mark to steps with a start of 0 or more, and a
  // missing time must not earn one.
  s.startMs = I64(v["startMs"], -1);
  s.endMs = I64(v["endMs"], -1);
  s.startSeq = U64(v["startSeq"]);
  s.endSeq = U64(v["endSeq"]);
  s.runs = Int(v["runs"], 0, 1 << 30, 0);
  return s;
}

QJsonObject FindingJson(const Finding& f) {
  QJsonArray entries;
  for (const std::uint64_t e : f.entries) entries.append(static_cast<double>(e));
  return {{"id", f.id},
          {"code", Q(f.code)},
          {"severity", Q(f.severity)},
          {"timeMs", static_cast<double>(f.timeMs)},
          {"client", Q(f.client)},
          {"fp", f.fp},
          {"trans", f.trans},
          {"detail", Q(f.detail)},
          {"entries", entries},
          {"expected", f.expected}};
}

Finding ReadFinding(const QJsonValue& v) {
  Finding f;
  f.id = Int(v["id"], 0, 1 << 30, 0);
  f.code = Str(v["code"], 64);
  f.severity = Str(v["severity"], 16);
  f.timeMs = I64(v["timeMs"]);
  f.client = Str(v["client"], 64);
  f.fp = Int(v["fp"], -1, 99, -1);
  f.trans = Int(v["trans"], -1, 1 << 20, -1);
  f.detail = Str(v["detail"], kMaxName);
  for (const QJsonValue& e : Arr(v["entries"], kMaxEntries)) f.entries.push_back(U64(e));
  f.expected = v["expected"].toBool();
  return f;
}

// In each sample waiting[i] belongs to points[i]: with points [1, 3], the sample [0, 2] means two
// customers at point 3. Only the order ties the two lists together.
QJsonObject GeneratorJson(const GeneratorRun& g) {
  QJsonArray points, samples;
  for (const int fp : g.points) points.append(fp);
  for (const GeneratorRun::Sample& s : g.waiting) {
    QJsonArray waiting;
    for (const int n : s.waiting) waiting.append(n);
    samples.append(QJsonObject{{"s", s.s}, {"waiting", waiting}});
  }
  return {{"plan", Json(g.planJson)},
          {"counts", Json(g.countsJson)},
          {"points", points},
          {"waiting", samples},
          {"callingToAuthorisedMs", Numbers(g.callingToAuthorisedMs)},
          {"finishedToClearedMs", Numbers(g.finishedToClearedMs)}};
}

GeneratorRun ReadGenerator(const QJsonValue& v) {
  GeneratorRun g;
  g.planJson = JsonText(v["plan"]);
  g.countsJson = JsonText(v["counts"]);
  // A bad point is replaced by 1 rather than dropped, since dropping it would move every later
  // point to another column of the samples.
  for (const QJsonValue& p : Arr(v["points"], kMaxPoints)) g.points.push_back(Int(p, 1, 99, 1));
  for (const QJsonValue& s : Arr(v["waiting"], kMaxGeneratorSamples)) {
    GeneratorRun::Sample sample{Real(s["s"], 0, 1e9, 0), {}};
    for (const QJsonValue& n : Arr(s["waiting"], kMaxPoints)) sample.waiting.push_back(Int(n, 0, 1 << 20, 0));
    // Makes each sample as long as the list of points, so that both can be walked by one index:
    // with three points, [2, 1] becomes [2, 1, 0] and a fourth number is cut. The points have to
    // be read before the samples for this.
    sample.waiting.resize(g.points.size(), 0);
    g.waiting.push_back(std::move(sample));
  }
  g.callingToAuthorisedMs = Times(v["callingToAuthorisedMs"], kMaxSamples);
  g.finishedToClearedMs = Times(v["finishedToClearedMs"], kMaxSamples);
  return g;
}

QJsonObject ScenarioJson(const ScenarioResult& s) {
  QJsonArray steps, frames, findings, latency;
  for (const Step& step : s.steps) steps.append(StepJson(step));
  for (const Frame& f : s.frames) frames.append(FrameJson(f));
  for (const Finding& f : s.findings) findings.append(FindingJson(f));
  for (const LatencySamples& l : s.latency)
    latency.append(QJsonObject{{"request", Q(l.request)}, {"samplesMs", Numbers(l.ms)}});
  return {{"file", Q(s.file)},
          {"name", Q(s.name)},
          {"state", Q(s.state)},
          {"startMs", static_cast<double>(s.startMs)},
          {"endMs", static_cast<double>(s.endMs)},
          {"failedStep", s.failedStep},
          {"failedLine", s.failedLine},
          {"failure", Q(s.failure)},
          {"nearest", Texts(s.nearest)},
          {"steps", steps},
          {"frames", frames},
          {"framesLeftOut", static_cast<double>(s.framesLeftOut)},
          {"findings", findings},
          {"latency", latency},
          {"generator", s.generator ? QJsonValue(GeneratorJson(*s.generator)) : QJsonValue(QJsonValue::Null)}};
}

ScenarioResult ReadScenario(const QJsonValue& v) {
  ScenarioResult s;
  s.file = Str(v["file"]);
  s.name = Str(v["name"]);
  s.state = Str(v["state"], 16);
  // An unknown or missing state counts as failed, so a state that cannot be read is not taken for
  // a pass.
  if (s.state != "passed" && s.state != "stopped") s.state = "failed";
  s.startMs = I64(v["startMs"]);
  s.endMs = I64(v["endMs"]);
  s.failure = Str(v["failure"], kMaxLong);
  s.failedLine = Int(v["failedLine"], 0, 1 << 24, 0);
  s.nearest = StrList(v["nearest"], 16);
  for (const QJsonValue& x : Arr(v["steps"], kMaxSteps)) s.steps.push_back(ReadStep(x));
  // Read after the steps because their number sets the upper bound: with three steps 0 to 2 are
  // accepted, with none only -1. The index therefore points into s.steps or is -1.
  s.failedStep = Int(v["failedStep"], -1, static_cast<int>(s.steps.size()) - 1, -1);
  const QJsonArray frames = v["frames"].toArray();
  for (const QJsonValue& x : Arr(frames, static_cast<qsizetype>(kMaxFrames))) s.frames.push_back(ReadFrame(x));
  // Frames beyond the limit are added to those the file already reports: a file that left out 5
  // and holds 20 more than kMaxFrames gives 25. The max with 0 keeps a shorter list from wrapping
  // round to a huge unsigned number.
  s.framesLeftOut = U64(v["framesLeftOut"]) + static_cast<std::uint64_t>(std::max<qsizetype>(
                                                  0, frames.size() - static_cast<qsizetype>(kMaxFrames)));
  for (const QJsonValue& x : Arr(v["findings"], kMaxFindings)) s.findings.push_back(ReadFinding(x));
  for (const QJsonValue& x : Arr(v["latency"], kMaxRequests))
    if (x["request"].isString())
      s.latency.push_back({Str(x["request"], 128), Times(x["samplesMs"], static_cast<qsizetype>(kMaxSamples))});
  if (v["generator"].isObject()) s.generator = ReadGenerator(v["generator"]);
  return s;
}

Sweep ReadSweep(const QJsonValue& v) {
  Sweep s;
  s.requests = StrList(v["requests"], kMaxRequests, 128);
  s.faults = StrList(v["faults"], kMaxRequests, 128);
  for (const QJsonValue& c : Arr(v["cells"], kMaxCells)) {
    SweepCell cell;
    cell.request = Str(c["request"], 128);
    cell.fault = Str(c["fault"], 128);
    cell.grade = Str(c["grade"], 32);
    cell.detail = Str(c["detail"], kMaxName);
    cell.left = StrList(c["left"], 32);
    cell.findings = StrList(c["findings"], 64, 64);
    cell.ms = I64(c["ms"]);
    s.cells.push_back(std::move(cell));
  }
  return s;
}

}  // namespace

QJsonObject SweepJson(const Sweep& s) {
  QJsonArray cells;
  for (const SweepCell& c : s.cells)
    cells.append(QJsonObject{{"request", Q(c.request)},
                             {"fault", Q(c.fault)},
                             {"grade", Q(c.grade)},
                             {"detail", Q(c.detail)},
                             {"left", Texts(c.left)},
                             {"findings", Texts(c.findings)},
                             {"ms", static_cast<double>(c.ms)}});
  return {{"requests", Texts(s.requests)}, {"faults", Texts(s.faults)}, {"cells", cells}};
}

// The verdict and the counts are worked out from the result while writing. ParseResult does not
// read them, so editing them in a file changes nothing in the result read back.
QJsonObject ToJson(const RunResult& r) {
  QJsonArray options, scenarios;
  // An array of pairs keeps the order of the options and repeated names; a QJsonObject would sort
  // by name and keep one value for each.
  for (const auto& [name, value] : r.options) options.append(QJsonObject{{"name", Q(name)}, {"value", Q(value)}});
  for (const ScenarioResult& s : r.scenarios) scenarios.append(ScenarioJson(s));
  const Counts c = CountsOf(r);
  return {{"format", kFormat},
          {"formatVersion", kFormatVersion},
          {"program", Q(r.program)},
          {"version", Q(r.version)},
          {"options", options},
          {"startMs", static_cast<double>(r.startMs)},
          {"endMs", static_cast<double>(r.endMs)},
          {"verdict", Q(Verdict(r))},
          {"counts", QJsonObject{{"scenarios", c.scenarios},
                                 {"passed", c.passed},
                                 {"failed", c.failed},
                                 {"stopped", c.stopped},
                                 {"findings", c.findings},
                                 {"unexpectedFindings", c.unexpectedFindings}}},
          {"scenarios", scenarios},
          {"coverage", r.coverage ? QJsonValue(coverage::ToJson(*r.coverage)) : QJsonValue(QJsonValue::Null)},
          {"sweep", r.sweep ? QJsonValue(SweepJson(*r.sweep)) : QJsonValue(QJsonValue::Null)}};
}

QByteArray ResultText(const RunResult& r) { return QJsonDocument(ToJson(r)).toJson(QJsonDocument::Indented); }

// The size is checked before parsing, then syntax, format and version; nothing is read into the
// result before all four have passed.
std::variant<RunResult, std::string> ParseResult(const QByteArray& text) {
  // 256 << 20 is 268435456 bytes, and exactly that many are still accepted. This message and the
  // one in ReadResultFile spell the limit out, so they have to follow a change of kMaxResultBytes.
  if (text.size() > kMaxResultBytes) return std::string("larger than 256 MiB: not a result of vantor");
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError)
    return "not JSON: " + error.errorString().toStdString() + " at offset " + std::to_string(error.offset);
  const QJsonObject o = doc.object();
  if (!doc.isObject() || o["format"] != kFormat)
    return std::string("not a result of vantor (no \"format\": \"vantor-result\")");
  // A version that is missing, fractional or not a number reads as 0 and is refused as too low.
  const int version = Int(o["formatVersion"], 0, 1 << 20, 0);
  if (version < 1 || version > kFormatVersion)
    return "a result of format version " + std::to_string(version) + ", which this program does not read (it reads 1)";
  RunResult r;
  r.program = Str(o["program"], 64);
  r.version = Str(o["version"], 64);
  for (const QJsonValue& x : Arr(o["options"], kMaxOptions))
    if (x["name"].isString()) r.options.emplace_back(Str(x["name"], 64), Str(x["value"]));
  r.startMs = I64(o["startMs"]);
  r.endMs = I64(o["endMs"]);
  // Elements that are not objects are left out; ReadScenario would make a nameless failed scenario
  // of each.
  for (const QJsonValue& x : Arr(o["scenarios"], kMaxScenarios))
    if (x.isObject()) r.scenarios.push_back(ReadScenario(x));
  if (o["coverage"].isObject()) r.coverage = coverage::FromJson(o["coverage"].toObject());
  if (o["sweep"].isObject()) r.sweep = ReadSweep(o["sweep"]);
  return r;
}

std::variant<RunResult, std::string> ReadResultFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return path + ": " + file.errorString().toStdString();
  if (file.size() > kMaxResultBytes) return path + ": larger than 256 MiB: not a result of vantor";
  // Asks for one byte more than allowed: if the file has grown since size() was taken, ParseResult
  // sees it as too large instead of getting a cut text.
  auto parsed = ParseResult(file.read(kMaxResultBytes + 1));
  if (const std::string* e = std::get_if<std::string>(&parsed)) return path + ": " + *e;
  return parsed;
}

std::string WriteFile(const std::string& path, const QByteArray& bytes) {
  QSaveFile file(QString::fromStdString(path));
  // commit() is what puts the temporary in place of the target. When open or write fails it is not
  // reached, and QSaveFile drops the temporary, leaving an existing file as it was. A short write,
  // such as on a full disk, counts as a failure.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    return file.errorString().toStdString();
  return {};
}

}  // namespace vantor::report
