#pragma once
// The real program running scenarios (`--headless --scenario ...` with the options given)
// against the test POS, which follows the prompts it reads from the event stream (and logs
// on again when its connection is dropped), to the program's end. Run it inside a
// PrivateNetwork: the POS channels are the protocol's fixed ports.
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_pos.h"

namespace vantor::test {

struct SuiteRun {
  ChildResult result;
  std::string out;  // what the program said
};

SuiteRun RunSuite(const std::string& program, const std::vector<std::string>& scenarios,
                  const std::vector<std::string>& options, Misstep misstep, int timeoutMs = 240000);

}  // namespace vantor::test
