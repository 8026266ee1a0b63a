#pragma once
// What an operation on the emulator gives: done, or not with the reason. The kind tells a
// front how to show it (the control API's status code): the input is wrong, what it names
// does not exist, the forecourt's state forbids it now, or the emulator could not do it
// (a file that cannot be written, a channel that does not listen again): then the
// emulator is not serving as asked, and says so in its status and health too.
#include <string>
#include <utility>

namespace vantor::emulator {

class Outcome {
 public:
  enum class Kind { Done, Invalid, NotFound, Conflict, Failed };

  static Outcome Done() { return Outcome(Kind::Done, {}); }
  static Outcome Invalid(std::string why) { return Outcome(Kind::Invalid, std::move(why)); }
  static Outcome NotFound(std::string why) { return Outcome(Kind::NotFound, std::move(why)); }
  static Outcome Conflict(std::string why) { return Outcome(Kind::Conflict, std::move(why)); }
  static Outcome Failed(std::string why) { return Outcome(Kind::Failed, std::move(why)); }

  bool ok() const { return kind_ == Kind::Done; }
  Kind kind() const { return kind_; }
  const std::string& reason() const { return reason_; }

 private:
  Outcome(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

}  // namespace vantor::emulator
