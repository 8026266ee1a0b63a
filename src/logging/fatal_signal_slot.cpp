#include "logging/fatal_signal_slot.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace vantor::logging {
namespace {

// One entry of the table. `data` is stored last when the bytes are set and first when
// they are cleared, so a handler that finds it set finds the descriptor and size that go
// with it; `owned` marks an entry a FatalSignalSlot has taken.
struct Entry {
  std::atomic<bool> owned{false};
  std::atomic<int> fd{-1};
  std::atomic<std::size_t> size{0};
  std::atomic<const char*> data{nullptr};
};
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads these without a lock");

constexpr std::size_t kEntries = 8;
std::array<Entry, kEntries> gEntries;

constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The dispositions the handler found when it was installed, by signal number.
std::array<struct sigaction, 65> gPrevious{};

// An alternate stack for the handler, so that it runs after a stack overflow too.
alignas(16) char gAltStack[64 * 1024];

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  const int savedErrno = errno;
  for (Entry& e : gEntries) {
    // Taken, so that a second thread dying at the same time does not write it again.
    const char* data = e.data.exchange(nullptr);
    if (data != nullptr) WriteAll(e.fd.load(), data, e.size.load());
  }
  // The signal goes on as if this handler had not been there. A fault raised by an
  // instruction (si_code above 0) comes again when the handler returns and the
  // instruction runs again; a signal that was sent (kill, raise, abort) is sent again,
  // and arrives once the handler has returned.
  ::sigaction(sig, &gPrevious[static_cast<std::size_t>(sig)], nullptr);
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
  errno = savedErrno;
}

void Install() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t alt{};
    alt.ss_sp = gAltStack;
    alt.ss_size = sizeof gAltStack;
    ::sigaltstack(&alt, nullptr);
  }
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, &gPrevious[static_cast<std::size_t>(sig)]);
}

}  // namespace

FatalSignalSlot::~FatalSignalSlot() {
  if (index_ < 0) return;
  Clear();
  gEntries[static_cast<std::size_t>(index_)].owned.store(false);
}

bool FatalSignalSlot::Set(int fd, const char* data, std::size_t size) {
  if (index_ < 0) {
    static std::once_flag installed;
    std::call_once(installed, Install);
    for (std::size_t i = 0; i < kEntries && index_ < 0; ++i) {
      bool expected = false;
      if (gEntries[i].owned.compare_exchange_strong(expected, true)) index_ = static_cast<int>(i);
    }
    if (index_ < 0) return false;
  }
  Entry& e = gEntries[static_cast<std::size_t>(index_)];
  e.data.store(nullptr);
  e.fd.store(fd);
  e.size.store(size);
  e.data.store(data);
  return true;
}

void FatalSignalSlot::Clear() {
  if (index_ >= 0) gEntries[static_cast<std::size_t>(index_)].data.store(nullptr);
}

}  // namespace vantor::logging
