// Reading a scenario: YAML 1.2 (JSON is a subset of it) through yaml-cpp, then every step
// checked, so that a file with one mistake runs nothing. Each error names the line and
// column of the value that is wrong.
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "checks/finding.h"
#include "common/file_io.h"
#include "common/limits.h"
#include "faults/fault.h"
#include "forecourt/fp_record.h"
#include "scenario/scenario.h"

namespace vantor::scenario {
namespace {

// A mistake in the file: where and what (and in which included file; empty: the file
// being read).
struct Bad {
  Place place;
  std::string what;
  std::string file;
};

Place PlaceOf(const YAML::Node& n) {
  const YAML::Mark m = n.Mark();
  return {m.line + 1, m.column + 1};
}

// Bad leaves here without a file; ReadInclude puts in the included file's name as it passes, and
// LoadWith falls back to the scenario's own. Being [[noreturn]] lets functions such as Bool end on
// it without a return value.
[[noreturn]] void Fail(const YAML::Node& n, std::string what) { throw Bad{PlaceOf(n), std::move(what)}; }

// Turns one YAML tree into checked steps. Read goes through the parts in order, Steps and ReadStep
// call each other for nested lists, and nearly every value comes through Text, which puts in the
// variables. The names, ids and counts gathered on the way are members, so a Reader serves one
// scenario, or one step in ReadLate, and is then thrown away. The first mistake ends the reading
// by exception, and the members are not put back after it.
class Reader {
 public:
  // Only a reference is kept, so the Checkers must outlive the Reader.
  explicit Reader(const Checkers& checkers) : checkers_(checkers) {}

  // `base`: the folder an `include:` is read from; none for a scenario without a file.
  Scenario Read(const YAML::Node& root, std::optional<std::filesystem::path> base = std::nullopt);
  // A step that uses captured variables, read with their values.
  Step ReadLate(const Step& late, const std::map<std::string, std::string>& captured);

 private:
  std::vector<Step> Steps(const YAML::Node& n, const char* what);
  Step ReadStep(const YAML::Node& n);
  // The parts of the language beyond the first: each in a function of its own.
  std::vector<Step> ReadInclude(const YAML::Node& item);
  void ReadAnyOrder(const YAML::Node& v, Step& s);
  void ReadChecks(const YAML::Node& v, Step& s);
  void ReadPrompt(const YAML::Node& v, Step& s, const YAML::Node* within);
  void ReadReset(const YAML::Node& v, Step& s);
  void ReadFrom(const YAML::Node& v, Expect& x);
  void ReadCapture(const YAML::Node& v, Expect& x);
  void ReadListeners(const YAML::Node& v, Expect& x);
  void ReadStepId(const YAML::Node& v, Step& s);
  void ReadExpect(const YAML::Node& n, Step& s, const YAML::Node* within);
  // A scalar with ${name} replaced by the variable's value.
  std::string Text(const YAML::Node& n, const char* what);
  int Int(const YAML::Node& n, const char* what, const limits::Limit& limit);
  bool Bool(const YAML::Node& n, const char* what);
  std::string Decimal(const YAML::Node& n, const char* what);
  QJsonValue Json(const YAML::Node& n);
  QJsonObject JsonObject(const YAML::Node& n, const char* what);
  void Keys(const YAML::Node& n, const char* what, std::initializer_list<const char*> allowed);
  const YAML::Node Need(const YAML::Node& n, const char* key, const char* what);
  journal::Match MatchOf(const YAML::Node& n, const std::string& where);

  const Checkers& checkers_;
  // The variables in force at the place being read. ReadInclude swaps them for the included file's
  // own and puts them back afterwards.
  std::map<std::string, std::string> vars_;
  // Shared by the scenario and all its included files. A name is not taken out by removeFault, so
  // it cannot be given to a second fault later in the file.
  std::set<std::string> faultNames_;
  // Counts each step once as it is read, nested and included ones too; how often a repeat runs
  // them is counted by ExpandedSteps instead.
  int steps_ = 0;
  std::size_t expanded_ = 0;  // bytes the variables have put into values
  int timeoutMs_ = kDefaultTimeoutMs;
  // Variables a capture sets when the scenario runs; a value that uses one reads a
  // stand-in while the file is checked, and its step is read again when it runs.
  std::set<std::string> captured_;
  // Raised by Text when it meets a captured variable. ReadStep lowers it before reading its own
  // values and hands the outer step's flag back at the end, so a child never marks its parent.
  bool usesCaptured_ = false;
  bool rereading_ = false;  // ReadLate: the names were checked when the file was read
  // Shared with the included files, so a file with a step id in it cannot be included twice in one
  // scenario.
  std::set<std::string> ids_;
  // Points into the Scenario that Read is building and is null otherwise, so a step read again
  // adds no codes.
  std::set<std::string>* expectedFindings_ = nullptr;
  std::optional<std::filesystem::path> base_;
  std::string file_;                    // the included file being read; empty: the scenario's own
  std::vector<std::string> including_;  // the included files being read, outermost first
};

// The range of channel numbers; which of them name a channel (1, 2, 5, or 0 for all) is
// checked after.
constexpr limits::Limit kChannelNumbers{.name = "channel", .min = 0, .max = 5};

// What a captured variable reads while the file is checked.
constexpr const char* kCapturedStandIn = "1";

// Works in two passes over the raw text: the first adds up what the variables would put in, the
// second builds the result. With a = "xx", "${a}-${a}" counts 4 bytes and gives "xx-xx". A value
// put in is not scanned again, so a "${" inside it stays as it is.
std::string Reader::Text(const YAML::Node& n, const char* what) {
  if (!n.IsScalar()) Fail(n, std::string("'") + what + "' must be a plain value");
  std::string s = n.Scalar();
  // What the variables would put in, counted before anything is copied.
  std::size_t adds = 0;
  for (std::size_t i = s.find("${"); i != std::string::npos; i = s.find("${", i + 2)) {
    const std::size_t end = s.find('}', i);
    // An opening without its end only stops the count here; the second pass reports it.
    if (end == std::string::npos) break;
    const auto it = vars_.find(s.substr(i + 2, end - i - 2));
    if (it != vars_.end()) adds += it->second.size();
    // Stopping at the first excess keeps the sum small, however many uses the text has.
    if (adds > kMaxExpandedBytes - expanded_) break;
  }
  // expanded_ never passes kMaxExpandedBytes, because this test comes before anything is added to
  // it, so the unsigned subtraction cannot wrap.
  if (adds > kMaxExpandedBytes - expanded_)
    Fail(n, "the variables expand to more than " + std::to_string(kMaxExpandedBytes) +
                " bytes in all, the most a scenario may (every use counts)");
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "${") == 0) {
      const std::size_t end = s.find('}', i);
      if (end == std::string::npos) Fail(n, "'${' without its '}'");
      const std::string name = s.substr(i + 2, end - i - 2);
      const auto it = vars_.find(name);
      // vars_ is asked first. When a step is read again its captured values stand in vars_, so the
      // second branch is then not reached and the real value is used.
      if (it != vars_.end()) {
        expanded_ += it->second.size();
        out += it->second;
      } else if (captured_.count(name)) {
        out += kCapturedStandIn;
        // Tells ReadStep that this step has to be read again with the real value.
        usesCaptured_ = true;
      } else {
        Fail(n, "unknown variable '" + name + "' (define it under 'vars' or capture it)");
      }
      i = end + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The whole text must be the number: for "12x" stoll stops after 2 of 3 characters, for "3.5"
// after 1 of 3, and both are refused. The range is tested before the value is narrowed, so a limit
// passed in has to lie within int itself.
int Reader::Int(const YAML::Node& n, const char* what, const limits::Limit& limit) {
  const std::string t = Text(n, what);
  long long v = 0;
  std::size_t used = 0;
  try {
    v = std::stoll(t, &used);
  } catch (...) {
    // Covers both text that is no number and one too big for long long. With used at 0 any text
    // that is not empty fails the length test below, and the empty one has its own test because
    // there 0 equals its size.
    used = 0;
  }
  if (t.empty() || used != t.size() || !limits::Takes(limit, static_cast<double>(v)))
    Fail(n, limits::Refusal(what, limit) + ", not '" + t + "'");
  return static_cast<int>(v);
}

// Looks at the text only, so a quoted "true" counts as well, while yes, no and True are refused.
bool Reader::Bool(const YAML::Node& n, const char* what) {
  const std::string t = Text(n, what);
  if (t == "true") return true;
  if (t == "false") return false;
  Fail(n, std::string("'") + what + "' must be true or false, not '" + t + "'");
}

// Takes one to nine digits and, after a point, one to four more: "20" and "20.005" pass, "20.",
// ".5" and "-1" do not. The text is returned as written, never turned into a floating number, so
// no digit is lost or rounded.
std::string Reader::Decimal(const YAML::Node& n, const char* what) {
  std::string t = Text(n, what);
  static const std::regex kDecimal(R"(\d{1,9}(\.\d{1,4})?)");
  if (!std::regex_match(t, kDecimal))
    Fail(n, std::string("'") + what + "' must be a decimal such as \"20.00\", not '" + t + "'");
  return t;
}

// A YAML value as JSON: plain scalars that read as numbers, true, false or null are those;
// quoted ones are strings.
QJsonValue Reader::Json(const YAML::Node& n) {
  if (n.IsMap()) {
    QJsonObject o;
    // Keys go through Text too, so a key may hold a variable. If two keys come out the same, the
    // later value replaces the earlier.
    for (const auto& kv : n) o.insert(QString::fromStdString(Text(kv.first, "key")), Json(kv.second));
    return o;
  }
  if (n.IsSequence()) {
    QJsonArray a;
    for (const auto& item : n) a.append(Json(item));
    return a;
  }
  // A key with nothing after it is a null node, not a scalar, and Text would refuse it.
  if (!n.IsScalar()) return QJsonValue(QJsonValue::Null);
  const std::string t = Text(n, "value");
  // A quoted value is a string, unless it is one variable alone ("${fp}"): that takes
  // the variable's value as it reads.
  static const std::regex kOneVariable(R"(\$\{[A-Za-z_][A-Za-z0-9_]*\})");
  // yaml-cpp tags a quoted scalar "!". The pattern is tried on the raw text, not on the expanded
  // one: with fp = 3, "${fp}" goes on and becomes the number 3, while "p${fp}" stays the string
  // "p3" and a quoted "3" stays a string.
  if (n.Tag() == "!" && !std::regex_match(n.Scalar(), kOneVariable)) return QString::fromStdString(t);
  if (t == "true") return true;
  if (t == "false") return false;
  // A variable with an empty value ends here as null, not as an empty string.
  if (t == "null" || t == "~" || t.empty()) return QJsonValue(QJsonValue::Null);
  // The number form is JSON's, without leading zeros: 007 stays a string and 1.50 becomes the
  // number 1.5. A value whose digits matter has to be quoted.
  static const std::regex kNumber(R"(-?(0|[1-9]\d*)(\.\d+)?([eE][-+]?\d+)?)");
  if (std::regex_match(t, kNumber)) return std::stod(t);
  return QString::fromStdString(t);
}

QJsonObject Reader::JsonObject(const YAML::Node& n, const char* what) {
  // Tested first because toObject would quietly turn a list or a plain value into an empty object.
  if (!n.IsMap()) Fail(n, std::string("'") + what + "' must be a mapping");
  return Json(n).toObject();
}

// Callers run this before they look up any key. It refuses a misspelt optional key, which would
// otherwise just look absent, and it makes sure that the node is a mapping, which the lookups
// after it rely on. Keys are compared as written, without variables, and whether a key is there at
// all is left to Need.
void Reader::Keys(const YAML::Node& n, const char* what, std::initializer_list<const char*> allowed) {
  if (!n.IsMap()) Fail(n, std::string("'") + what + "' must be a mapping");
  for (const auto& kv : n) {
    const std::string k = kv.first.IsScalar() ? kv.first.Scalar() : "";
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return k == a; })) {
      std::string list;
      for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
      Fail(kv.first, "unknown key '" + k + "' in '" + what + "' (known: " + list + ")");
    }
  }
}

// A missing key gives an undefined node, which tests false. A key with a null value is defined and
// passes, and is then refused by Text as no plain value. Since the missing key has no place of its
// own, the error points at the mapping.
const YAML::Node Reader::Need(const YAML::Node& n, const char* key, const char* what) {
  const YAML::Node v = n[key];
  if (!v) Fail(n, std::string("'") + what + "' needs '" + key + "'");
  return v;
}

// `where` is the match's name in error messages, such as sequence[2] for the third of a list.
// Errors found by the journal's reader carry no place inside the match, so they point at its
// start.
journal::Match Reader::MatchOf(const YAML::Node& n, const std::string& where) {
  if (!n.IsMap()) Fail(n, "'" + where + "' must be a mapping (a journal match)");
  const journal::MatchParse p = journal::ParseMatch(Json(n), where);
  if (!p.match) Fail(n, p.error);
  return *p.match;
}

// Asks for the name of each code from 0 to 31 and keeps each name once, in the order of the codes.
// A new state with a code in that range is accepted in scenarios without a change here.
QStringList StateNames() {
  QStringList names;
  for (int code = 0; code < 32; ++code) {
    const QString name = QString::fromLatin1(forecourt::StateName(static_cast<std::uint8_t>(code)));
    if (name != "Unknown" && !names.contains(name)) names << name;
  }
  return names;
}

// Written from the raw nodes, so variables show as ${name} and not as their values. Longer than
// 200 bytes, it is cut to 197 and three dots, which makes 200 again.
std::string Summary(const YAML::Node& n) {
  YAML::Emitter e;
  e.SetMapFormat(YAML::Flow);
  e.SetSeqFormat(YAML::Flow);
  e << n;
  std::string s = e.c_str();
  if (s.size() > 200) s = s.substr(0, 197) + "...";
  return s;
}

// One pass sorts the keys into withinMs, from, capture and the single kind of expectation, whose
// members are then read by kind. from and capture wait until the end, because whether they are
// allowed depends on the kind, and the mapping may give them in any order.
void Reader::ReadExpect(const YAML::Node& body, Step& s, const YAML::Node* within) {
  Expect& x = s.expect;
  // The outer withinMs or the default goes in first; one found inside the expectation replaces the
  // default below, and is an error if the outer one was given too.
  x.withinMs = within ? Int(*within, "withinMs", limits::kScenarioTimeoutMs) : timeoutMs_;
  if (body.IsScalar())
    Fail(body,
         "'expect' must be a mapping with one of point, frame, not, sequence, sale, "
         "clients, findings, listeners");
  Keys(
      body, "expect",
      {"point", "frame", "not", "sequence", "sale", "clients", "findings", "listeners", "withinMs", "from", "capture"});
  // withinMs may stand inside the expectation ({point: ..., withinMs: 5000}) or beside it;
  // from and capture stand inside.
  std::string key;
  YAML::Node v;
  YAML::Node from, capture;
  bool hasFrom = false, hasCapture = false;
  for (const auto& kv : body) {
    if (kv.first.Scalar() == "withinMs") {
      if (within) Fail(kv.first, "'withinMs' is given twice");
      x.withinMs = Int(kv.second, "withinMs", limits::kScenarioTimeoutMs);
      continue;
    }
    if (kv.first.Scalar() == "from") {
      from = kv.second;
      hasFrom = true;
      continue;
    }
    if (kv.first.Scalar() == "capture") {
      capture = kv.second;
      hasCapture = true;
      continue;
    }
    // A second kind is refused before v is assigned again: assigning to a YAML::Node that already
    // refers to a node changes that node in the tree, not just the variable.
    if (!key.empty())
      Fail(kv.first, "'expect' takes one of point, frame, not, sequence, sale, clients, findings, listeners");
    key = kv.first.Scalar();
    v = kv.second;
  }
  if (key.empty()) Fail(body, "'expect' takes one of point, frame, not, sequence, sale, clients, findings, listeners");
  if (key == "point") {
    x.kind = Expect::Kind::Point;
    Keys(v, "point", {"fp", "state", "states", "nozzle", "display"});
    x.fp = Int(Need(v, "fp", "point"), "fp", limits::kPoint);
    // Built once, at the first 'point' expectation, and kept for the rest of the run.
    static const QStringList valid = StateNames();
    const auto state = [&](const YAML::Node& n) {
      const QString name = QString::fromStdString(Text(n, "state"));
      if (!valid.contains(name))
        Fail(n, "unknown state '" + name.toStdString() + "' (known: " + valid.join(", ").toStdString() + ")");
      x.states << name;
    };
    // state and states may stand together; their names end up in the same list.
    if (v["state"]) state(v["state"]);
    if (v["states"]) {
      if (!v["states"].IsSequence() || v["states"].size() == 0) Fail(v["states"], "'states' must be a list of states");
      for (const auto& st : v["states"]) state(st);
    }
    if (v["nozzle"]) x.nozzle = Int(v["nozzle"], "nozzle", limits::kNozzle);
    if (const YAML::Node d = v["display"]) {
      Keys(d, "display", {"volume", "amount", "price"});
      // What a display shows is kept as plain text and not held to Decimal's form.
      if (d["volume"]) x.displayVolume = Text(d["volume"], "volume");
      if (d["amount"]) x.displayAmount = Text(d["amount"], "amount");
      if (d["price"]) x.displayPrice = Text(d["price"], "price");
    }
    if (x.states.isEmpty() && !x.nozzle && !x.displayVolume && !x.displayAmount && !x.displayPrice)
      Fail(v, "'point' needs a state, states, nozzle or display to expect");
  } else if (key == "frame" || key == "not") {
    x.kind = Expect::Kind::Frame;
    x.negated = key == "not";
    YAML::Node m = v;
    if (x.negated) {
      Keys(v, "not", {"frame"});
      m = Need(v, "frame", "not");
    }
    YAML::Node count;
    bool hasCount = false;
    YAML::Node plain(YAML::NodeType::Map);
    if (!m.IsMap()) Fail(m, "'frame' must be a mapping (a journal match)");
    // count is not a member of a journal match and ParseMatch is not to see it, so the other
    // members are copied into a mapping of their own.
    for (const auto& mk : m) {
      if (mk.first.Scalar() == "count") {
        count = mk.second;
        hasCount = true;
      } else
        plain[mk.first] = mk.second;
    }
    // The match's members are checked by the journal's own reader; the copy keeps no
    // marks, so an error in it points at the frame.
    const journal::MatchParse p = journal::ParseMatch(Json(plain), "frame");
    if (!p.match) Fail(m, p.error);
    x.match = *p.match;
    if (hasCount) {
      if (x.negated) Fail(count, "'count' has no place under 'not'");
      journal::CountBounds b;
      if (count.IsMap()) {
        Keys(count, "count", {"min", "max"});
        // count: 3 means exactly 3, and count: {max: 2} means 0 to 2. With only min given, the
        // upper bound keeps the default of CountBounds.
        b.min = count["min"] ? static_cast<std::uint64_t>(Int(count["min"], "min", limits::kFrameCount)) : 0;
        if (count["max"]) b.max = static_cast<std::uint64_t>(Int(count["max"], "max", limits::kFrameCount));
        if (b.min > b.max) Fail(count, "'count': min is above max");
      } else {
        b.min = b.max = static_cast<std::uint64_t>(Int(count, "count", limits::kFrameCount));
      }
      x.count = b;
    }
  } else if (key == "sequence") {
    x.kind = Expect::Kind::Sequence;
    if (!v.IsSequence() || v.size() == 0) Fail(v, "'sequence' must be a list of journal matches");
    int i = 0;
    for (const auto& m : v) x.sequence.push_back(MatchOf(m, "sequence[" + std::to_string(i++) + "]"));
  } else if (key == "sale") {
    x.kind = Expect::Kind::Sale;
    Keys(v, "sale", {"fp", "trans", "volume", "amount", "state"});
    x.fp = Int(Need(v, "fp", "sale"), "fp", limits::kPoint);
    if (v["trans"]) x.trans = Int(v["trans"], "trans", limits::kSaleNumber);
    if (v["volume"]) x.volume = Decimal(v["volume"], "volume");
    if (v["amount"]) x.amount = Decimal(v["amount"], "amount");
    if (v["state"]) {
      x.saleState = Text(v["state"], "state");
      if (x.saleState != "buffered" && x.saleState != "locked" && x.saleState != "cleared")
        Fail(v["state"], "a sale's 'state' is buffered, locked or cleared, not '" + x.saleState + "'");
    }
  } else if (key == "clients") {
    x.kind = Expect::Kind::Clients;
    Keys(v, "clients", {"channel", "min", "max"});
    // The limit lets 0 to 5 through, and the test after it takes out 3 and 4.
    x.channel = Int(Need(v, "channel", "clients"), "channel", kChannelNumbers);
    if (x.channel != 0 && x.channel != 1 && x.channel != 2 && x.channel != 5)
      Fail(v["channel"], "'channel' is 1, 2, 5 or 0 for all");
    if (v["min"]) x.min = Int(v["min"], "min", limits::kClientCount);
    if (v["max"]) x.max = Int(v["max"], "max", limits::kClientCount);
    // clients with a channel alone asks for at least one client there.
    if (!v["min"] && !v["max"]) x.min = 1;
    // A negative max stands for no upper bound, so it is left out of the comparison.
    if (x.max >= 0 && x.min > x.max) Fail(v, "'clients': min is above max");
  } else if (key == "listeners") {
    ReadListeners(v, x);
  } else {
    // Only findings can be left here: Keys has refused every name that is not known, and the
    // others have had their branch.
    x.kind = Expect::Kind::Findings;
    if (v.IsScalar()) {
      if (Text(v, "findings") != "none") Fail(v, "'findings' is none or {code: CODE}");
    } else {
      Keys(v, "findings", {"code"});
      x.code = Text(Need(v, "code", "findings"), "code");
      if (x.code.empty()) Fail(v, "'code' must not be empty");
      // The codes a scenario expects are gathered over all its steps, those in branches and
      // included files too.
      if (expectedFindings_) expectedFindings_->insert(x.code);
    }
  }
  if (hasFrom) {
    if (x.kind != Expect::Kind::Frame && x.kind != Expect::Kind::Sequence)
      Fail(from, "'from' belongs to a frame, not or sequence expectation");
    ReadFrom(from, x);
  }
  if (hasCapture) {
    // A 'not' is excluded although it is of kind Frame: it holds when no frame matches, so there
    // is none to take a value from.
    if ((x.kind != Expect::Kind::Frame || x.negated) && x.kind != Expect::Kind::Sale)
      Fail(capture, "'capture' belongs to a frame or a sale expectation");
    ReadCapture(capture, x);
  }
}

// Finds the one key that says what the step does, reads its value by kind, and last decides
// whether the step must be read again at run time. Parallel, anyOrder and repeat come back here
// for the steps they hold.
Step Reader::ReadStep(const YAML::Node& n) {
  if (++steps_ > kMaxSteps) Fail(n, "more than " + std::to_string(kMaxSteps) + " steps");
  if (!n.IsMap() || n.size() == 0) Fail(n, "a step must be a mapping such as {lift: {fp: 1, nozzle: 1}}");
  Step s;
  s.place = PlaceOf(n);
  s.text = Summary(n);
  s.file = file_;
  // Whether this step's own values use a captured variable (its children say for themselves).
  const bool outerUses = std::exchange(usesCaptured_, false);
  // A default node is a valid null one: `hasWithin` says whether the step gave one.
  YAML::Node within;
  bool hasWithin = false;
  YAML::Node id;
  bool hasId = false;
  std::string key;
  YAML::Node v;
  for (const auto& kv : n) {
    const std::string k = kv.first.IsScalar() ? kv.first.Scalar() : "";
    if (k == "withinMs") {
      within = kv.second;
      hasWithin = true;
      continue;
    }
    if (k == "id") {
      id = kv.second;
      hasId = true;
      continue;
    }
    // withinMs and id are set aside above, so a second key here is always a second action.
    // Refusing it also keeps v from being assigned twice.
    if (!key.empty()) Fail(kv.first, "a step does one thing: '" + key + "' and '" + k + "' in one step");
    key = k;
    v = kv.second;
  }
  if (key.empty()) Fail(n, "a step needs what it does besides 'withinMs' and 'id'");
  if (hasWithin && key != "expect" && key != "prompt")
    Fail(within, "'withinMs' belongs to an 'expect' or a 'prompt' step");
  if (hasId) ReadStepId(id, s);
  using K = Step::Kind;
  // Reads v when it is called, so each branch runs Keys first, which makes sure that v is a
  // mapping.
  const auto point = [&](const char* what) { return Int(Need(v, "fp", what), "fp", limits::kPoint); };
  if (key == "lift") {
    s.kind = K::Lift;
    Keys(v, "lift", {"fp", "nozzle"});
    s.fp = point("lift");
    s.nozzle = v["nozzle"] ? Int(v["nozzle"], "nozzle", limits::kNozzle) : 1;
  } else if (key == "flow") {
    s.kind = K::Flow;
    Keys(v, "flow", {"fp", "rate"});
    s.fp = point("flow");
    s.rate = Int(Need(v, "rate", "flow"), "rate", limits::kFlowRate);
  } else if (key == "hangup") {
    s.kind = K::HangUp;
    Keys(v, "hangup", {"fp"});
    s.fp = point("hangup");
  } else if (key == "dispense") {
    s.kind = K::Dispense;
    Keys(v, "dispense", {"fp", "volume", "amount"});
    s.fp = point("dispense");
    if (v["volume"]) s.volume = Decimal(v["volume"], "volume");
    if (v["amount"]) s.amount = Decimal(v["amount"], "amount");
    // Decimal never returns an empty text, so empty means not given. The two are equal when both
    // or neither were given, and both cases are refused.
    if (s.volume.empty() == s.amount.empty()) Fail(v, "'dispense' takes a volume or an amount (one of them)");
  } else if (key == "speed") {
    s.kind = K::Speed;
    const std::string t = Text(v, "speed");
    char* end = nullptr;
    s.speed = std::strtod(t.c_str(), &end);
    // *end is anything left after the number, as in "2x". Empty text needs its own test, because
    // strtod then stops at the end of it and gives 0.
    if (t.empty() || *end || !limits::Takes(limits::kSpeed, s.speed)) Fail(v, limits::Refusal("speed", limits::kSpeed));
  } else if (key == "fault") {
    s.kind = K::Fault;
    QJsonObject o = JsonObject(v, "fault");
    if (o.contains("as")) {
      // The value has been through Json, so a plain number such as as: 1 is no string and is
      // refused; as: "1" is taken.
      if (!o["as"].isString() || o["as"].toString().isEmpty()) Fail(v["as"], "'as' must be a name");
      s.as = o["as"].toString().toStdString();
      if (!faultNames_.insert(s.as).second) Fail(v["as"], "a fault is already named '" + s.as + "'");
      // The name belongs to the scenario and not to the fault, so it is taken out before
      // ParseFault sees the object.
      o.remove("as");
    }
    // One that takes a captured value (a connection's client) is checked whole when it is
    // read again with the value: the stand-in is no value of every member.
    const faults::FaultParse p = faults::ParseFault(o);
    if (!p.fault && !usesCaptured_) Fail(v, "fault: " + p.error);
    s.object = o;
  } else if (key == "removeFault") {
    s.kind = K::RemoveFault;
    s.as = Text(v, "removeFault");
    // Names are known in reading order, so the fault has to stand earlier in the file, whichever
    // branch it is in.
    if (!faultNames_.count(s.as)) Fail(v, "no fault before this step is named '" + s.as + "' (name one with 'as:')");
  } else if (key == "removeFaults") {
    s.kind = K::RemoveFaults;
  } else if (key == "config") {
    s.kind = K::Config;
    s.object = JsonObject(v, "config");
    // A checker that is not set is passed over and the step is taken unchecked, as ReadAgain does
    // by handing in an empty Checkers.
    if (checkers_.config)
      if (const std::string e = checkers_.config(s.object); !e.empty()) Fail(v, "config: " + e);
  } else if (key == "reset") {
    s.kind = K::Reset;
    ReadReset(v, s);
  } else if (key == "wait") {
    s.kind = K::Wait;
    s.ms = Int(v, "wait", limits::kScenarioWaitMs);
  } else if (key == "prompt") {
    s.kind = K::Prompt;
    ReadPrompt(v, s, hasWithin ? &within : nullptr);
  } else if (key == "generate") {
    s.kind = K::Generate;
    s.object = JsonObject(v, "generate");
    if (checkers_.generate)
      if (const std::string e = checkers_.generate(s.object); !e.empty()) Fail(v, "generate: " + e);
  } else if (key == "expect") {
    s.kind = K::Expect;
    ReadExpect(v, s, hasWithin ? &within : nullptr);
  } else if (key == "parallel") {
    s.kind = K::Parallel;
    if (!v.IsSequence() || v.size() == 0) Fail(v, "'parallel' must be a list of step lists");
    // Each branch is a whole list, so include works inside it, unlike in anyOrder.
    for (const auto& branch : v) s.branches.push_back(Steps(branch, "parallel"));
  } else if (key == "repeat") {
    s.kind = K::Repeat;
    Keys(v, "repeat", {"times", "steps"});
    s.times = Int(Need(v, "times", "repeat"), "times", limits::kRepeatTimes);
    // The body is read once, whatever times says. Its ids and fault names are therefore entered
    // once, and only ExpandedSteps multiplies.
    s.body = Steps(Need(v, "steps", "repeat"), "steps");
  } else if (key == "anyOrder") {
    s.kind = K::AnyOrder;
    ReadAnyOrder(v, s);
  } else if (key == "checks") {
    s.kind = K::Checks;
    ReadChecks(v, s);
  } else if (key == "include") {
    // Steps takes an include out before it gets here, but only one that is alone in its mapping.
    // This is reached when an id or withinMs stands beside it, or when it is an item of anyOrder.
    Fail(n.begin()->first, "'include' stands in a list of steps, not inside another step's place");
  } else {
    Fail(n.begin()->first, "unknown step '" + key +
                               "' (known: lift, flow, hangup, dispense, speed, fault, removeFault, removeFaults, "
                               "config, reset, wait, prompt, generate, checks, expect, parallel, anyOrder, repeat, "
                               "include)");
  }
  if (s.kind == K::HangUp || s.kind == K::RemoveFaults) {
    // {removeFaults: {}} and a bare `removeFaults:` alike; hangup keeps its point.
    if (s.kind != K::HangUp && !(v.IsNull() || (v.IsMap() && v.size() == 0)))
      Fail(v, "'" + key + "' takes nothing: write '" + key + ": {}'");
  }
  // A step whose own values use a captured variable is read again when it runs; one that
  // holds other steps cannot wait for that.
  if (std::exchange(usesCaptured_, outerUses)) {
    // The steps inside have been read, indexed and counted when the file was loaded, and a times
    // or a list that only comes out at run time would undo that.
    if (s.kind == K::Parallel || s.kind == K::AnyOrder || s.kind == K::Repeat)
      Fail(v, "a captured variable cannot shape '" + key + "' itself, only the steps in it");
    s.late = true;
    // A YAML::Node shares ownership of its tree, so the source stays valid after LoadWith has let
    // go of the root.
    s.source = n;
    // A copy, because vars_ changes when the reading leaves or enters an included file, and the
    // step needs those of its own place.
    s.vars = vars_;
  }
  return s;
}

// ---- The parts of the language beyond its first version's steps ----

void Reader::ReadStepId(const YAML::Node& v, Step& s) {
  s.id = Text(v, "id");
  // One letter or '_' and up to 63 more characters, 64 in all. Unlike a variable's name, an id may
  // hold '-'.
  static const std::regex kName(R"([A-Za-z_][A-Za-z0-9_-]{0,63})");
  if (!std::regex_match(s.id, kName)) Fail(v, "an 'id' is letters, digits, '_' and '-'");
  if (!rereading_ && !ids_.insert(s.id).second) Fail(v, "a step before this one has the id '" + s.id + "'");
}

void Reader::ReadFrom(const YAML::Node& v, Expect& x) {
  const std::string from = Text(v, "from");
  if (from == "start") {
    x.from.kind = From::Kind::Start;
  } else if (from == "last") {
    x.from.kind = From::Kind::LastGesture;
  } else {
    // When a step is read again ids_ is empty, since the Reader is new, so the test is left to the
    // first reading.
    if (!rereading_ && !ids_.count(from))
      Fail(v, "'from' is start, last or the id of a step before this one, not '" + from + "'");
    x.from.kind = From::Kind::Step;
    x.from.step = from;
  }
}

void Reader::ReadCapture(const YAML::Node& v, Expect& x) {
  if (!v.IsMap() || v.size() == 0)
    Fail(v, "'capture' is a mapping of variable names to what they take (capture: {sale: trans})");
  for (const auto& kv : v) {
    const std::string name = kv.first.IsScalar() ? kv.first.Scalar() : "";
    static const std::regex kName(R"([A-Za-z_][A-Za-z0-9_]{0,63})");
    if (!std::regex_match(name, kName)) Fail(kv.first, "a variable's name is letters, digits and '_'");
    const std::string field = Text(kv.second, "capture");
    if (field.empty()) Fail(kv.second, "'capture' names the field its variable takes");
    // Only a sale's fields are checked here; the field named for a frame is taken as given.
    if (x.kind == Expect::Kind::Sale && field != "trans" && field != "volume" && field != "amount")
      Fail(kv.second, "a sale gives trans, volume or amount, not '" + field + "'");
    // When the step is read again the captured values are in vars_ themselves, and a variable that
    // is captured a second time would look like a clash with 'vars'.
    if (!rereading_) {
      // Text asks vars_ first, so a capture under the same name would stay hidden behind the fixed
      // value.
      if (vars_.count(name)) Fail(kv.first, "'" + name + "' is a variable of 'vars' already");
      // Known from here on in reading order, so a step before the capture cannot use the name.
      // Later steps may capture the same name again.
      captured_.insert(name);
    }
    x.capture.emplace_back(name, field);
  }
}

void Reader::ReadListeners(const YAML::Node& v, Expect& x) {
  x.kind = Expect::Kind::Listeners;
  Keys(v, "listeners", {"min"});
  x.min = v["min"] ? Int(v["min"], "min", limits::kListenerCount) : 1;
}

void Reader::ReadReset(const YAML::Node& v, Step& s) {
  // {reset: {}} and a bare `reset:` alike; {reset: {numbering: fresh}} starts the sale
  // numbers again at 1.
  if (v.IsNull() || (v.IsMap() && v.size() == 0)) return;
  Keys(v, "reset", {"numbering"});
  const std::string numbering = Text(Need(v, "numbering", "reset"), "numbering");
  if (numbering != "fresh" && numbering != "goesOn")
    Fail(v["numbering"], "'numbering' is goesOn (the default) or fresh, not '" + numbering + "'");
  s.freshNumbering = numbering == "fresh";
}

void Reader::ReadAnyOrder(const YAML::Node& v, Step& s) {
  if (!v.IsSequence() || v.size() == 0) Fail(v, "'anyOrder' must be a list of steps");
  // Each item becomes a branch of one step, so IndexList and ExpandedSteps treat it just like
  // parallel.
  for (const auto& item : v) s.branches.push_back({ReadStep(item)});
}

void Reader::ReadChecks(const YAML::Node& v, Step& s) {
  // The thresholds of the checks while the scenario runs; the scenario's end puts back
  // those it found.
  if (!v.IsMap() || v.size() == 0) Fail(v, "'checks' is a mapping of thresholds (checks: {actMs: 5000})");
  for (const auto& kv : v) {
    const std::string name = kv.first.IsScalar() ? kv.first.Scalar() : "";
    const auto defs = checks::ThresholdDefs();
    const auto def =
        std::find_if(defs.begin(), defs.end(), [&](const checks::ThresholdDef& d) { return name == d.limit->name; });
    if (def == defs.end()) {
      std::string list;
      for (const checks::ThresholdDef& d : defs) list += (list.empty() ? "" : ", ") + std::string(d.limit->name);
      Fail(kv.first, "unknown threshold '" + name + "' (known: " + list + ")");
    }
    // The threshold's own limit gives both its allowed name and its range, so a new entry in
    // ThresholdDefs is accepted without a change here.
    s.object.insert(QString::fromStdString(name), Int(kv.second, name.c_str(), *def->limit));
  }
}

// A plain value is the text alone; the mapping can add an action and one kind of answer, confirm
// or ask. The waiting time is settled last, because it only makes sense once it is known that an
// answer is due.
void Reader::ReadPrompt(const YAML::Node& v, Step& s, const YAML::Node* within) {
  if (v.IsScalar()) {
    s.prompt = Text(v, "prompt");
  } else {
    Keys(v, "prompt", {"text", "confirm", "action", "ask"});
    s.prompt = Text(Need(v, "text", "prompt"), "text");
    if (v["confirm"]) s.confirm = Bool(v["confirm"], "confirm");
    if (v["action"]) {
      s.object = JsonObject(v["action"], "action");
      // Only 'do' is checked; the action's other members are passed on as they are.
      if (!s.object["do"].isString() || s.object["do"].toString().isEmpty())
        Fail(v["action"], "an 'action' names what the POS is to do with 'do'");
    }
    if (const YAML::Node a = v["ask"]) {
      // confirm: false beside an ask is allowed, as only a true one asks for something.
      if (s.confirm) Fail(a, "a prompt confirms or asks, not both");
      Keys(a, "ask", {"what", "fp", "sale", "grade"});
      Ask ask;
      const std::string what = Text(Need(a, "what", "ask"), "what");
      // The spellings must stay the same as those AskName gives back, and the list in the error
      // below names them as well, so a new kind has to be added in all three.
      static const std::pair<const char*, Ask::What> kWhats[] = {{"amount", Ask::What::Amount},
                                                                 {"volume", Ask::What::Volume},
                                                                 {"sale", Ask::What::Sale},
                                                                 {"price", Ask::What::Price},
                                                                 {"volumeTotal", Ask::What::VolumeTotal},
                                                                 {"moneyTotal", Ask::What::MoneyTotal}};
      const auto it =
          std::find_if(std::begin(kWhats), std::end(kWhats), [&](const auto& w) { return what == w.first; });
      if (it == std::end(kWhats))
        Fail(a["what"], "'what' is amount, volume, sale, price, volumeTotal or moneyTotal, not '" + what + "'");
      ask.what = it->second;
      // A price is asked of a grade, everything else of a point.
      if (ask.what == Ask::What::Price) {
        ask.grade = Int(Need(a, "grade", "ask"), "grade", limits::kGradeId);
      } else {
        ask.fp = Int(Need(a, "fp", "ask"), "fp", limits::kPoint);
      }
      if (a["sale"]) {
        if (ask.what != Ask::What::Amount && ask.what != Ask::What::Volume)
          Fail(a["sale"], "'sale' belongs to an ask for an amount or a volume");
        ask.sale = Int(a["sale"], "sale", limits::kSaleNumber);
      }
      s.ask = ask;
    }
  }
  // Tested after the variables are put in, so a text that is only an empty variable is refused
  // too.
  if (s.prompt.empty()) Fail(v, "a prompt needs a text");
  if (within) {
    if (!s.confirm && !s.ask) Fail(*within, "'withinMs' of a prompt is the time for its answer: it confirms or asks");
    s.withinMs = Int(*within, "withinMs", limits::kScenarioTimeoutMs);
  } else if (s.ask) {
    s.withinMs = timeoutMs_;
  }
}

// Reads another file's steps into the place of the include. The file gets its own variables,
// folder and name for messages while it is read, but shares the ids, fault names, captured
// variables and step count with the whole scenario.
std::vector<Step> Reader::ReadInclude(const YAML::Node& item) {
  const YAML::Node v = item["include"];
  if (!base_) Fail(v, "'include' needs a scenario read from a file, whose folder it names a file in");
  std::string path;
  YAML::Node given;
  bool hasGiven = false;
  if (v.IsMap()) {
    Keys(v, "include", {"file", "vars"});
    path = Text(Need(v, "file", "include"), "file");
    if (v["vars"]) {
      given = v["vars"];
      hasGiven = true;
    }
  } else {
    path = Text(v, "include");
  }
  if (path.empty()) Fail(v, "'include' names a file");
  // including_ holds the included files only and not the scenario itself, so the depth counts the
  // includes above this one.
  if (static_cast<int>(including_.size()) >= kMaxIncludeDepth)
    Fail(v, "more than " + std::to_string(kMaxIncludeDepth) + " files included within each other");
  // A relative path starts at the folder of the file that holds the include, not at the
  // scenario's; an absolute one replaces the base.
  const std::filesystem::path file = (*base_ / path).lexically_normal();
  const std::string shown = file.string();
  std::error_code ec;
  // Links and ".." are resolved, so one file under two spellings has the same key and a circle is
  // found. The same file may be included twice side by side, as its key is taken off when it has
  // been read.
  const std::string key = std::filesystem::weakly_canonical(file, ec).string();
  if (std::find(including_.begin(), including_.end(), key) != including_.end())
    Fail(v, "'" + path + "' includes itself, by way of the files it includes");
  std::ifstream in(file, std::ios::binary);
  if (!in || !std::filesystem::is_regular_file(file, ec)) Fail(v, "'" + shown + "' cannot be read");
  // Asks for one byte more than allowed: if it arrives the file is too large, and no more of it
  // has to be read to know.
  std::string text(kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFileBytes)
    Fail(v, "'" + shown + "' is larger than " + std::to_string(kMaxFileBytes) + " bytes");
  // The include's own variables are read where it stands, before the file's take over.
  std::map<std::string, std::string> passed;
  if (hasGiven) {
    if (!given.IsMap()) Fail(given, "'vars' must be a mapping of names to values");
    for (const auto& kv : given) passed[kv.first.Scalar()] = Text(kv.second, kv.first.Scalar().c_str());
  }
  const auto savedVars = vars_;
  const auto savedBase = base_;
  const std::string savedFile = file_;
  std::vector<Step> steps;
  try {
    const YAML::Node root = YAML::Load(text);
    file_ = shown;
    base_ = file.parent_path();
    including_.push_back(key);
    if (!root.IsMap()) Fail(root, "an included file is a mapping with version and steps");
    Keys(root, "included file", {"version", "name", "vars", "steps"});
    const YAML::Node version = Need(root, "version", "included file");
    if (!version.IsScalar() || version.Scalar() != "1") Fail(version, "'version' must be 1");
    // The included file does not see the includer's variables, only those handed over in 'vars'.
    // Captured ones stay visible, as they are kept apart.
    vars_.clear();
    if (const YAML::Node vars = root["vars"]) {
      if (!vars.IsMap()) Fail(vars, "'vars' must be a mapping of names to values");
      for (const auto& kv : vars) vars_[kv.first.Scalar()] = Text(kv.second, kv.first.Scalar().c_str());
    }
    // Put in last, so they win over the file's own, which serve as defaults. The file's own are
    // expanded by then: with a: 1 and b: "${a}0" in the file and a = 2 handed over, a is 2 but b
    // is still "10".
    for (const auto& [name, value] : passed) vars_[name] = value;
    steps = Steps(Need(root, "steps", "included file"), "steps");
  } catch (Bad& b) {
    // With files included within each other this is passed once for each; only the innermost,
    // where the mistake is, may set the name.
    if (b.file.empty()) b.file = shown;
    throw;
  } catch (const YAML::Exception& e) {
    // A syntax error becomes a Bad here because LoadWith would put the scenario's name on it.
    throw Bad{{e.mark.line + 1, e.mark.column + 1}, e.msg, shown};
  }
  including_.pop_back();
  // Put back only after a good reading; a thrown mistake ends the whole load, so nothing uses the
  // old state then.
  vars_ = savedVars;
  base_ = savedBase;
  file_ = savedFile;
  return steps;
}

// The only place where an include is taken apart. Each list is counted when it is complete, inner
// ones first, so a repeat in a repeat is multiplied out at the list that holds the outer one.
// before, steps and after are counted separately.
std::vector<Step> Reader::Steps(const YAML::Node& n, const char* what) {
  if (!n.IsSequence()) Fail(n, std::string("'") + what + "' must be a list of steps");
  std::vector<Step> out;
  for (const auto& item : n) {
    // The steps of an included file take the include's place.
    if (item.IsMap() && item.size() == 1 && item.begin()->first.IsScalar() &&
        item.begin()->first.Scalar() == "include") {
      for (Step& st : ReadInclude(item)) out.push_back(std::move(st));
      continue;
    }
    out.push_back(ReadStep(item));
  }
  if (ExpandedSteps(out) > kMaxExpandedSteps)
    Fail(n, "the steps run more than " + std::to_string(kMaxExpandedSteps) +
                " times once repeats and parallel branches are counted out, the most a scenario may");
  return out;
}

// The order of reading matters: the variables come before the name that may use them, timeoutMs
// before the steps that fall back on it, and before, steps, after in the order in which ids,
// faults and captures become known to later ones.
Scenario Reader::Read(const YAML::Node& root, std::optional<std::filesystem::path> base) {
  base_ = std::move(base);
  if (!root.IsMap()) Fail(root, "a scenario is a mapping with version, name and steps");
  Keys(root, "scenario", {"version", "name", "timeoutMs", "vars", "before", "steps", "after"});
  const YAML::Node version = Need(root, "version", "scenario");
  if (!version.IsScalar() || version.Scalar() != "1") Fail(version, "'version' must be 1");
  Scenario s;
  expectedFindings_ = &s.expectedFindings;
  if (const YAML::Node vars = root["vars"]) {
    if (!vars.IsMap()) Fail(vars, "'vars' must be a mapping of names to values");
    for (const auto& kv : vars) {
      const std::string name = kv.first.Scalar();
      static const std::regex kName(R"([A-Za-z_][A-Za-z0-9_]{0,63})");
      if (!std::regex_match(name, kName)) Fail(kv.first, "a variable's name is letters, digits and '_'");
      // Entered one by one in the file's order, so a variable may use those above it but not those
      // below.
      vars_[name] = Text(kv.second, name.c_str());
    }
  }
  // The variables first: the name may use them too.
  s.name = Text(Need(root, "name", "scenario"), "name");
  if (!limits::Takes(limits::kScenarioName, static_cast<double>(s.name.size())))
    Fail(root["name"], limits::Refusal("name", limits::kScenarioName));
  if (root["timeoutMs"]) timeoutMs_ = s.timeoutMs = Int(root["timeoutMs"], "timeoutMs", limits::kScenarioTimeoutMs);
  if (root["before"]) s.before = Steps(root["before"], "before");
  s.steps = Steps(Need(root, "steps", "scenario"), "steps");
  if (root["after"]) s.after = Steps(root["after"], "after");
  // s leaves the function now, and the pointer into it must not outlive that.
  expectedFindings_ = nullptr;
  return s;
}

// Needs a step that ReadStep marked late, with its source and variables, and a fresh Reader. The
// captured values go over the step's own variables, and a name not captured yet ends as an unknown
// variable. Place, text and index are taken from the first reading, so reports still point at the
// same step.
Step Reader::ReadLate(const Step& late, const std::map<std::string, std::string>& captured) {
  rereading_ = true;
  vars_ = late.vars;
  for (const auto& [name, value] : captured) vars_[name] = value;
  file_ = late.file;
  Step s = ReadStep(late.source);
  s.index = late.index;
  s.place = late.place;
  s.text = late.text;
  s.late = false;
  return s;
}

// Numbers a step before those it holds, so a step, a repeat of two steps and another step get 0,
// 1, 2 to 3, and 4. A step's index is its position in `all`.
void IndexList(std::vector<Step>& list, std::vector<const Step*>& all) {
  for (Step& s : list) {
    s.index = static_cast<int>(all.size());
    all.push_back(&s);
    for (auto& b : s.branches) IndexList(b, all);
    IndexList(s.body, all);
  }
}

}  // namespace

// The list holds pointers into the step vectors, so it has to be made again after a step is added
// or removed, and a copied Scenario would still point at the first one's steps. Moving it is fine,
// since the vectors keep their storage.
void Index(Scenario& s) {
  s.all.clear();
  IndexList(s.before, s.all);
  IndexList(s.steps, s.all);
  IndexList(s.after, s.all);
}

const char* AskName(Ask::What w) {
  switch (w) {
    case Ask::What::Amount: return "amount";
    case Ask::What::Volume: return "volume";
    case Ask::What::Sale: return "sale";
    case Ask::What::Price: return "price";
    case Ask::What::VolumeTotal: return "volumeTotal";
    case Ask::What::MoneyTotal: return "moneyTotal";
  }
  // Reached only by a value outside the enum.
  return "amount";
}

// The way into ReadLate at run time. A mistake comes back as text without a place, since the
// caller holds the step and its place already.
Reread ReadAgain(const Step& late, const std::map<std::string, std::string>& captured) {
  const Checkers none;
  try {
    Reader reader(none);
    return {reader.ReadLate(late, captured), {}};
  } catch (const Bad& b) {
    return {std::nullopt, b.what};
  } catch (const YAML::Exception& e) {
    return {std::nullopt, e.msg};
  }
}

namespace {

Loaded LoadWith(const std::string& text, const std::string& file, const Checkers& checkers,
                std::optional<std::filesystem::path> base) {
  const std::string name = file.empty() ? "scenario" : file;
  // LoadFile has kept to this size already; the test is for text handed to LoadText.
  if (text.size() > kMaxFileBytes)
    return {std::nullopt, name + ":1:1: larger than " + std::to_string(kMaxFileBytes) + " bytes"};
  try {
    const YAML::Node root = YAML::Load(text);
    Reader reader(checkers);
    Scenario s = reader.Read(root, std::move(base));
    s.file = file;
    Loaded out{std::move(s), {}};
    // Done once the scenario sits in its Loaded, so that the pointers are taken from the steps it
    // keeps.
    Index(*out.scenario);
    return out;
  } catch (const Bad& b) {
    // Gives the form file:line:column: text, such as shift.yaml:12:5: and the message, with the
    // included file's name if the mistake is in there.
    return {std::nullopt, (b.file.empty() ? name : b.file) + ":" + std::to_string(b.place.line) + ":" +
                              std::to_string(b.place.column) + ": " + b.what};
  } catch (const YAML::Exception& e) {
    return {std::nullopt,
            name + ":" + std::to_string(e.mark.line + 1) + ":" + std::to_string(e.mark.column + 1) + ": " + e.msg};
  }
}

}  // namespace

Loaded LoadText(const std::string& text, const std::string& file, const Checkers& checkers) {
  // Without a folder an include is refused.
  return LoadWith(text, file, checkers, std::nullopt);
}

Loaded LoadFile(const std::string& path, const Checkers& checkers) {
  const NamedFile file = ReadNamedFile(path, kMaxFileBytes);
  if (!file.ok()) return {std::nullopt, path + ":1:1: " + file.error};
  // A bare file name has an empty parent path, which still counts as a folder: includes are then
  // looked up from the working directory.
  return LoadWith(file.bytes, path, checkers, std::filesystem::path(path).parent_path());
}

// Counts a step as 1, plus its branches once each, plus a repeat's body times its count: a repeat
// of 10 over 3 plain steps is 1 + 30 = 31. The sum stops at kMaxExpandedSteps + 1, which is enough
// to tell that it is too many.
std::uint64_t ExpandedSteps(const std::vector<Step>& steps) {
  std::uint64_t total = 0;
  // Both sides are at most kMaxExpandedSteps + 1, so the addition cannot wrap before it is cut
  // back.
  const auto add = [&](std::uint64_t n) { total = std::min<std::uint64_t>(total + n, kMaxExpandedSteps + 1); };
  for (const Step& s : steps) {
    add(1);
    for (const auto& branch : s.branches) add(ExpandedSteps(branch));
    if (s.kind == Step::Kind::Repeat && s.times > 0) {
      const std::uint64_t body = ExpandedSteps(s.body);
      // Dividing first finds a product that would be too large without computing it, so nested
      // repeats cannot overflow the multiplication.
      add(body > (kMaxExpandedSteps + 1) / static_cast<std::uint64_t>(s.times)
              ? kMaxExpandedSteps + 1
              : body * static_cast<std::uint64_t>(s.times));
    }
  }
  return total;
}

FileList ScenarioFiles(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A file named directly is taken whatever its extension; only a folder's files are picked by
  // theirs.
  if (fs::is_regular_file(st)) return {{path}, {}};
  if (!fs::exists(st)) return {{}, path + ": no such file or folder"};
  if (!fs::is_directory(st)) {
    struct stat raw {};
    const std::string kind = ::stat(path.c_str(), &raw) == 0 ? FileKindName(raw.st_mode) : "not a regular file";
    return {{}, path + ": it is " + kind + ", neither a scenario file nor a folder of them"};
  }
  FileList out;
  // Looks at the folder itself and not at those inside it.
  for (const auto& e : fs::directory_iterator(path, ec)) {
    // Compared as written, so a file ending in .YAML is passed over.
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".yaml" || ext == ".yml" || ext == ".json"))
      out.files.push_back(e.path().string());
  }
  // A folder is listed in no fixed order; sorting makes each run take the files in the same one.
  std::sort(out.files.begin(), out.files.end());
  if (out.files.empty()) out.error = path + ": no scenario files (*.yaml, *.yml, *.json) in the folder";
  return out;
}

}  // namespace vantor::scenario
