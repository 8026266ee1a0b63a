#pragma once
// Runs a program (the load generator, the crash driver, the real program) as a child
// process while the Qt event loop of this process keeps turning, so that a server in this
// process serves the child meanwhile.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vantor::test {

struct ChildResult {
  int exitCode = -1;  // -1 when killed by a signal or timed out
  int signal = 0;     // the signal that ended it
  bool timedOut = false;
  std::string out;  // its standard output
};

class ChildProcess {
 public:
  // Starts argv[0] with the arguments; standard output is collected, standard error is
  // passed through. setup runs in the child before exec (limits, namespaces).
  explicit ChildProcess(const std::vector<std::string>& argv, const std::function<void()>& setup = {});
  ~ChildProcess();  // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Output so far (reads what has arrived, without waiting).
  const std::string& Output();
  // Pumps the event loop until the output holds the text, the child ends or the time
  // passes; returns whether the text arrived.
  bool WaitForOutput(const std::string& text, int timeoutMs, const std::function<void()>& onPump = {});
  // Pumps the event loop until the child ends (killed after timeoutMs). onPump runs on
  // every turn, for sampling the server meanwhile.
  ChildResult Wait(int timeoutMs, const std::function<void()>& onPump = {});
  // Sends a signal (SIGKILL for a crash) and collects the end.
  ChildResult Kill(int signo);
  // Whether the child has ended, without waiting; its result then holds.
  bool Ended() { return Reap(false); }
  const ChildResult& result() const { return result_; }

 private:
  bool Reap(bool block);
  void ReadOutput();

  pid_t pid_ = -1;
  int out_ = -1;
  ChildResult result_;
  bool ended_ = false;
};

// Runs a program to its end, pumping the event loop meanwhile.
ChildResult RunChild(const std::vector<std::string>& argv, int timeoutMs, const std::function<void()>& onPump = {});

}  // namespace vantor::test
