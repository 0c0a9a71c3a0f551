#include "session/decoder_thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/log.h"

namespace halvane {
namespace {

// Above every normally scheduled thread, yet below the kernel's interrupt threads and the audio
// server's real-time threads, which must keep preempting a decoder that is busy for a whole frame.
constexpr int kRealTimePriority = 1;

}  // namespace

void raiseDecoderThreadPriority(std::string_view tag) {
  sched_param parameters{};
  parameters.sched_priority = std::max(kRealTimePriority, sched_get_priority_min(SCHED_FIFO));
  const int realTimeError = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
  if (realTimeError == 0) return;

  // RLIMIT_NICE allows nice values down to 20 - limit; setpriority on a thread id affects that
  // thread only.
  const pid_t thread = gettid();
  const int currentNice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  int targetNice = -20;
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    targetNice = std::max(-20, 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40)));
  }
  int niceInUse = currentNice;
  if (targetNice < currentNice && setpriority(PRIO_PROCESS, static_cast<id_t>(thread), targetNice) == 0) {
    niceInUse = targetNice;
  }
  logLine(tag, "Decode queue without real-time scheduling (" + std::string(std::strerror(realTimeError)) +
                   "), running at nice " + std::to_string(niceInUse));
}

}  // namespace halvane
