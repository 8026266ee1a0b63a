#pragma once
// What the runner's files share: where a line of steps stands, an expectation being
// watched, and the reading of a decimal text. Not for use outside src/scenario.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "journal/entry.h"
#include "scenario/runner.h"

namespace vantor::scenario {

struct Runner::Branch {
  std::uint64_t mark = 0;  // frame expectations look from here: the last gesture's start
  Phase phase = Phase::Steps;
  // The frames the expectations of an anyOrder step have taken (null outside one).
  std::shared_ptr<std::set<std::uint64_t>> claims;
};

struct Runner::Watcher {
  enum class Verdict { Wait, Pass, Fail };
  // Looks once: Wait, or a verdict with its reason.
  std::function<Verdict(std::string& reason)> look;
  // The time is up: the verdict then.
  std::function<Verdict(std::string& reason)> timeUp;
  std::function<std::vector<const journal::Entry*>()> nearest;
  std::int64_t deadline = 0;
  const Step* step = nullptr;
  Done done;
  bool over = false;
};

// A decimal text as a count of 10^-places units; nullopt when it has more places (not
// zeros) than that.
std::optional<std::int64_t> Units(const std::string& text, int places);

}  // namespace vantor::scenario
