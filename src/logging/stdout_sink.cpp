#include "logging/stdout_sink.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace vantor::logging {
namespace {

// SIGPIPE held off for the writes of one Flush: a write to a pipe whose reader has gone
// then fails with EPIPE instead of ending the process, and a SIGPIPE it raised meanwhile
// is taken off this thread before the mask is put back.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigpipe() {
    if (raised_ && !wasPending_) {
      const timespec none{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &none) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool wasPending_ = false;
  bool raised_ = false;
};

std::uint64_t LinesIn(std::string_view text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// How much of `rest` one write takes: whole lines up to PIPE_BUF bytes (a pipe writes
// those at once and whole), a single longer line in PIPE_BUF pieces; a regular file
// takes everything.
std::size_t Chunk(std::string_view rest, bool regular) {
  if (regular || rest.size() <= PIPE_BUF) return rest.size();
  const std::size_t lastEnd = rest.rfind('\n', PIPE_BUF - 1);
  return lastEnd == std::string_view::npos ? PIPE_BUF : lastEnd + 1;
}

}  // namespace

StdoutSink::StdoutSink(int fd, std::size_t maxPending) : fd_(fd), maxPending_(maxPending) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    closed_ = true;
  else
    regular_ = S_ISREG(st.st_mode);
}

void StdoutSink::Add(std::string_view lines) {
  if (lines.empty()) return;
  if (closed_ || pending_.size() - head_ + lines.size() > maxPending_) {
    Drop(lines);
    return;
  }
  if (head_ > 0 && head_ == pending_.size()) {
    pending_.clear();
    head_ = 0;
  }
  pending_ += lines;
}

bool StdoutSink::Flush() {
  if (closed_) return true;
  if (!Waiting()) return true;
  NoSigpipe guard;
  while (Waiting()) {
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (p.revents & POLLNVAL) {
      Close();
      break;
    }
    const std::string_view rest(pending_.data() + head_, pending_.size() - head_);
    const ssize_t n = ::write(fd_, rest.data(), Chunk(rest, regular_));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EPIPE) guard.Raised();
      Close();
      break;
    }
    head_ += static_cast<std::size_t>(n);
  }
  if (!Waiting()) {
    pending_.clear();
    head_ = 0;
  } else if (head_ > maxPending_ / 2) {
    // What was written goes, so the buffer does not grow with a reader that keeps up slowly.
    pending_.erase(0, head_);
    head_ = 0;
  }
  return !Waiting();
}

void StdoutSink::Drain(int timeoutMs) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (!Flush()) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= timeoutMs) break;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(timeoutMs - spent));
  }
  if (Waiting()) {
    Drop(std::string_view(pending_).substr(head_));
    pending_.clear();
    head_ = 0;
  }
}

void StdoutSink::Drop(std::string_view lines) { dropped_ += LinesIn(lines); }

void StdoutSink::Close() {
  closed_ = true;
  // What waits is lost, a line cut by the failed write among it.
  Drop(std::string_view(pending_).substr(head_));
  pending_.clear();
  pending_.shrink_to_fit();
  head_ = 0;
}

}  // namespace vantor::logging
