/*
 * Runs the receiver with a window on the Qt main thread. runDesktopReceiver blocks termination
 * signals, sets the GL surface format, builds the QApplication and starts a DesktopReceiver, then
 * runs the event loop. start launches the network session first and only then builds the window
 * from the session's render store and the shared cursor and diagnostics stores. Closing the window
 * and SIGINT or SIGTERM all end in quit, which stops the session once, hides the window and ends
 * the loop.
 */
#include "app/desktop_receiver.h"

#include <signal.h>

#include <QApplication>
#include <QSurfaceFormat>

#include "app/desktop_screen_info.h"
#include "app/signal_watcher.h"
#include "presentation/render_surface_widget.h"
#include "session/receiver_cursor_store.h"
#include "session/render_frame_store.h"
#include "support/log.h"
#include "support/receiver_diagnostics_store.h"

namespace halvane {
namespace {

constexpr const char* kTag = "[Halvane]";

}  // namespace

// The session host gets the main thread for its callbacks and a Qt screen-info provider for the
// screen's geometry.
DesktopReceiver::DesktopReceiver(const ReceiverOptions& options)
    : session_(std::make_unique<ReceiverSessionHost>(mainThread_, options, std::make_shared<QtScreenInfoProvider>())) {}

DesktopReceiver::~DesktopReceiver() = default;

bool DesktopReceiver::start() {
  if (!session_->start()) return false;
  window_ = std::make_unique<DesktopStreamWindow>(session_->coordinator().renderService().store(),
                                                  ReceiverCursorStore::shared(), preferences_, mainThread_,
                                                  ReceiverDiagnosticsStore::shared());
  // Closing the window does not end the application on its own; it goes through quit so that the
  // session stops first.
  window_->setOnCloseRequest([this] { quit("the window was closed"); });
  window_->present();
  logLine(kTag, "Stream window shown");
  return true;
}

void DesktopReceiver::quit(const std::string& reason) {
  // After the first stop, repeated requests such as a close following a signal are ignored.
  if (session_->isStopped()) return;
  logLine(kTag, "Stopping: " + reason);
  session_->stop();
  // window_ is null when start failed before creating it.
  if (window_) window_->hide();
  QCoreApplication::quit();
}

int runDesktopReceiver(const ReceiverOptions& options) {
  // Blocked before any other thread exists, so threads started later inherit the blocked mask.
  SignalWatcher::blockTerminationSignals();
  // The default format has to be set before the QApplication and any GL view are created.
  QSurfaceFormat::setDefaultFormat(RenderSurfaceWidget::surfaceFormat());
  // Qt sees no command line of ours: every option has already been parsed.
  static int argc = 1;
  static char name[] = "halvane";
  static char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QApplication::setApplicationName("Halvane");
  // The event loop ends only through quit, never just because the window was closed or hidden.
  QApplication::setQuitOnLastWindowClosed(false);
  {
    // Scoped so that the receiver, its window and its session are torn down before Stopped is
    // logged and the QApplication goes away.
    DesktopReceiver receiver(options);
    if (!receiver.start()) return 1;
    // The signal callback only posts to the main thread, so quit always runs on the Qt thread that
    // owns the window.
    SignalWatcher terminationSignals([&receiver](int signalNumber) {
      receiver.mainThread().post(
          [&receiver, signalNumber] { receiver.quit(signalNumber == SIGINT ? "SIGINT" : "SIGTERM"); });
    });
    QApplication::exec();
  }
  logLine(kTag, "Stopped");
  return 0;
}

}  // namespace halvane
