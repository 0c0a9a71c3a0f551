/*
 * Writes each log line to standard output and then passes it, without the newline, to an optional
 * observer. The observer sits in a shared pointer behind a mutex. logLine copies the pointer under
 * the lock and calls the observer outside it, so setLogObserver can replace it while an older
 * observer is still running.
 */
#include "support/log.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace halvane {
namespace {

std::mutex& observerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const LogObserver>& observerSlot() {
  static std::shared_ptr<const LogObserver> observer;
  return observer;
}

void writeAll(const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t result = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    // A write interrupted by a signal is retried, while an error or a zero-byte write drops the
    // rest of the line.
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return;
    written += static_cast<std::size_t>(result);
  }
}

}  // namespace

void logLine(std::string_view tag, std::string_view message) {
  std::string line;
  line.reserve(tag.size() + message.size() + 2);
  line.append(tag).append(" ").append(message);
  writeAll(line + "\n");

  std::shared_ptr<const LogObserver> observer;
  {
    std::lock_guard lock(observerMutex());
    observer = observerSlot();
  }
  // Uses the copy taken under the lock, which keeps the observer alive through the call even if it
  // is replaced meanwhile.
  if (observer && *observer) (*observer)(line);
}

void setLogObserver(LogObserver observer) {
  auto shared = std::make_shared<const LogObserver>(std::move(observer));
  std::lock_guard lock(observerMutex());
  observerSlot() = std::move(shared);
}

}  // namespace halvane
