#pragma once
// The write system calls (write, writev and the like, to files, pipes and the like; not
// sends to sockets) that a process has made so far, from /proc/PID/io: two readings
// around a step give the writes the step made.
#include <sys/types.h>

namespace vantor::test {

// -1 when the count cannot be read.
long long WriteCalls(pid_t pid = 0);  // 0: this process

}  // namespace vantor::test
