/*
 * Turns arguments and environment variables into ProgramOptions, or into one error text, and
 * writes the help from the same table. Command-line arguments go first, each found in the table
 * and handed to its flag or its setter; variables then fill in what the command line left out, and
 * last come the rules that weigh options against each other. That order matters: the variables
 * need the full set of options already given, and the cross rules need the final values. The first
 * refusal ends the parse. Setters judge one value by itself and return an empty text when they
 * took it, so whatever depends on two options belongs in the later rules.
 */
#include "app/options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>

#include "app/health_check.h"
#include "common/limits.h"

namespace vantor::app {
namespace {

bool IsIPv4(const std::string& s) {
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// Takes the bare address: "::1" passes, the bracketed "[::1]" of a URL does not.
bool IsIPv6(const std::string& s) {
  in6_addr a{};
  return ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

// Strict on purpose of the refusals: the whole text must be the number. from_chars skips no blanks
// and takes no '+', and for an unsigned T no '-'. On "12x" it stops at the 'x', so r.ptr is not
// the end and the answer is false, although `out` already holds 12; a caller must not use `out`
// after false.
template <class T>
bool ParseNumber(const std::string& s, T& out) {
  const char* end = s.data() + s.size();
  const auto r = std::from_chars(s.data(), end, out);
  return !s.empty() && r.ec == std::errc() && r.ptr == end;
}

// Puts a value into the options, or says why it is refused ("wants a port 0..65535, not
// 'x'"); the caller puts the option's or the variable's name in front.
using Setter = std::string (*)(ProgramOptions&, const std::string&);

// A number within `limit` into `out`, or the refusal: "wants a number 1..100, not 'x'".
template <class T>
std::string ParseWithin(const std::string& v, const limits::Limit& limit, T& out) {
  // Parsed into a local first, so a refused text never reaches the option: ParseNumber may have
  // written part of a number before it says no. The limit is compared as a double, which lets one
  // Limit serve whole numbers and fractions alike.
  T n{};
  if (!ParseNumber(v, n) || !limits::Takes(limit, static_cast<double>(n)))
    return "wants " + limits::Text(limit) + ", not '" + v + "'";
  out = n;
  return {};
}

// Decides how ParseOptions reads what follows the option's name, and which of Option's two
// pointers is used. Only Value accepts the '=' form; the others refuse it.
enum class Takes {
  Nothing,   // a flag; its variable takes 1/0, true/false, yes/no, on/off
  Value,     // the next argument, or after '='
  Optional,  // the next argument unless that is an option (a command's operand)
  Two,       // the next two arguments (a command's two operands)
};

// One row of the table. The row must fill the pointer that goes with `takes`: `flag` for
// Takes::Nothing, `set` for the rest. Both are used without a null check, so a row with the wrong
// one crashes when its option or its variable is given.
struct Option {
  OptionInfo info;
  Takes takes = Takes::Nothing;
  bool ProgramOptions::*flag = nullptr;  // Takes::Nothing
  Setter set = nullptr;                  // Takes::Value, Takes::Optional and Takes::Two (once per value)
};

// Parsed as a plain unsigned and narrowed only after the range check has passed, so apiPort keeps
// its earlier value on a refusal.
std::string SetApiPort(ProgramOptions& o, const std::string& v) {
  unsigned port = 0;
  std::string why = ParseWithin(v, limits::kPort, port);
  if (why.empty()) o.apiPort = static_cast<std::uint16_t>(port);
  return why;
}

// "localhost" is let through by name because inet_pton knows addresses only; IsLoopbackAddress
// treats the same word as loopback, so the two have to agree on it.
std::string SetApiBind(ProgramOptions& o, const std::string& v) {
  if (v != "localhost" && !IsIPv4(v) && !IsIPv6(v)) return "wants an IPv4 or IPv6 address, not '" + v + "'";
  o.apiBind = v;
  return {};
}

// The refusal leaves the value out, unlike most setters here, but there is nothing to show: only
// the empty text is refused. An empty apiToken means "no token" to the rules in ParseOptions, so
// it cannot also be a value.
std::string SetApiToken(ProgramOptions& o, const std::string& v) {
  if (v.empty()) return "wants a token that is not empty";
  o.apiToken = v;
  return {};
}

// Keeps the path alone; the file is not opened during parsing, so a missing file is not noticed
// here. The same goes for the other setters of files and folders.
std::string SetApiTokenFile(ProgramOptions& o, const std::string& v) {
  if (v.empty()) return "wants the file that holds the token";
  o.apiTokenFile = v;
  return {};
}

std::string SetLogDir(ProgramOptions& o, const std::string& v) {
  if (v.empty()) return "wants a folder";
  o.logDir = v;
  return {};
}

std::string SetDataDir(ProgramOptions& o, const std::string& v) {
  if (v.empty()) return "wants a folder";
  o.dataDir = v;
  return {};
}

// Narrower than SetApiBind: neither IPv6 nor "localhost" is taken.
std::string SetListen(ProgramOptions& o, const std::string& v) {
  if (!IsIPv4(v)) return "wants an IPv4 address, not '" + v + "'";
  o.listen = v;
  return {};
}

// A host name as DNS writes one: labels of letters, digits and inner hyphens, joined by dots.
bool IsHostName(const std::string& s) {
  // 253 characters is the longest name DNS can carry in text form, and 63 (below) the longest
  // label.
  if (s.empty() || s.size() > 253) return false;
  std::size_t label = 0;
  // Runs one step past the last character, so that the end of the text closes the last label just
  // as a dot does. "pos-1.lan" closes labels of 5 and 3 characters. "a..b" and "pos." each reach a
  // close with label == 0 and are refused.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      // label == 0 is tested first, and that keeps s[i - 1] within the text: a label with at least
      // one character has one before i. This is where a hyphen at the end of a label is caught;
      // one at the start is caught below, by label > 0.
      if (label == 0 || label > 63 || s[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const char c = s[i];
    // Compared with ASCII ranges rather than isalnum, so the locale has no say and bytes beyond
    // ASCII are refused.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && !(c == '-' && label > 0)) return false;
    ++label;
  }
  return true;
}

// The name is checked for its form only; nothing is looked up here.
std::string SetUpstream(ProgramOptions& o, const std::string& v) {
  if (!IsIPv4(v) && !IsHostName(v)) return "wants an IPv4 address or a host name, not '" + v + "'";
  o.upstream = v;
  return {};
}

std::string SetFaults(ProgramOptions& o, const std::string& v) {
  if (v.empty()) return "wants a file of faults (a JSON array of fault objects)";
  o.faultsFile = v;
  return {};
}

// speed is a double, so a fraction such as "1.5" is read too. ParseWithin writes the option only
// when it takes the value.
std::string SetSpeed(ProgramOptions& o, const std::string& v) { return ParseWithin(v, limits::kSpeed, o.speed); }

std::string SetJournalSize(ProgramOptions& o, const std::string& v) {
  return ParseWithin(v, limits::kJournalSize, o.journalSize);
}

std::string SetAsController(ProgramOptions& o, const std::string& v) {
  // A list of rules, or all of them.
  forecourt::AsController rules;
  // Collected from the rule table for the refusal's text, so a rule added there is named in the
  // message without a change here.
  std::string names;
  for (const forecourt::AsControllerRule& r : forecourt::kAsControllerRules)
    names += (names.empty() ? "" : ", ") + std::string(r.name);
  std::size_t from = 0;
  // The '<=' lets an empty last item be seen. With "clear-any-lock,all" (18 characters) the comma
  // is at 14, `from` becomes 15, "all" is read, and `from` becomes 19, which ends the loop. With
  // "all," `from` becomes 4, equal to the size, so one more round reads an empty name and refuses
  // it; an empty list is refused the same way.
  while (from <= v.size()) {
    // find gives npos when no comma is left; min turns that into the end of the text, so the last
    // item is cut like the others and comma + 1 cannot wrap around to 0.
    const std::size_t comma = std::min(v.find(',', from), v.size());
    const std::string name = v.substr(from, comma - from);
    from = comma + 1;
    // "all" does not end the reading: the names after it are still checked, so "all,bogus" is
    // refused.
    if (name == "all") {
      for (const forecourt::AsControllerRule& r : forecourt::kAsControllerRules) rules.*r.field = true;
      continue;
    }
    const auto* rule = std::find_if(std::begin(forecourt::kAsControllerRules), std::end(forecourt::kAsControllerRules),
                                    [&](const forecourt::AsControllerRule& r) { return name == r.name; });
    if (rule == std::end(forecourt::kAsControllerRules))
      return "wants rules among " + names + " (or all), comma-separated, not '" + name + "'";
    // Reads as rules.*(rule->field): the rule holds a pointer to the bool it stands for.
    rules.*rule->field = true;
  }
  // Stored only once every name has been recognised, so a refused list changes nothing. The set
  // replaces an earlier one: when the option is given twice, the last list counts.
  o.asController = rules;
  return {};
}

// Shares its range with SetMaxChannelConnections, so a change of limits::kConnections moves both.
std::string SetMaxPosConnections(ProgramOptions& o, const std::string& v) {
  return ParseWithin(v, limits::kConnections, o.maxPosConnections);
}

std::string SetMaxChannelConnections(ProgramOptions& o, const std::string& v) {
  return ParseWithin(v, limits::kConnections, o.maxChannelConnections);
}

// Appends, where most setters overwrite: each --scenario adds an entry, in the order given. The
// variable's text is passed whole and gives one entry, and it is ignored when the command line has
// any --scenario.
std::string SetScenario(ProgramOptions& o, const std::string& v) {
  if (v.empty()) return "wants a scenario file or a folder of them";
  o.scenarios.push_back(v);
  return {};
}

std::string SetReport(ProgramOptions& o, const std::string& v) {
  if (v.empty()) return "wants the file to write the JUnit XML report to";
  o.report = v;
  return {};
}

std::string SetLogStdout(ProgramOptions& o, const std::string& v) {
  // The option alone copies every kind.
  const auto kinds = emulator::ParseLogKinds(v.empty() ? "all" : v);
  // ParseLogKinds answers with an optional, so "none", a valid empty choice, stays apart from a
  // text it does not know.
  if (!kinds) return "wants all, none or kinds of entries (" + emulator::LogKindNames() + "), not '" + v + "'";
  o.logStdout = *kinds;
  return {};
}

// The word must match exactly, in lower case; only switches read through ParseSwitch ignore case.
std::string SetLogFormat(ProgramOptions& o, const std::string& v) {
  if (v != "text" && v != "json") return "wants text or json, not '" + v + "'";
  o.logFormat = v == "json" ? emulator::LogFormat::Json : emulator::LogFormat::Text;
  return {};
}

// --- the report of a run ---------------------------------------------------------------------

std::string SetReportHtml(ProgramOptions& o, const std::string& v) {
  if (v.empty()) return "wants the file to write the HTML report to";
  o.reportHtml = v;
  return {};
}

std::string SetResult(ProgramOptions& o, const std::string& v) {
  if (v.empty()) return "wants the file to write the result (JSON) to";
  o.result = v;
  return {};
}

std::string SetReportFrom(ProgramOptions& o, const std::string& v) {
  if (v.empty()) return "wants a result file written by --result";
  o.reportFrom = v;
  return {};
}

std::string SetSweepPatience(ProgramOptions& o, const std::string& v) {
  return ParseWithin(v, limits::kSweepPatienceMs, o.sweepPatienceMs);
}

// Called once per operand, so A lands at index 0 and B at 1. Giving --compare twice makes four
// entries, which ReportRules refuses; overwriting here would hide the repetition.
std::string SetCompare(ProgramOptions& o, const std::string& v) {
  if (v.empty()) return "wants two result files written by --result";
  o.compare.push_back(v);
  return {};
}

// What the options of the report ask of each other; empty when they go together.
std::string ReportRules(const ParsedOptions& p) {
  // Needs the variables applied already: it reads the final options, and SourceOf needs
  // fromEnvironment to name a variable where one gave the value. The first broken rule is the one
  // reported. --from and --compare have no variable, so their names are written out.
  const ProgramOptions& o = p.options;
  if (o.compare.size() > 2) return "--compare takes two results, once";
  if (!o.reportFrom.empty() && !o.compare.empty()) return "give --from or --compare, not both";
  if (!o.reportFrom.empty() && o.reportHtml.empty())
    return "--from draws a report: give " + p.SourceOf("--report-html") + " FILE too";
  // Either one makes a run, but not both at once; the --upstream rule in ParseOptions relies on
  // this when it names the one that is in the way.
  if (o.sweep && !o.scenarios.empty())
    return "give " + p.SourceOf("--scenario") + " or " + p.SourceOf("--sweep") + ", not both";
  // A run is what produces results. --result needs one, while --report-html can also draw from a
  // result given with --from or from the two of --compare.
  const bool run = !o.scenarios.empty() || o.sweep;
  if (!o.result.empty() && !run)
    return p.SourceOf("--result") + " wants scenarios to report on: give --scenario FILE|DIR or --sweep";
  if (!o.reportHtml.empty() && !run && o.reportFrom.empty() && o.compare.empty())
    return p.SourceOf("--report-html") +
           " wants scenarios to report on (--scenario FILE|DIR or --sweep), a result (--from RESULT) or two "
           "(--compare A B)";
  return {};
}

// The flag is kept apart from the file because an empty file name is a valid choice, so decodeFile
// alone could not tell whether --decode was given.
std::string SetDecode(ProgramOptions& o, const std::string& v) {
  o.decode = true;
  o.decodeFile = v;
  return {};
}

// The empty text is taken and kept, meaning that no URL was given. Any other text must be one
// ParseHealthUrl can read.
std::string SetHealth(ProgramOptions& o, const std::string& v) {
  if (!v.empty() && !ParseHealthUrl(v)) return "wants an http://HOST[:PORT][/PATH] URL, not '" + v + "'";
  o.health = true;
  o.healthUrl = v;
  return {};
}

std::string SetMcp(ProgramOptions& o, const std::string& v) {
  // The API's base: no path beyond "/".
  const std::size_t slash = v.find('/', std::string_view("http://").size());
  if (!v.empty() && (!ParseHealthUrl(v) || (slash != std::string::npos && slash + 1 != v.size())))
    return "wants the API's http://HOST[:PORT], not '" + v + "'";
  o.mcp = true;
  o.mcpUrl = v;
  return {};
}

// Every option, in the order of the help.
const std::vector<Option>& Table() {
  // Built on first use and kept until the program ends, so pointers from Find and views of the
  // names stay valid. The order of the rows is also the order in which variables are applied, and
  // so which bad variable is reported first. A row with an empty variable is skipped by
  // ApplyEnvironment. Names must be unique, since Find returns the first match, and each '\n' in a
  // help text starts a new line in the help's column.
  static const std::vector<Option> table{
      {{"--headless", "", "VANTOR_HEADLESS",
        "run without a window: protocol server, simulator and API;\n"
        "SIGINT or SIGTERM closes it and saves the fuelling-point states\n"
        "(vantor-headless always runs so)"},
       Takes::Nothing,
       &ProgramOptions::headless},
      {{"--listen", "ADDR", "VANTOR_LISTEN", "IPv4 address of the POS channels (default: all local addresses)"},
       Takes::Value,
       nullptr,
       SetListen},
      {{"--upstream", "ADDR", "VANTOR_UPSTREAM",
        "proxy mode: relay every POS connection to the same port\n"
        "(5001, 5002, 5005) of the controller at ADDR (an IPv4\n"
        "address or a host name), frame for frame both ways, with the\n"
        "journal, the traffic log, the checks and the channel faults\n"
        "at work; the simulator does not run (headless only)"},
       Takes::Value,
       nullptr,
       SetUpstream},
      {{"--data-dir", "DIR", "VANTOR_DATA_DIR",
        "data folder (default: $XDG_DATA_HOME/vantor/,\nthat is ~/.local/share/vantor/)"},
       Takes::Value,
       nullptr,
       SetDataDir},
      {{"--log-dir", "DIR", "VANTOR_LOG_DIR",
        "folder of the traffic log vantor.log (default: the data folder\n"
        "when --data-dir is given, else the program's folder when it\n"
        "is writable, else the data folder)"},
       Takes::Value,
       nullptr,
       SetLogDir},
      {{"--log-stdout", "[KINDS]", "VANTOR_LOG_STDOUT",
        "also write the traffic log's entries to standard output,\n"
        "line by line: every kind, or those named (frames, faults,\n"
        "findings, scenarios, generator, errors, separated by commas;\n"
        "the variable takes 1 for all)"},
       Takes::Optional,
       nullptr,
       SetLogStdout},
      {{"--log-format", "FORMAT", "VANTOR_LOG_FORMAT",
        "the format of that copy: text (the log's own lines, as\n"
        "--decode reads them; the default) or json (one object a line:\n"
        "the journal's entries for frames, fault actions and findings)"},
       Takes::Value,
       nullptr,
       SetLogFormat},
      {{"--faults", "FILE", "VANTOR_FAULTS",
        "switch on the faults of FILE (a JSON array of fault objects)\nat start; they are never saved"},
       Takes::Value,
       nullptr,
       SetFaults},
      {{"--speed", "F", "VANTOR_SPEED", "flow speed 1..100: one flow step every 200/F ms (default 1)"},
       Takes::Value,
       nullptr,
       SetSpeed},
      {{"--journal-size", "N", "VANTOR_JOURNAL_SIZE",
        "entries the journal keeps, the oldest going first (default\n"
        "100000, at most 10000000; frames of up to 64 bytes an entry\n"
        "on average, longer ones leave room for fewer); 0 turns the\n"
        "journal and the checks of the POS off"},
       Takes::Value,
       nullptr,
       SetJournalSize},
      {{"--as-controller", "RULES", "VANTOR_AS_CONTROLLER",
        "do as the emulated controller does where vantor does\n"
        "otherwise on purpose (docs/differences.md): a comma-separated\n"
        "list of clear-any-lock, clear-authorises, prepay-any-grade,\n"
        "deauthorise-keeps-limits, or all"},
       Takes::Value,
       nullptr,
       SetAsController},
      {{"--max-pos-connections", "N", "VANTOR_MAX_POS_CONNECTIONS",
        "POS connections the three channels take together (default\n"
        "2048, fewer when the open-file limit leaves no room for them);\n"
        "past it a new connection is closed at once, with a log line"},
       Takes::Value,
       nullptr,
       SetMaxPosConnections},
      {{"--max-channel-connections", "N", "VANTOR_MAX_CHANNEL_CONNECTIONS",
        "POS connections each channel takes (default 1024)"},
       Takes::Value,
       nullptr,
       SetMaxChannelConnections},
      {{"--scenario", "FILE|DIR", "VANTOR_SCENARIO",
        "with --headless: run the scenario FILE (or every *.yaml, *.yml\n"
        "and *.json file of DIR, sorted) against the POS that connect,\n"
        "print one line per scenario and exit: 0 all passed, 1 one\n"
        "failed, 2 a file is bad; may be given more than once; 'suite'\n"
        "names the ready-made scenarios (/usr/share/vantor/scenarios)"},
       Takes::Value,
       nullptr,
       SetScenario},
      {{"--sweep", "", "VANTOR_SWEEP",
        "with --headless: the robustness sweep of the POS that connects:\n"
        "a baseline sale, then one sale for each request it used and\n"
        "each fault kind, that fault aimed at that request once; one\n"
        "line per cell, the matrix in --report, --result and\n"
        "--report-html; exit 0 when the POS recovered from every\n"
        "fault, 1 when not"},
       Takes::Nothing,
       &ProgramOptions::sweep},
      {{"--sweep-patience", "MS", "VANTOR_SWEEP_PATIENCE",
        "how long the POS waits for a reply before it gives up on it\n"
        "(default 5000): a late reply comes half as late again, and\n"
        "each step of a faulted sale has 4 x MS + 5 s (at least 20 s)"},
       Takes::Value,
       nullptr,
       SetSweepPatience},
      {{"--report", "FILE", "VANTOR_REPORT", "write the scenarios' results to FILE as JUnit XML"},
       Takes::Value,
       nullptr,
       SetReport},
      {{"--report-html", "FILE", "VANTOR_REPORT_HTML",
        "write the report of the scenarios to FILE as one HTML page\n"
        "(no network needed to open it; it prints to PDF); with --from\n"
        "or --compare, the report of those results"},
       Takes::Value,
       nullptr,
       SetReportHtml},
      {{"--result", "FILE", "VANTOR_RESULT",
        "write the scenarios' result to FILE as JSON: everything the\n"
        "report shows, so that it can be drawn again with --from"},
       Takes::Value,
       nullptr,
       SetResult},
      {{"--api-port", "N", "VANTOR_API_PORT", "port of the HTTP control API (default 5080; 0 turns it off)"},
       Takes::Value,
       nullptr,
       SetApiPort},
      {{"--api-bind", "ADDR", "VANTOR_API_BIND", "address of the control API (default 127.0.0.1)"},
       Takes::Value,
       nullptr,
       SetApiBind},
      {{"--api-token-file", "FILE", "VANTOR_API_TOKEN_FILE",
        "every API request must carry 'Authorization: Bearer TOKEN'\n"
        "with the TOKEN this file holds (one line; a file that others\n"
        "than its owner may read is refused); required when --api-bind\n"
        "is not a loopback address"},
       Takes::Value,
       nullptr,
       SetApiTokenFile},
      {{"--api-token", "TOKEN", "VANTOR_API_TOKEN",
        "the same with the token itself (on the command line any user\n"
        "of the machine sees it in the process list: prefer the file\n"
        "or the variable)"},
       Takes::Value,
       nullptr,
       SetApiToken},
      {{"--register-path", "", "VANTOR_REGISTER_PATH",
        "record the program's path in the per-user settings file\n"
        "(~/.config/quarlex.conf, key emulator/vantor), as the controller's\n"
        "own program does at every start; by default nothing is written\n"
        "outside the data and log folders"},
       Takes::Nothing,
       &ProgramOptions::registerPath},
      {{"--decode", "[FILE]", "",
        "write the traffic log FILE (standard input when none or '-')\n"
        "as one readable line per frame, with the decimal places of\n"
        "the data folder's configuration, then exit"},
       Takes::Optional,
       nullptr,
       SetDecode},
      {{"--health", "[URL]", "",
        "ask the health route of a running program (default: the API\n"
        "these options describe, http://127.0.0.1:5080) and exit with 0\n"
        "when it is healthy, 1 when not or when it does not answer"},
       Takes::Optional,
       nullptr,
       SetHealth},
      {{"--mcp", "[URL]", "",
        "serve the control API at URL (default: the API these options\n"
        "describe) to a coding agent as a Model Context Protocol server\n"
        "on standard input and output, one tool per route; the token\n"
        "is the options' (--api-token-file, VANTOR_API_TOKEN)"},
       Takes::Optional,
       nullptr,
       SetMcp},
      {{"--from", "RESULT", "",
        "with --report-html OUT: draw the report from RESULT (a file\n"
        "written by --result), then exit"},
       Takes::Value,
       nullptr,
       SetReportFrom},
      {{"--compare", "A B", "",
        "compare two results written by --result (two builds of a POS\n"
        "on the same scenarios): what changed verdict, new and gone\n"
        "findings, where the frames first differ, the POS's reply\n"
        "latencies; with --report-html FILE as a page too; exit 1 when\n"
        "B is worse"},
       Takes::Two,
       nullptr,
       SetCompare},
      {{"--help", "", "", "show this help and exit"}, Takes::Nothing, &ProgramOptions::help},
      {{"--version", "", "", "show the version and exit"}, Takes::Nothing, &ProgramOptions::version},
  };
  return table;
}

// "-h" is turned into "--help" before the search, so it needs no row of its own and counts as
// --help from here on. Null when no row has the name.
const Option* Find(const std::string& name) {
  const std::string& n = name == "-h" ? std::string("--help") : name;
  const auto& t = Table();
  const auto it = std::find_if(t.begin(), t.end(), [&](const Option& o) { return o.info.name == n; });
  return it == t.end() ? nullptr : &*it;
}

// Takes a copy because it lowers the text in place: "Yes" and "ON" work. The empty optional is
// separate from false, so the caller can refuse "2" instead of reading it as off. The unsigned
// char matters: tolower is undefined for negative values.
std::optional<bool> ParseSwitch(std::string v) {
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* yes : {"1", "true", "yes", "on"})
    if (v == yes) return true;
  for (const char* no : {"0", "false", "no", "off"})
    if (v == no) return false;
  return std::nullopt;
}

// Applies the variable of every option the command line left out.
std::string ApplyEnvironment(ParsedOptions& parsed, const std::set<std::string_view>& given, const Environment& env) {
  // A std::function may be empty, and calling an empty one throws; it is treated as an environment
  // with no variables.
  if (!env) return {};
  ProgramOptions& o = parsed.options;
  for (const Option& opt : Table()) {
    // An option given on the command line is passed over before its variable is even read, so a
    // bad value in that variable does no harm.
    if (opt.info.variable.empty() || given.count(opt.info.name)) continue;
    const std::string variable(opt.info.variable);
    const char* raw = env(variable.c_str());
    if (!raw || !*raw) continue;
    const std::string value(raw);
    // A variable can switch a flag off as well as on. Either way it is recorded in
    // fromEnvironment, which says where the value came from, not that the flag is on.
    if (opt.takes == Takes::Nothing) {
      const auto on = ParseSwitch(value);
      if (!on) return variable + " wants 1 or 0 (true or false, yes or no, on or off), not '" + value + "'";
      o.*(opt.flag) = *on;
    } else if (std::string why = opt.set(o, value); !why.empty()) {
      return variable + " " + why;
    }
    // Recorded only after the value was taken. SourceOf and the token rule in ParseOptions both
    // depend on this list.
    parsed.fromEnvironment.emplace_back(opt.info.name);
  }
  return {};
}

}  // namespace

// Takes the option's full name as the table spells it. A name that is not in fromEnvironment comes
// back unchanged, so the answer is right only after ApplyEnvironment has run.
std::string ParsedOptions::SourceOf(std::string_view option) const {
  if (std::find(fromEnvironment.begin(), fromEnvironment.end(), option) == fromEnvironment.end())
    return std::string(option);
  const auto& list = OptionList();
  const auto it = std::find_if(list.begin(), list.end(), [&](const OptionInfo& o) { return o.name == option; });
  return it == list.end() ? std::string(option) : std::string(it->variable);
}

const std::vector<OptionInfo>& OptionList() {
  // Copied from Table() once, which keeps Option with its setters private to this file. The copies
  // hold views of string literals, so nothing in them can dangle.
  static const std::vector<OptionInfo> list = [] {
    std::vector<OptionInfo> out;
    for (const Option& o : Table()) out.push_back(o.info);
    return out;
  }();
  return list;
}

bool IsLoopbackAddress(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr a{};
  if (::inet_pton(AF_INET, address.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  in6_addr a6{};
  // Catches the longer spellings of ::1, such as "0:0:0:0:0:0:0:1". A text that is no address at
  // all gives false, so ParseOptions asks for a token in that case.
  return ::inet_pton(AF_INET6, address.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

ParsedOptions ParseOptions(const std::vector<std::string>& args, const char* envToken) {
  // Every other name is answered with null, so the real environment cannot leak into the result.
  return ParseOptions(args, [envToken](const char* name) -> const char* {
    return std::strcmp(name, "VANTOR_API_TOKEN") == 0 ? envToken : nullptr;
  });
}

ParsedOptions ParseOptions(const std::vector<std::string>& args, const Environment& env) {
  // On an error the options read so far stay filled in, so a caller has to look at `error` before
  // it uses them.
  ParsedOptions out;
  ProgramOptions& o = out.options;
  std::set<std::string_view> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    // Split at the first '=', so a value may hold more of them: "--faults=a=b" gives the value
    // "a=b". Arguments without the leading "--" are left whole.
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      // Remembered apart from the value because "--speed=" has an empty one: it must go to the
      // setter and be refused, not fetch the next argument.
      inlineValue = true;
    }
    const Option* opt = Find(name);
    if (!opt) {
      out.error = "unknown option '" + args[i] + "'";
      return out;
    }
    if (inlineValue && opt->takes != Takes::Value) {
      out.error = std::string(opt->info.name) + " takes no '=' value";
      return out;
    }
    // Holds the table's spelling, a view of a literal that outlives the set, and not the
    // argument's text, which `name` loses at the end of each round.
    given.insert(opt->info.name);
    switch (opt->takes) {
      // `continue` goes on to the next argument and must not become a break: a flag has no setter,
      // and the call after the switch would go through a null pointer.
      case Takes::Nothing: o.*(opt->flag) = true; continue;
      case Takes::Optional:
        // The operand, if any, is the next argument unless that is an option ("-" is
        // standard input); the other options still count.
        if (i + 1 < args.size() && (args[i + 1] == "-" || args[i + 1].rfind("--", 0) != 0)) value = args[++i];
        break;
      case Takes::Two:
        // Both operands must exist: for "--compare A" alone i + 2 is 2 and so is the size, hence
        // the refusal. The first is set here, the second by the common call after the switch.
        if (i + 2 >= args.size()) {
          out.error = std::string(opt->info.name) + " wants two values";
          return out;
        }
        if (std::string why = opt->set(o, args[++i]); !why.empty()) {
          out.error = std::string(opt->info.name) + " " + why;
          return out;
        }
        value = args[++i];
        break;
      case Takes::Value:
        if (!inlineValue) {
          // The next argument is taken whatever it looks like, so a value may begin with a hyphen;
          // "--speed --headless" is then refused by the setter as no number.
          if (i + 1 >= args.size()) {
            out.error = std::string(opt->info.name) + " wants a value";
            return out;
          }
          value = args[++i];
        }
        break;
    }
    // Reached by the kinds that have a setter. An Optional without its operand arrives with an
    // empty value, which SetLogStdout reads as "all" and the commands read as their default.
    if (std::string why = opt->set(o, value); !why.empty()) {
      out.error = std::string(opt->info.name) + " " + why;
      return out;
    }
  }
  // Has to follow the loop: only now does `given` hold every option that outranks its variable.
  if (std::string why = ApplyEnvironment(out, given, env); !why.empty()) {
    out.error = std::move(why);
    return out;
  }
  if (!o.apiToken.empty() && !o.apiTokenFile.empty()) {
    const auto fromVariable = [&](std::string_view option) {
      return std::find(out.fromEnvironment.begin(), out.fromEnvironment.end(), option) != out.fromEnvironment.end();
    };
    // A token file on the command line wins over a token left in the environment.
    if (fromVariable("--api-token") && !fromVariable("--api-token-file")) {
      // Removing the name from fromEnvironment too keeps the list true: it names only options
      // whose value still comes from a variable. The erase is valid because fromVariable has just
      // found the entry. Any other pair of token and file is left for the "not both" rule below.
      o.apiToken.clear();
      out.fromEnvironment.erase(std::find(out.fromEnvironment.begin(), out.fromEnvironment.end(), "--api-token"));
    }
  }
  if (std::string why = ReportRules(out); !why.empty()) {
    out.error = std::move(why);
    return out;
  }
  // One of the two is certain here, and ReportRules has already refused both together, so naming
  // --sweep or else --scenario is exact.
  if (!o.upstream.empty() && (!o.scenarios.empty() || o.sweep)) {
    out.error = out.SourceOf("--upstream") + " relays to a controller: the simulator, which " +
                (o.sweep ? out.SourceOf("--sweep") : out.SourceOf("--scenario")) + " needs, does not run";
    return out;
  }
  // Unlike --report-html this accepts only a run: a result given with --from or --compare does not
  // satisfy it.
  if (!o.report.empty() && o.scenarios.empty() && !o.sweep) {
    out.error = out.SourceOf("--report") + " wants scenarios to report on: give --scenario FILE|DIR or --sweep";
    return out;
  }
  if (!o.apiToken.empty() && !o.apiTokenFile.empty()) {
    out.error = "give the token with " + out.SourceOf("--api-token-file") + " or with " + out.SourceOf("--api-token") +
                ", not both";
    return out;
  }
  // The three commands named here are exempt, and so is port 0, which turns the API off. For the
  // rest a bind beyond loopback needs a token or a token file; only the file's name is known at
  // this point, not what it holds.
  if (!o.decode && !o.health && !o.mcp && o.apiPort != 0 && o.apiToken.empty() && o.apiTokenFile.empty() &&
      !IsLoopbackAddress(o.apiBind))
    out.error = "the control API on " + o.apiBind +
                " is reachable from other machines: give it a token with --api-token-file FILE or "
                "VANTOR_API_TOKEN, or bind it to 127.0.0.1";
  return out;
}

std::string Usage(std::string_view program) {
  const std::string p(program);
  std::string out = "Usage: " + p + " [options]\n" +                                                           //
                    "       " + p + " --decode [FILE] [--data-dir DIR]\n" +                                    //
                    "       " + p + " --health [URL]\n" +                                                      //
                    "       " + p + " --mcp [URL]\n" + "       " + p + " --report-html OUT --from RESULT\n" +  //
                    "       " + p + " --compare A B [--report-html OUT]\n" +
                    "A forecourt controller emulator for testing POS software.\n"
                    "POS clients connect on TCP ports 5001, 5002 (broadcasts) and 5005.\n\n";
  // The column where help texts begin. "  --speed F" is 11 characters and gets 10 spaces.
  constexpr std::size_t kColumn = 21;
  for (const OptionInfo& o : OptionList()) {
    std::string head = "  " + std::string(o.name);
    if (!o.value.empty()) head += " " + std::string(o.value);
    // A head too long for the column gets a single space, and its help starts further right: "
    // --max-pos-connections N" has 25 characters. The test also keeps kColumn - head.size() from
    // wrapping around, as both are unsigned.
    head += std::string(head.size() + 1 < kColumn ? kColumn - head.size() : 1, ' ');
    std::string help(o.help);
    if (!o.variable.empty()) help += "\n[environment: " + std::string(o.variable) + "]";
    std::size_t from = 0;
    // Prints the help line by line, the first beside the option's name and the rest indented to
    // the column. With '<=' even an empty help text yields one line, so its option would still be
    // listed.
    for (bool first = true; from <= help.size(); first = false) {
      const std::size_t end = std::min(help.find('\n', from), help.size());
      out += (first ? head : std::string(kColumn, ' ')) + help.substr(from, end - from) + "\n";
      from = end + 1;
    }
  }
  // Fixed text, like the usage lines at the top: only the option list between them follows the
  // table, so these have to be changed by hand when the behaviour they describe changes.
  out +=
      "\n"
      "An option on the command line wins over its environment variable; a variable\n"
      "set to the empty text counts as not set. A bad value stops the program with\n"
      "exit code 2.\n"
      "Once every port listens the program prints one line to standard output:\n"
      "  vantor: ready: pos ADDR ports 5001 5002 5005, api URL, data DIR, log FILE\n"
      "Exit codes: 0 closed, 1 error, 2 bad option or file, 3 a port or the data folder\n"
      "is held by another program (headless).\n";
  return out;
}

}  // namespace vantor::app
