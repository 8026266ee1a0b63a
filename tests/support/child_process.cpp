/*
 * Starts a program with its standard output on a pipe and follows it without blocking the Qt event
 * loop. The waiting calls alternate between polling for the child's end, draining the pipe and
 * processing events, so a server in this process can answer the child. Output and exit status
 * gather in one result, which stays fixed once the child has been reaped.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <cerrno>
#include <stdexcept>

namespace vantor::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::function<void()>& setup) {
  int fds[2];
  // Both ends close on exec; dup2 clears that flag on its copy, so the started program keeps only
  // descriptor 1.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(fds[1], 1);
    if (setup) setup();
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  out_ = fds[0];
  ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (!ended_ && pid_ > 0) Kill(SIGKILL);
  if (out_ >= 0) ::close(out_);
}

void ChildProcess::ReadOutput() {
  char buf[4096];
  // Reads until the non-blocking pipe is empty or at its end; either way the loop breaks without
  // waiting.
  for (;;) {
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n > 0) {
      result_.out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

const std::string& ChildProcess::Output() {
  ReadOutput();
  return result_.out;
}

bool ChildProcess::Reap(bool block) {
  if (ended_) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r != pid_) return false;
  ended_ = true;
  if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  // Output written just before the end is still in the pipe.
  ReadOutput();
  return true;
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs, const std::function<void()>& onPump) {
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    if (Output().find(text) != std::string::npos) return true;
    // The child may print the text and end after the check above, so the output is searched once
    // more.
    if (Reap(false)) return Output().find(text) != std::string::npos;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // processEvents leaves deleteLater objects alone here, so they are deleted explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (onPump) onPump();
    QThread::usleep(200);
  }
  return false;
}

ChildResult ChildProcess::Wait(int timeoutMs, const std::function<void()>& onPump) {
  QDeadlineTimer deadline(timeoutMs);
  while (!Reap(false)) {
    if (deadline.hasExpired()) {
      result_.timedOut = true;
      return Kill(SIGKILL);
    }
    // A child that fills the pipe would block in write and never end.
    ReadOutput();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (onPump) onPump();
    QThread::usleep(200);
  }
  return result_;
}

ChildResult ChildProcess::Kill(int signo) {
  // A reaped pid may belong to another process, so it gets no signal.
  if (!ended_) {
    ::kill(pid_, signo);
    Reap(true);
  }
  return result_;
}

ChildResult RunChild(const std::vector<std::string>& argv, int timeoutMs, const std::function<void()>& onPump) {
  ChildProcess child(argv);
  return child.Wait(timeoutMs, onPump);
}

}  // namespace vantor::test
