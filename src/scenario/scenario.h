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
//
// A step is a mapping with one key naming what it does (`lift`, `expect`, `parallel`,
// ...) and, for an expectation, an optional `withinMs`.
#include <QJsonObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/match.h"
#include "journal/query.h"

namespace vantor::scenario {

inline constexpr int kDefaultTimeoutMs = 30000;
inline constexpr int kMaxTimeoutMs = 3600000;
inline constexpr int kMaxWaitMs = 3600000;
inline constexpr int kMaxRepeat = 10000;
inline constexpr int kMaxSteps = 10000;  // steps in a file, counting nested ones
inline constexpr std::size_t kMaxFileBytes = 1 << 20;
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

struct Expect {
  enum class Kind { Point, Frame, Sequence, Sale, Clients, Findings };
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
  // sale: the newest sale of point fp
  std::optional<std::string> volume, amount;  // decimal texts
  std::string saleState;                      // empty: any; buffered, locked, cleared
  // clients
  int channel = 0;
  int min = 0;
  int max = -1;  // -1: no bound
  // findings: none since the scenario began, or one with this code
  std::string code;  // empty: none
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
    Expect,
    Parallel,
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
  Expect expect;
  std::vector<std::vector<Step>> branches;  // parallel
  int times = 0;                            // repeat
  std::vector<Step> body;                   // repeat
  int index = 0;                            // the step's number in the scenario, counted in file order from 0
};

struct Scenario {
  std::string file;  // as given (for messages); "" for one posted to the API
  std::string name;
  int timeoutMs = kDefaultTimeoutMs;
  std::vector<Step> before;
  std::vector<Step> steps;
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

// Reads a scenario from text (YAML 1.2 or JSON); `file` names it in the error.
Loaded LoadText(const std::string& text, const std::string& file, const Checkers& checkers = {});
// Reads the file: a regular file of at most kMaxFileBytes.
Loaded LoadFile(const std::string& path, const Checkers& checkers = {});
// The steps a list runs once its repeats and parallel branches are counted out (at most
// kMaxExpandedSteps + 1: more is not counted).
std::uint64_t ExpandedSteps(const std::vector<Step>& steps);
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
