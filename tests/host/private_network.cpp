/*
 * Support for host tests that run real processes and buses. It spawns children with their standard
 * output on a pipe, runs commands to completion and points the D-Bus addresses at nothing for a
 * while. It also polls for a condition, with or without draining a ManualMainThread. Whether the
 * private network is present is read from environment variables set by the launching script.
 */
#include "private_network.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace halvane::test {
namespace {

// Starts arguments[0], found through PATH, with its standard output on a new pipe. It returns the
// pid and puts the read end in outputFd, or returns -1 and leaves outputFd untouched.
// Close-on-exec keeps both pipe ends out of the child, except for the copy made onto standard
// output.
int spawn(const std::vector<std::string>& arguments, int* outputFd) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end, so a read sees end of file once the child has closed its own
  // copies.
  close(pipeFds[1]);
  if (error != 0) {
    close(pipeFds[0]);
    return -1;
  }
  *outputFd = pipeFds[0];
  return pid;
}

}  // namespace

std::optional<std::string> privateNetworkUnavailableReason() {
  // An explicit reason wins. Otherwise, a missing Avahi configuration variable shows that the run
  // did not go through the script.
  if (const char* reason = std::getenv("HALVANE_TEST_NETWORK_UNAVAILABLE")) return std::string(reason);
  if (std::getenv("HALVANE_TEST_AVAHI_CONFIG") == nullptr) {
    return std::string("not started through run_in_private_network.sh");
  }
  return std::nullopt;
}

std::string environment(const char* name) {
  // An unset variable reads as an empty string.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

UnreachableBuses::UnreachableBuses()
    : system_(environment("DBUS_SYSTEM_BUS_ADDRESS")), session_(environment("DBUS_SESSION_BUS_ADDRESS")) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/halvane/system_bus", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvane/session_bus", 1);
}

UnreachableBuses::~UnreachableBuses() {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", system_.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", session_.c_str(), 1);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
  pid_ = spawn(arguments, &outputFd_);
  // The pipe is made non-blocking, so output() returns what is already buffered instead of waiting
  // for the child.
  if (outputFd_ >= 0) fcntl(outputFd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() { stop(); }

const std::string& ChildProcess::output() {
  std::array<char, 4096> buffer;
  for (;;) {
    // Reads until end of file (0) or until no more data is ready yet (-1); output_ keeps growing
    // across calls.
    ssize_t n = outputFd_ >= 0 ? read(outputFd_, buffer.data(), buffer.size()) : -1;
    if (n <= 0) break;
    output_.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return output_;
}

void ChildProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Polls up to 100 times at 50 ms, about five seconds, for the child to exit after TERM. It
    // then KILLs the child and reaps it, so no zombie is left.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Closing both handles and resetting both members lets a second stop, such as the destructor's
  // after an explicit one, do nothing.
  if (outputFd_ >= 0) {
    close(outputFd_);
    outputFd_ = -1;
  }
}

CommandResult runCommand(const std::vector<std::string>& arguments) {
  CommandResult result;
  int outputFd = -1;
  int pid = spawn(arguments, &outputFd);
  if (pid < 0) return result;
  std::array<char, 4096> buffer;
  // All output is read before waiting, so a child that fills the pipe cannot block against a
  // parent stuck in waitpid.
  for (;;) {
    ssize_t n = read(outputFd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer.data(), static_cast<std::size_t>(n));
  }
  close(outputFd);
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands for a failed spawn or for a child ended by a signal.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool drainUntil(ManualMainThread& mainThread, const std::function<bool()>& condition,
                std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked once before the deadline test, so a condition that is already true
  // succeeds even with a zero timeout.
  for (;;) {
    mainThread.drain();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> avahiDaemonCommand() {
  // The flags keep the daemon from dropping privileges, chrooting, setting resource limits or
  // renaming its process, and it reads the test configuration file.
  return {"avahi-daemon", "--file=" + environment("HALVANE_TEST_AVAHI_CONFIG"), "--no-drop-root",
          "--no-chroot", "--no-rlimits", "--no-proc-title"};
}

}  // namespace halvane::test
