#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "app/desktop_stream_window.h"
#include "app/receiver_options.h"
#include "app/receiver_session_host.h"
#include "presentation/qt_main_thread.h"
#include "support/preferences.h"

namespace halvane {

// The receiver with its stream window: the network session of the headless receiver, with the
// screen's geometry in its hello acknowledgement and advertisement, drawn into one window.
// Needs a QApplication; lives on its thread.
class DesktopReceiver {
 public:
  explicit DesktopReceiver(const ReceiverOptions& options);
  ~DesktopReceiver();
  DesktopReceiver(const DesktopReceiver&) = delete;
  DesktopReceiver& operator=(const DesktopReceiver&) = delete;

  // Starts the session and shows the window; false when the session cannot start.
  bool start();
  // Stops the session, hides the window and ends the event loop; later calls do nothing.
  void quit(const std::string& reason);
  bool hasQuit() const { return session_->isStopped(); }

  MainThread& mainThread() { return mainThread_; }
  ReceiverSessionHost& session() { return *session_; }
  DesktopStreamWindow& window() { return *window_; }

 private:
  // First, so that tasks still queued for it are dropped with it.
  QObject context_;
  QtMainThread mainThread_{&context_};
  InMemoryPreferences preferences_;
  std::unique_ptr<ReceiverSessionHost> session_;
  // After the session: the window and its GL view go before the services that feed them.
  std::unique_ptr<DesktopStreamWindow> window_;
};

// Runs the receiver with its window until the window closes, the quit shortcut, SIGINT or
// SIGTERM. Returns the process exit status. Call it from the process's first thread before any
// other thread starts.
int runDesktopReceiver(const ReceiverOptions& options);

}  // namespace halvane
