#pragma once
// A scenario (file format version 1): customer gestures, faults and expectations in
// order, read from YAML 1.2 or JSON and checked completely before anything runs. The
// loader turns a file into this tree; the runner walks it.
//
//   version: 1
//   name: Postpay sale on point 1
//   timeoutMs: 30000            # default for every expectation
//   vars: {fp: 1}               # ${fp} anywhere in a value below
//   before: [steps]             # what must hold before the steps
//   steps: [steps]
//   after: [steps]              # always run once the steps have ended
//
// A step is a mapping with one key naming what it does (`lift`, `expect`, `parallel`,
// ...), for an expectation or a prompt an optional `withinMs`, and an optional `id` that
// later expectations may look from (`from: ID`). A value taken from a frame or a sale
// (`capture:`) is a variable of the steps after it; a step that uses one is read again
// with its value when it runs (and read with a stand-in when the file is checked).
#include <yaml-cpp/yaml.h>

#include <QJsonObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "journal/match.h"
#include "journal/query.h"

namespace vantor::scenario {

inline constexpr int kDefaultTimeoutMs = 30000;
inline constexpr int kMaxSteps = 10000;  // steps in a file, counting nested ones
inline constexpr std::size_t kMaxFileBytes = 1 << 20;
inline constexpr int kMaxIncludeDepth = 8;  // files included by included files
// What a scenario may expand to, checked before anything runs: the bytes its variables
// put into its values (every use counted), and the steps it runs once its repeats and
// parallel branches are counted out.
inline constexpr std::size_t kMaxExpandedBytes = 4u << 20;
inline constexpr std::uint64_t kMaxExpandedSteps = 1000000;

// Where a step stands in its file (1-based).
struct Place {
  int line = 0;
  int column = 0;
};

// Where an expectation of frames looks from.
struct From {
  enum class Kind { LastGesture, Start, Step };
  Kind kind = Kind::LastGesture;
  std::string step;  // Step: that step's id (from its start)
};

// What a prompt asks the POS for, judged against what vantor knows.
struct Ask {
  enum class What { Amount, Volume, Sale, Price, VolumeTotal, MoneyTotal };
  What what = What::Amount;
  int fp = 0;
  int sale = 0;   // Amount, Volume: the sale (0: the point's newest since the scenario began)
  int grade = 0;  // Price: the protocol grade
};
const char* AskName(Ask::What w);

struct Expect {
  enum class Kind { Point, Frame, Sequence, Sale, Clients, Findings, Listeners };
  Kind kind = Kind::Point;
  int withinMs = kDefaultTimeoutMs;
  // point
  int fp = 0;
  QStringList states;
  int nozzle = 0;  // 0: any
  std::optional<std::string> displayVolume, displayAmount, displayPrice;
  // frame (negated: no such frame within the time), sequence
  bool negated = false;
  journal::Match match;
  std::optional<journal::CountBounds> count;
  std::vector<journal::Match> sequence;
  // sale: the newest sale of point fp (or the sale numbered trans)
  int trans = 0;
  std::optional<std::string> volume, amount;  // decimal texts
  std::string saleState;                      // empty: any; buffered, locked, cleared
  // clients
  int channel = 0;
  int min = 0;
  int max = -1;  // -1: no bound
  // findings: none since the scenario began, or one with this code
  std::string code;  // empty: none
  // frame, sequence: where they look from
  From from;
  // frame, sale: variables set from what passed it (name -> field: a frame's field, or a
  // sale's trans, volume or amount)
  std::vector<std::pair<std::string, std::string>> capture;
};

struct Step {
  enum class Kind {
    Lift,
    Flow,
    HangUp,
    Dispense,
    Speed,
    Fault,
    RemoveFault,
    RemoveFaults,
    Config,
    Reset,
    Wait,
    Prompt,
    Generate,
    Checks,
    Expect,
    Parallel,
    AnyOrder,
    Repeat
  };
  Kind kind = Kind::Wait;
  Place place;
  std::string text;  // the step in a line, for the log, the events and the report
  int fp = 0;
  int nozzle = 1;
  int rate = 0;
  std::string volume, amount;  // dispense: one of them, a decimal text
  double speed = 1;
  QJsonObject object;  // fault, config, generate; a prompt's action
  std::string as;      // fault: the name its id is kept under; removeFault: that name
  int ms = 0;          // wait
  std::string prompt;  // prompt text
  bool confirm = false;
  std::optional<Ask> ask;       // a prompt that asks for a value
  int withinMs = 0;             // prompt: the time for its answer (0: a confirm waits as long as it takes)
  bool freshNumbering = false;  // reset
  Expect expect;
  std::vector<std::vector<Step>> branches;  // parallel, anyOrder (one step a branch)
  int times = 0;                            // repeat
  std::vector<Step> body;                   // repeat
  int index = 0;                            // the step's number in the scenario, counted in file order from 0
  std::string id;                           // a name expectations may look from
  std::string file;                         // the file it stands in when it was included; empty: the scenario's own
  // A step that uses a captured variable: read again from its source when it runs.
  bool late = false;
  YAML::Node source;
  std::map<std::string, std::string> vars;  // the variables it was read with
};

struct Scenario {
  std::string file;  // as given (for messages); "" for one posted to the API
  std::string name;
  int timeoutMs = kDefaultTimeoutMs;
  std::vector<Step> before;
  std::vector<Step> steps;
  std::vector<Step> after;
  // The finding codes its expectations name: those findings are expected, any other fails it.
  std::set<std::string> expectedFindings;
  // Every step in file order (before, then steps, nested ones after their parent); a
  // step's index points here.
  std::vector<const Step*> all;
};

// What the program checks that the scenario layer cannot: a config body and a generate
// object (their readers belong to other parts of the program). Each returns the fault,
// or an empty text when the object is good. Null: anything goes.
struct Checkers {
  std::function<std::string(const QJsonObject&)> config;
  std::function<std::string(const QJsonObject&)> generate;
};

struct Loaded {
  std::optional<Scenario> scenario;
  std::string error;  // "FILE:LINE:COLUMN: what is wrong"
};

// Reads a scenario from text (YAML 1.2 or JSON); `file` names it in the error. Its
// `include:` steps are refused: only a file has a folder to include from.
Loaded LoadText(const std::string& text, const std::string& file, const Checkers& checkers = {});
// Reads the file: a regular file of at most kMaxFileBytes; an `include:` names a file
// beside it.
Loaded LoadFile(const std::string& path, const Checkers& checkers = {});
// The steps a list runs once its repeats and parallel branches are counted out (at most
// kMaxExpandedSteps + 1: more is not counted).
std::uint64_t ExpandedSteps(const std::vector<Step>& steps);

// A step that uses a captured variable, read again with the variables' values now; the
// error names what is wrong.
struct Reread {
  std::optional<Step> step;
  std::string error;
};
Reread ReadAgain(const Step& late, const std::map<std::string, std::string>& captured);
// The files a --scenario names: the file itself, or every *.yaml, *.yml and *.json file
// of a folder, sorted. An error for a path that is neither, saying what it is.
struct FileList {
  std::vector<std::string> files;
  std::string error;
};
FileList ScenarioFiles(const std::string& path);

// Keeps the step list pointers valid after the scenario was moved or copied.
void Index(Scenario& s);

}  // namespace vantor::scenario
