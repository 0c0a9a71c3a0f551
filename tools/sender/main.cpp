/*
 * Runs one sender from the command line. It parses the arguments, builds the video producer and
 * the optional frame log and coded-stream file, then hands all three to a SenderSession whose
 * run() blocks until the session ends. The report is printed to stdout afterwards and, with
 * --report, also written as JSON. Setup problems return the badSetup code before any connection is
 * tried.
 */
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sender_options.h"
#include "sender_report.h"
#include "sender_session.h"
#include "video_producer.h"

extern "C" {
#include <libavutil/log.h>
}

#if defined(__SANITIZE_ADDRESS__)
// libx265 keeps a few frame-filter buffers past x265_encoder_close; sanitized runs with --codec hevc
// must not fail on them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

int main(int argc, char** argv) {
  using namespace halvane::sender;
  // argv[0], the program name, is left out, so the parser sees only the options and HOST.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const ParsedOptions parsed = parseSenderOptions(arguments);
  if (std::holds_alternative<HelpRequested>(parsed)) {
    std::fputs(senderHelpText().c_str(), stdout);
    return 0;
  }
  if (const auto* error = std::get_if<OptionsError>(&parsed)) {
    std::fprintf(stderr, "halvane-send: %s (see --help)\n", error->message.c_str());
    return static_cast<int>(SenderExitCode::badSetup);
  }
  const SenderOptions& options = std::get<SenderOptions>(parsed);
  // The encoders' banners would drown the sender's own lines.
  av_log_set_level(AV_LOG_ERROR);

  auto created = VideoProducer::create(options);
  if (const auto* error = std::get_if<std::string>(&created)) {
    std::fprintf(stderr, "halvane-send: %s\n", error->c_str());
    return static_cast<int>(SenderExitCode::badSetup);
  }
  SentVideoRecords records;
  try {
    if (options.frameLogFile) records.frameLog = std::make_unique<FrameSendLog>(*options.frameLogFile);
    if (options.codedStreamFile) records.codedStream = std::make_unique<CodedStreamFile>(*options.codedStreamFile);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "halvane-send: %s\n", error.what());
    return static_cast<int>(SenderExitCode::badSetup);
  }
  // std::get cannot throw here, because the string alternative has already returned above.
  SenderSession session(options, std::move(std::get<std::unique_ptr<VideoProducer>>(created)), std::move(records));
  // Passing true lets the session stop on SIGINT and SIGTERM and still produce its report.
  const SenderOutcome outcome = session.run(true);

  std::fputs(formatReport(outcome.report).c_str(), stdout);
  std::fflush(stdout);
  if (options.reportFile) {
    std::ofstream file(*options.reportFile, std::ios::binary | std::ios::trunc);
    file << reportJson(outcome.report);
    if (!file.flush()) {
      std::fprintf(stderr, "halvane-send: cannot write %s\n", options.reportFile->c_str());
      // A report file that cannot be written turns only a completed run into a setup failure; a
      // run that already failed keeps its own exit code.
      if (outcome.exitCode == SenderExitCode::completed) return static_cast<int>(SenderExitCode::badSetup);
    }
  }
  return static_cast<int>(outcome.exitCode);
}
