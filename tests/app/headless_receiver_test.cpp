/*
 * Runs the receiver program headless as a child process with posix_spawn, sends its combined
 * output to a file, then runs the sender program against it and checks the sender's JSON report
 * and the receiver's log. ChildProcess owns a spawned process: it polls for the exit code, and
 * kills and reaps the process if it is destroyed before an exit has been seen. Each test works in
 * its own temporary directory, which is kept when the test fails. The tests cover three
 * transports, corrupted frames, stopping on SIGINT or SIGTERM, and the handling of command-line
 * options.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "free_port_pair.h"

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace halvane {
namespace {

using namespace std::chrono_literals;

// Gives an empty string when the file cannot be opened, for example before the child has created
// it.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

using test::freePortPair;

// A child process whose standard output and error go to a file.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opens the output file as the child's standard output, truncating it, and then makes standard
    // error a copy of it, so both streams land in one file in the order they are written.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    // posix_spawn takes non-const char pointers; the strings in arguments outlive the call, so
    // these pointers stay valid while it runs.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // argv[0] is used as a path as given; posix_spawn does not search PATH.
    const int status = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) throw std::runtime_error("cannot start " + arguments[0]);
  }

  ~ChildProcess() {
    // Only a process whose exit was never collected is killed and reaped, so a finished child is
    // never signalled.
    if (!exitStatus_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void signal(int number) { kill(pid_, number); }

  // The exit code, or nothing when it did not end in time (or ended by a signal: -signal).
  std::optional<int> waitForExit(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exitStatus_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG returns at once, so the loop checks every 10 ms until the deadline instead of
      // blocking.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Negating the signal number keeps signal deaths apart from exit codes: a child killed by
        // signal 9 is recorded as -9.
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // Once an exit has been recorded, later calls return it without waiting.
    return exitStatus_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

template <typename Condition>
bool waitUntil(Condition condition, std::chrono::seconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // The condition is tried once more after the deadline, so one that became true during the last
  // sleep still counts.
  return condition();
}

class HeadlessReceiverProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep directories apart across tests and across runs going on at
    // the same time.
    directory_ = std::filesystem::temp_directory_path() /
                 ("halvane-app-test-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes anything left from an earlier run that used the same name.
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    // The directory is kept on failure so the logs and report can be inspected.
    if (!HasFailure()) std::filesystem::remove_all(directory_);
  }

  // Starts the receiver and waits until it listens.
  std::unique_ptr<ChildProcess> startReceiver(std::uint16_t port) {
    receiverOutput_ = directory_ / "receiver.out";
    auto receiver = std::make_unique<ChildProcess>(
        std::vector<std::string>{HALVANE_RECEIVER_PATH, "--headless", "--port", std::to_string(port),
                                 "--no-advertise", "--no-sleep-prevention"},
        receiverOutput_);
    // EXPECT rather than ASSERT, so the receiver is still returned and the caller's ChildProcess
    // can stop it.
    EXPECT_TRUE(waitUntil([&] { return receiverLog().find("[Halvane] State: listening") != std::string::npos; }))
        << receiverLog();
    return receiver;
  }

  // Runs the sender to its end and returns its report.
  nlohmann::json runSender(std::uint16_t port, std::vector<std::string> extra) {
    const auto report = directory_ / "report.json";
    std::vector<std::string> arguments{HALVANE_SENDER_PATH, "--port", std::to_string(port), "--duration", "3",
                                       "--size", "320x180", "--report", report.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ChildProcess sender(arguments, directory_ / "sender.out");
    const auto status = sender.waitForExit(120s);
    EXPECT_EQ(status, 0) << readFile(directory_ / "sender.out");
    // Parsed without exceptions; a missing or broken report gives a value that fails the is_object
    // checks in the tests.
    return nlohmann::json::parse(readFile(report), nullptr, false);
  }

  void stopReceiver(ChildProcess& receiver) {
    receiver.signal(SIGTERM);
    // The receiver must exit with code 0 after SIGTERM, and its log must show each stage of the
    // shutdown.
    EXPECT_EQ(receiver.waitForExit(60s), 0) << receiverLog();
    const std::string log = receiverLog();
    EXPECT_NE(log.find("Stopping on SIGTERM"), std::string::npos);
    EXPECT_NE(log.find("Listeners stopped, advertisement withdrawn, sleep prevention released"), std::string::npos);
    EXPECT_NE(log.find("[Halvane] Stopped"), std::string::npos);
  }

  std::string receiverLog() const { return readFile(receiverOutput_); }

  std::filesystem::path directory_;
  std::filesystem::path receiverOutput_;
};

struct TransportCase {
  const char* name;
  std::vector<std::string> senderArguments;
  friend void PrintTo(const TransportCase& transport, std::ostream* out) { *out << transport.name; }
};

class HeadlessReceiverTransport : public HeadlessReceiverProcess,
                                  public ::testing::WithParamInterface<TransportCase> {};

TEST_P(HeadlessReceiverTransport, SenderSessionIsDrawnReportedAndEndsCleanly) {
  const std::uint16_t port = freePortPair();
  auto receiver = startReceiver(port);
  const nlohmann::json report = runSender(port, GetParam().senderArguments);
  ASSERT_TRUE(report.is_object());
  EXPECT_TRUE(report["failure"].is_null()) << report.dump();
  // More than 60 frames in the 3-second run; a clean stream must draw no key-frame requests.
  EXPECT_GT(report["framesSent"].get<int>(), 60) << report.dump();
  EXPECT_GE(report["framesReported"].get<int>(), 3) << report.dump();
  EXPECT_GE(report["heartbeatRepliesReceived"].get<int>(), 3) << report.dump();
  EXPECT_EQ(report["keyFrameRequestsReceived"], 0) << report.dump();
  EXPECT_GE(report["latencyMilliseconds"]["samples"].get<int>(), 3) << report.dump();
  EXPECT_GT(report["latencyMilliseconds"]["p50"].get<double>(), 0) << report.dump();

  const std::string log = receiverLog();
  EXPECT_NE(log.find("[Halvane] State: running (peer \"halvane-send\")"), std::string::npos) << log;
  EXPECT_NE(log.find("state=running peer=\"halvane-send\""), std::string::npos) << log;
  EXPECT_EQ(log.find("[Halvane] Error:"), std::string::npos) << log;
  stopReceiver(*receiver);
}

// The same checks run over TCP, over UDP chunks, and with JSON envelopes for frames and the
// cursor.
INSTANTIATE_TEST_SUITE_P(Carriers, HeadlessReceiverTransport,
                         ::testing::Values(TransportCase{"Tcp", {"--transport", "tcp"}},
                                           TransportCase{"UdpChunks", {"--transport", "udp"}},
                                           TransportCase{"JsonEnvelopes", {"--json", "--cursor-json"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessReceiverProcess, CorruptedFramesAreAnsweredWithKeyFrameRequestsAndDecodingGoesOn) {
  const std::uint16_t port = freePortPair();
  auto receiver = startReceiver(port);
  // Every 50th frame is corrupted; the receiver must ask for a key frame at least once, and never
  // more often than frames were corrupted, while frames keep being reported.
  const nlohmann::json report = runSender(port, {"--corrupt-every", "50", "--keyint", "600"});
  ASSERT_TRUE(report.is_object());
  EXPECT_GE(report["framesCorrupted"].get<int>(), 2) << report.dump();
  EXPECT_GE(report["keyFrameRequestsReceived"].get<int>(), 1) << report.dump();
  EXPECT_LE(report["keyFrameRequestsReceived"].get<int>(), report["framesCorrupted"].get<int>()) << report.dump();
  EXPECT_GE(report["framesReported"].get<int>(), 3) << report.dump();
  stopReceiver(*receiver);
}

TEST_F(HeadlessReceiverProcess, SigintStopsAnIdleReceiver) {
  const std::uint16_t port = freePortPair();
  auto receiver = startReceiver(port);
  // SIGINT alone, with no sender ever connected, must give exit code 0 and name the signal in the
  // log.
  receiver->signal(SIGINT);
  EXPECT_EQ(receiver->waitForExit(60s), 0) << receiverLog();
  EXPECT_NE(receiverLog().find("Stopping on SIGINT"), std::string::npos);
}

TEST_F(HeadlessReceiverProcess, HelpDocumentsEveryOptionAndBadOptionsAreRefused) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::vector<std::string> expectedText;
  };
  // --help exits with 0 and lists every option; each refused option exits with 2 and prints a
  // message naming the option.
  const std::vector<Case> cases = {
      {{"--help"},
       0,
       {"--headless", "--port N", "--name NAME", "--no-advertise", "--no-sleep-prevention", "--status-interval S",
        "--frame-timing FILE", "--help"}},
      {{"--port", "0"}, 2, {"--port needs a port number from 1 to 65535"}},
      {{"--port", "70000"}, 2, {"--port needs"}},
      {{"--port"}, 2, {"--port needs"}},
      {{"--status-interval", "-1"}, 2, {"--status-interval needs"}},
      {{"--bogus"}, 2, {"unknown option --bogus"}},
  };
  for (const Case& testCase : cases) {
    std::vector<std::string> arguments{HALVANE_RECEIVER_PATH};
    arguments.insert(arguments.end(), testCase.arguments.begin(), testCase.arguments.end());
    // Every case writes to the same file; the spawn truncates it, so each check reads only that
    // case's output.
    const auto output = directory_ / "options.out";
    ChildProcess process(arguments, output);
    EXPECT_EQ(process.waitForExit(30s), testCase.exitCode) << testCase.arguments[0];
    const std::string text = readFile(output);
    for (const auto& expected : testCase.expectedText) {
      EXPECT_NE(text.find(expected), std::string::npos) << expected << " in:\n" << text;
    }
  }
}

}  // namespace
}  // namespace halvane
