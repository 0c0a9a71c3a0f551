/*
 * Builds a text report of where a process's threads are waiting, for a test's failure message. It
 * lists each thread from /proc with its name, wait channel and system call, and appends the output
 * of gdb's all-thread backtrace when gdb can be found.
 */
#include "stuck_process_report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace halvane::test {
namespace {

std::string firstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Runs the command through the shell and returns all it printed; if popen fails the result is
// empty.
std::string commandOutput(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    ::pclose(pipe);
  }
  return output;
}

}  // namespace

std::string describeStuckProcess(pid_t process) {
  std::ostringstream report;
  const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(process) / "task";
  std::error_code error;
  report << "threads of process " << process << " (name, wait channel, system call):\n";
  // The error_code overload does not throw when the process has already gone; the error is
  // reported instead.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    report << "  " << task.path().filename().string() << " " << firstLine(task.path() / "comm") << " "
           << firstLine(task.path() / "wchan") << " [" << firstLine(task.path() / "syscall") << "]\n";
  }
  if (error) report << "  (cannot list: " << error.message() << ")\n";
  // command -v prints a path only when gdb is found, so an empty result skips the backtrace.
  if (!commandOutput("command -v gdb").empty()) {
    report << commandOutput("gdb -batch -p " + std::to_string(process) + " -ex 'thread apply all bt' 2>&1");
  }
  return report.str();
}

}  // namespace halvane::test
