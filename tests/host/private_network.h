#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/main_thread.h"

namespace halvane::test {

// Set by run_in_private_network.sh when the tests run without their namespace and buses.
std::optional<std::string> privateNetworkUnavailableReason();

#define HALVANE_REQUIRE_PRIVATE_NETWORK()                                       \
  do {                                                                          \
    if (auto reason = ::halvane::test::privateNetworkUnavailableReason()) {     \
      GTEST_SKIP() << "No private network namespace and buses: " << *reason;    \
    }                                                                           \
  } while (false)

std::string environment(const char* name);

// Points both buses at a socket that does not exist, for as long as it lives. Only for tests that
// run no other thread meanwhile: the environment is shared by the whole process.
class UnreachableBuses {
 public:
  UnreachableBuses();
  ~UnreachableBuses();
  UnreachableBuses(const UnreachableBuses&) = delete;
  UnreachableBuses& operator=(const UnreachableBuses&) = delete;

 private:
  std::string system_;
  std::string session_;
};

// A child process, ended by its own id (TERM, then KILL) when the object goes away.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool isRunning() const { return pid_ > 0; }
  // Everything it wrote to standard output so far (non-blocking).
  const std::string& output();
  void stop();

 private:
  int pid_ = -1;
  int outputFd_ = -1;
  std::string output_;
};

struct CommandResult {
  int exitStatus = -1;
  std::string output;
};

// Runs a command to completion, with its standard output captured.
CommandResult runCommand(const std::vector<std::string>& arguments);

// Drains the main thread until the condition holds or the timeout passes. Generous timeouts:
// the machine may be loaded.
bool drainUntil(ManualMainThread& mainThread, const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// avahi-daemon on the namespace's veth link, with the test configuration.
std::vector<std::string> avahiDaemonCommand();

}  // namespace halvane::test
