#pragma once
// The real program running scenarios (`--headless --scenario ...` with the options given)
// against the test POS and its harness: the harness hears the scenario events, does what
// each prompt asks, confirms those that wait for it and answers what they ask through the
// control API, and the POS logs on again when its connection is dropped, to the program's
// end. Run it inside a PrivateNetwork: the POS channels are the protocol's fixed ports.
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_pos.h"

namespace vantor::test {

struct SuiteRun {
  ChildResult result;
  std::string out;     // what the program said
  std::string report;  // the JUnit report, for whoever reads it
};

// With VANTOR_KEEP_REPORTS=DIR a file a run wrote is copied there, for a look at it
// (scripts/report_screenshots.sh takes the pictures of docs/ from them).
void KeepForALook(const std::string& path);

// What a test does while the program runs (its API's base URL, the program), on every
// turn of the harness: it may drive the API and end the program.
using Meanwhile = std::function<void(const std::string& api, ChildProcess& program)>;

SuiteRun RunSuite(const std::string& program, const std::vector<std::string>& scenarios,
                  const std::vector<std::string>& options, Misstep misstep, int timeoutMs = 240000,
                  const Meanwhile& meanwhile = {});

}  // namespace vantor::test
