/*
 * Counts a process's write system calls by scanning its /proc io file, pair by pair, for one key.
 */
#include "support/write_calls.h"

#include <fstream>
#include <string>

namespace vantor::test {

long long WriteCalls(pid_t pid) {
  std::ifstream io(pid == 0 ? std::string("/proc/self/io") : "/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  return -1;
}

}  // namespace vantor::test
