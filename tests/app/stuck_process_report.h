#pragma once

#include <sys/types.h>

#include <string>

namespace halvane::test {

// Where each thread of a process that stopped answering is waiting: its name, kernel wait channel
// and current system call from /proc, and the stacks from gdb when gdb is installed. For failure
// messages of tests that run the receiver as a child process.
std::string describeStuckProcess(pid_t process);

}  // namespace halvane::test
