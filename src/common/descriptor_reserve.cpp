#include "common/descriptor_reserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace vantor {
namespace {

struct Reserve {
  std::mutex mutex;  // the state files' writer opens files from a thread of its own
  std::vector<int> spares;
  int wanted = 0;
};

Reserve& TheReserve() {
  static Reserve reserve;
  return reserve;
}

int OpenSpare() {
  int fd;
  do {
    fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool ReleaseSpareLocked(Reserve& r) {
  if (r.spares.empty()) return false;
  ::close(r.spares.back());
  r.spares.pop_back();
  return true;
}

void RefillLocked(Reserve& r) {
  const int saved = errno;  // callers look at errno after closing
  while (static_cast<int>(r.spares.size()) < r.wanted) {
    const int fd = OpenSpare();
    if (fd < 0) break;
    r.spares.push_back(fd);
  }
  errno = saved;
}

}  // namespace

void FillDescriptorReserve(int count) {
  Reserve& r = TheReserve();
  const std::lock_guard lock(r.mutex);
  r.wanted = count < 0 ? 0 : count;
  while (static_cast<int>(r.spares.size()) > r.wanted) ReleaseSpareLocked(r);
  RefillLocked(r);
}

int SpareDescriptors() {
  Reserve& r = TheReserve();
  const std::lock_guard lock(r.mutex);
  return static_cast<int>(r.spares.size());
}

int WantedSpareDescriptors() {
  Reserve& r = TheReserve();
  const std::lock_guard lock(r.mutex);
  return r.wanted;
}

bool ReleaseSpareDescriptor() {
  Reserve& r = TheReserve();
  const std::lock_guard lock(r.mutex);
  return ReleaseSpareLocked(r);
}

void RefillDescriptorReserve() {
  Reserve& r = TheReserve();
  const std::lock_guard lock(r.mutex);
  // Cheap when none is missing: nothing but the look.
  if (static_cast<int>(r.spares.size()) >= r.wanted) return;
  RefillLocked(r);
}

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

int OpenWithReserve(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || !OutOfDescriptors(errno) || !ReleaseSpareDescriptor()) return fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  // The spare comes back when the file is closed; a second failure gives it back now.
  if (fd < 0) RefillDescriptorReserve();
  return fd;
}

}  // namespace vantor
