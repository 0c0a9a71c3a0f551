/*
 * Runs the desktop receiver in this process and the real sender and receiver programs as child
 * processes. The first test starts a receiver, waits until its window has painted and its TCP port
 * accepts connections, runs the sender against it, samples the framebuffer to check that a 4:3
 * picture is drawn with clear bands beside it, reads the sender's JSON report, and then quits and
 * checks that the port closes. The other tests cover the full-screen shortcuts, the window-frame
 * arithmetic, and how the receiver program picks its mode with and without a display and then
 * stops on SIGTERM.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QFile>
#include <QTest>
#include <QTemporaryDir>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/desktop_receiver.h"
#include "presentation/gl_test_support.h"

#include "free_port_pair.h"
#include "stuck_process_report.h"

namespace halvane {
namespace {

constexpr int kGenerousMilliseconds = 120'000;

using test::freePortPair;

// Returns true while something on loopback accepts a TCP connection on the port; the socket is
// closed whether or not the connect succeeded.
bool acceptsConnections(std::uint16_t port) {
  const int stream = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(stream, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(stream);
  return connected;
}

// Advertising and sleep prevention are switched off so a test touches only its own port.
ReceiverOptions localOptions(std::uint16_t port) {
  ReceiverOptions options;
  options.port = port;
  options.advertise = false;
  options.preventSleep = false;
  return options;
}

// Sample counts: grid points inside the picture area, how many of those differ from the clear
// colour, grid points in the side bands, and how many of those are clear.
struct PictureCoverage {
  int inside = 0;
  int insideNotClear = 0;
  int bands = 0;
  int bandsClear = 0;
};

// Samples the framebuffer on a grid: inside the picture area a 4:3 stream fits into, and in the
// bands beside it.
PictureCoverage coverageOf4By3Stream(const QImage& image) {
  PictureCoverage coverage;
  // A 4:3 picture fitted to the full height, centred horizontally: for a 2560x1440 image it is
  // 1920 wide, starting at x = 320.
  const int pictureWidth = image.height() * 4 / 3;
  const int left = (image.width() - pictureWidth) / 2;
  // Samples every 16 pixels, keeping clear of the image border.
  for (int y = 8; y < image.height() - 8; y += 16) {
    for (int x = 2; x < image.width() - 2; x += 16) {
      const bool clear = near(pixelAt(image, x, y), kClearRgb, 3);
      // Samples within 8 pixels on either side of a picture edge count in neither group, so the
      // edge itself decides nothing.
      if (x > left + 8 && x < left + pictureWidth - 8) {
        ++coverage.inside;
        coverage.insideNotClear += clear ? 0 : 1;
      } else if (x < left - 8 || x > left + pictureWidth + 8) {
        ++coverage.bands;
        coverage.bandsClear += clear ? 1 : 0;
      }
    }
  }
  return coverage;
}

class DesktopReceiverTest : public ::testing::Test {
 protected:
  // Stops the test at once if the temporary directory for the sender report could not be created.
  void SetUp() override { ASSERT_TRUE(directory_.isValid()); }

  QTemporaryDir directory_;
};

TEST_F(DesktopReceiverTest, SenderStreamIsDrawnInTheStreamWindowAndQuitStopsTheListeners) {
  // One port number serves both the TCP listener and the UDP socket.
  const std::uint16_t port = freePortPair();
  DesktopReceiver receiver(localOptions(port));
  ASSERT_TRUE(receiver.start());
  DesktopStreamWindow& window = receiver.window();
  EXPECT_EQ(window.windowTitle(), "Halvane");
  // Waits for the window to be exposed and then painted at least once, so the geometry and metrics
  // below are read from a live window.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kGenerousMilliseconds));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.renderContainer()->metalView()->paintCount() > 0; },
                              kGenerousMilliseconds));
  EXPECT_EQ(window.geometry(), DesktopStreamWindow::preferredFrame(QGuiApplication::primaryScreen()->geometry()));
  // The private Xvfb screen is what a hello acknowledgement describes.
  const auto metrics = receiver.session().coordinator().currentDisplayMetrics();
  ASSERT_TRUE(metrics.has_value());
  EXPECT_EQ(metrics->pixelWidth, 2560);
  EXPECT_EQ(metrics->pixelHeight, 1440);
  EXPECT_EQ(metrics->logicalWidth, 2560);
  EXPECT_EQ(metrics->backingScaleFactor, 1.0);
  // The sender is started only once the listener accepts connections; started earlier, it could
  // fail to connect.
  ASSERT_TRUE(QTest::qWaitFor([&] { return acceptsConnections(port); }, kGenerousMilliseconds));

  const QString report = directory_.filePath("report.json");
  QProcess sender;
  sender.setProcessChannelMode(QProcess::MergedChannels);
  // A 320x240 stream is 4:3, which is the shape coverageOf4By3Stream samples for; the sender runs
  // for 4 seconds and writes its JSON report to the temporary directory.
  sender.start(HALVANE_SENDER_PATH, {"--port", QString::number(port), "--duration", "4", "--size", "320x240",
                                     "--report", report});
  ASSERT_TRUE(sender.waitForStarted());

  RenderSurfaceWidget* surface = window.renderContainer()->metalView();
  QImage drawn;
  PictureCoverage coverage;
  const bool streamShown = QTest::qWaitFor(
      [&] {
        // The framebuffer is grabbed only after at least 5 frames have arrived, and the wait ends
        // once more than half of the inside samples differ from the clear colour.
        if (receiver.session().coordinator().receivedFrameCount() < 5) return false;
        drawn = surface->grabFramebuffer().convertToFormat(QImage::Format_RGB888);
        coverage = coverageOf4By3Stream(drawn);
        return coverage.insideNotClear * 2 > coverage.inside;
      },
      kGenerousMilliseconds);
  EXPECT_TRUE(streamShown) << coverage.insideNotClear << " of " << coverage.inside << " samples show the stream";
  // The grabbed framebuffer is in device pixels, so it must equal the widget size multiplied by
  // its device pixel ratio.
  EXPECT_EQ(drawn.size(), surface->size() * surface->devicePixelRatio());
  EXPECT_GT(coverage.bands, 0);
  EXPECT_EQ(coverage.bandsClear, coverage.bands) << "the bands beside a 4:3 picture keep the clear colour";
  EXPECT_TRUE(receiver.window().renderContainer()->cursorOverlayView()->isVisible());

  // Waits for the sender to end by itself after its 4-second run, before its exit and report are
  // checked.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sender.state() == QProcess::NotRunning; }, kGenerousMilliseconds));
  EXPECT_EQ(sender.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(sender.exitCode(), 0) << sender.readAll().toStdString();
  QFile reportFile(report);
  ASSERT_TRUE(reportFile.open(QIODevice::ReadOnly));
  // Parses with exceptions switched off; text that is not valid JSON gives a discarded value,
  // which fails the is_object check below.
  const auto parsed = nlohmann::json::parse(reportFile.readAll().toStdString(), nullptr, false);
  ASSERT_TRUE(parsed.is_object());
  EXPECT_TRUE(parsed["failure"].is_null()) << parsed.dump();
  EXPECT_GE(parsed["heartbeatRepliesReceived"].get<int>(), 1) << parsed.dump();

  // After quit the window must be hidden and, within the timeout, the port must stop accepting
  // connections.
  receiver.quit("the test ended");
  EXPECT_TRUE(receiver.hasQuit());
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !acceptsConnections(port); }, kGenerousMilliseconds));
}

TEST_F(DesktopReceiverTest, FullScreenShortcutsToggleAndClosingTheWindowQuits) {
  DesktopReceiver receiver(localOptions(freePortPair()));
  ASSERT_TRUE(receiver.start());
  DesktopStreamWindow& window = receiver.window();
  // The keys are sent only once the window is active and has painted.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kGenerousMilliseconds));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.renderContainer()->metalView()->paintCount() > 0; },
                              kGenerousMilliseconds));

  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } shortcuts[] = {{"F11", Qt::Key_F11, Qt::NoModifier}, {"Ctrl+Cmd+F", Qt::Key_F, Qt::ControlModifier | Qt::MetaModifier}};
  for (const auto& shortcut : shortcuts) {
    SCOPED_TRACE(shortcut.name);
    QTest::keyClick(&window, shortcut.key, shortcut.modifiers);
    EXPECT_TRUE(window.isFullScreen());
    QTest::keyClick(&window, shortcut.key, shortcut.modifiers);
    EXPECT_FALSE(window.isFullScreen());
  }

  // Closing the window alone must be enough to make the receiver quit.
  window.close();
  EXPECT_TRUE(receiver.hasQuit());
  EXPECT_FALSE(window.isVisible());
}

TEST(DesktopStreamWindowFrame, FourFifthsOfTheScreenCentredNeverBelowTheMinimum) {
  // Four fifths of the screen size, centred on it, never smaller than 960x600; with no screen,
  // 1280x800 at the origin. For 1024x600, four fifths is below the minimum, so the window is
  // 960x600 at x = (1024 - 960) / 2 = 32; for 800x480 it is offset by (800 - 960) / 2 = -80 and
  // (480 - 600) / 2 = -60.
  const struct {
    std::optional<QRect> screen;
    QRect expected;
  } cases[] = {
      {std::nullopt, {0, 0, 1280, 800}},
      {QRect(0, 0, 2560, 1440), {256, 144, 2048, 1152}},
      {QRect(2560, 0, 1920, 1080), {2560 + 192, 108, 1536, 864}},
      // A small screen gets a window larger than itself, still centred on it.
      {QRect(0, 0, 1024, 600), {32, 0, 960, 600}},
      {QRect(0, 0, 800, 480), {-80, -60, 960, 600}},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(DesktopStreamWindow::preferredFrame(testCase.screen), testCase.expected);
  }
}

// Without an option the program opens its window where there is a display and runs headless where
// there is none; either way SIGTERM stops it cleanly.
struct ProgramCase {
  const char* name;
  bool withDisplay;
  const char* modeLine;
};

// Makes gtest print the case name instead of raw bytes when a parameter is shown.
void PrintTo(const ProgramCase& programCase, std::ostream* out) { *out << programCase.name; }

class ReceiverProgramMode : public DesktopReceiverTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ReceiverProgramMode, ChoosesItsModeAndStopsOnSigterm) {
  const std::uint16_t port = freePortPair();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  if (GetParam().withDisplay) {
    // The program closes its display, and Mesa unloads its driver, before LeakSanitizer looks
    // (see keepGlDriverLoaded); the in-process tests above check the same code for leaks.
    const QString sanitizerOptions = environment.value("LSAN_OPTIONS");
    // Appends exitcode=0 to any existing LSAN_OPTIONS, using ':' as the separator, so a leak
    // report cannot change the exit code checked below.
    environment.insert("LSAN_OPTIONS", sanitizerOptions + (sanitizerOptions.isEmpty() ? "" : ":") + "exitcode=0");
  } else {
    // With both display variables removed, the program has no display and must fall back to
    // headless mode.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
  }
  QProcess program;
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::MergedChannels);
  // --status-interval 0 is passed to the program along with the flags that switch off advertising
  // and sleep prevention.
  program.start(HALVANE_RECEIVER_PATH, {"--port", QString::number(port), "--no-advertise", "--no-sleep-prevention",
                                        "--status-interval", "0"});
  ASSERT_TRUE(program.waitForStarted());
  std::string output;
  const bool listening = QTest::qWaitFor(
      [&] {
        // readAll returns only bytes not read before, so the output is accumulated across polls
        // before it is searched.
        output += program.readAll().toStdString();
        return output.find("[Halvane] State: listening") != std::string::npos &&
               output.find(GetParam().modeLine) != std::string::npos;
      },
      kGenerousMilliseconds);
  // The report is built only when the expectation fails.
  EXPECT_TRUE(listening) << output << test::describeStuckProcess(program.processId());

  // On Unix, QProcess::terminate sends SIGTERM, which the program must name in its output and
  // handle with a normal exit code of 0.
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(kGenerousMilliseconds)) << output << test::describeStuckProcess(program.processId());
  // Collects whatever the program wrote between the last poll and its exit, so the shutdown lines
  // below can be found.
  output += program.readAll().toStdString();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(program.exitCode(), 0) << output;
  EXPECT_NE(output.find("SIGTERM"), std::string::npos) << output;
  EXPECT_NE(output.find("Listeners stopped, advertisement withdrawn, sleep prevention released"), std::string::npos)
      << output;
  EXPECT_NE(output.find("[Halvane] Stopped"), std::string::npos) << output;
}

// Each case is named after its name field, so results read WithDisplay and WithoutDisplay.
INSTANTIATE_TEST_SUITE_P(Displays, ReceiverProgramMode,
                         ::testing::Values(ProgramCase{"WithDisplay", true, "[Halvane] Stream window shown"},
                                           ProgramCase{"WithoutDisplay", false, "running headless"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvane
