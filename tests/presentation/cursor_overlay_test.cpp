/*
 * Tests ReceiverCursorOverlayHostView on its own and inside ReceiverRenderContainerView, under a
 * real QApplication. Each case writes ReceiverCursorState samples into a ReceiverCursorStore. It
 * then triggers a refresh directly, or lets a timer or the GL view's redraws do it. It checks the
 * shown image, its geometry and signature, and local pointer wakes. Cursor prediction is switched
 * off in both fixtures, so the expected position follows the latest sample.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "gl_test_support.h"
#include "presentation/preferred_frame_rate.h"
#include "presentation/receiver_cursor_overlay_host_view.h"
#include "presentation/receiver_render_container_view.h"
#include "presentation/cursor_prediction_settings.h"
#include "session/render_service.h"
#include "support/clock.h"
#include "support/log.h"
#include "test_frames.h"

namespace halvane {
namespace {

// Builds a solid 16 by 16 PNG cursor whose size in points matches its pixels. The hot spot
// defaults to (4, 3), which the geometry tests subtract from the position.
CursorAppearancePayload squareAppearance(std::uint64_t signature, QColor colour, double hotSpotX = 4,
                                         double hotSpotY = 3) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  CursorAppearancePayload appearance;
  appearance.signature = signature;
  appearance.pngData = Bytes::copyOf(png.constData(), static_cast<std::size_t>(png.size()));
  appearance.widthPoints = 16;
  appearance.heightPoints = 16;
  appearance.hotSpotX = hotSpotX;
  appearance.hotSpotY = hotSpotY;
  return appearance;
}

ReceiverCursorState remoteAt(double x, double y, std::optional<CursorAppearancePayload> appearance,
                             CursorOwnershipIntent intent = CursorOwnershipIntent::remote) {
  ReceiverCursorState state;
  state.senderTimestampNanoseconds = monotonicNanoseconds();
  state.receiverTimestampNanoseconds = monotonicNanoseconds();
  state.normalizedX = x;
  state.normalizedY = y;
  state.isVisible = true;
  state.ownershipIntent = intent;
  state.appearance = std::move(appearance);
  return state;
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  auto start = std::chrono::steady_clock::now();
  while (!condition()) {
    if (std::chrono::steady_clock::now() - start > timeout) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class CursorOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    preferences.setValue(NetworkProtocol::enableCursorPredictionKey, false);
    overlay.resize(1000, 800);
    // Replaces the real wake with a counter; the RealLocalPointerWake test uses a separate view
    // that keeps the real wake.
    overlay.setLocalPointerWake([this] { ++wakes; });
  }

  ReceiverCursorStore store;
  InMemoryPreferences preferences;
  ReceiverCursorOverlayHostView overlay{store, preferences};
  int wakes = 0;
};

TEST_F(CursorOverlayTest, EmptyStoreHidesThePointer) {
  overlay.refreshCursorPresentation();
  EXPECT_FALSE(overlay.isCursorImageShown());
  EXPECT_EQ(overlay.presentationLogic().lastPresentedOwnershipIntent(), CursorOwnershipIntent::hidden);
}

TEST_F(CursorOverlayTest, HotSpotIsPlacedOnThePosition) {
  struct Case {
    double x, y;
    QPoint origin;
  };
  // Y runs upward on the 1000 by 800 overlay. (0.5, 0.5) puts the hot spot at (500, 400), so the
  // origin is (496, 397). y 1.0 is the top row, giving origin y -3. (0, 0) is the bottom left,
  // giving origin (-4, 797).
  for (const Case& c : std::vector<Case>{{0.5, 0.5, {496, 397}}, {0.5, 1.0, {496, -3}}, {0.0, 0.0, {-4, 797}}}) {
    store.update(remoteAt(c.x, c.y, squareAppearance(7, Qt::red)));
    overlay.refreshCursorPresentation();
    EXPECT_TRUE(overlay.isCursorImageShown());
    EXPECT_EQ(overlay.cursorImageGeometry(), QRect(c.origin, QSize(16, 16))) << c.x << "," << c.y;
  }
}

TEST_F(CursorOverlayTest, ImageIsDecodedOnlyWhenTheSignatureChanges) {
  store.update(remoteAt(0.5, 0.5, squareAppearance(7, Qt::red)));
  overlay.refreshCursorPresentation();
  // Same signature 7, with a blue image and hot spot (0, 0): the cached red image and its hot spot
  // (4, 3) stay, and the origin is still (496, 397).
  store.update(remoteAt(0.5, 0.5, squareAppearance(7, Qt::blue, 0, 0)));
  overlay.refreshCursorPresentation();
  EXPECT_EQ(overlay.cursorImage().toImage().pixelColor(8, 8), QColor(Qt::red));
  EXPECT_EQ(overlay.cursorImageGeometry().topLeft(), QPoint(496, 397));
  // The new signature 8 decodes the blue image and moves the origin so that hot spot (0, 0) sits
  // at (500, 400).
  store.update(remoteAt(0.5, 0.5, squareAppearance(8, Qt::blue, 0, 0)));
  overlay.refreshCursorPresentation();
  EXPECT_EQ(overlay.cursorImage().toImage().pixelColor(8, 8), QColor(Qt::blue));
  EXPECT_EQ(overlay.cursorImageGeometry().topLeft(), QPoint(500, 400));
}

TEST_F(CursorOverlayTest, UndecodableOrOversizedImageHidesThePointerUntilAGoodOne) {
  CursorAppearancePayload broken = squareAppearance(9, Qt::red);
  broken.pngData = Bytes::copyOf(std::string_view("not a png"));
  CursorAppearancePayload huge = squareAppearance(10, Qt::red);
  // An image claimed to be 1e12 points wide is rejected just like an undecodable one.
  huge.widthPoints = 1e12;
  for (const CursorAppearancePayload& bad : {broken, huge}) {
    store.update(remoteAt(0.5, 0.5, bad));
    overlay.refreshCursorPresentation();
    EXPECT_FALSE(overlay.isCursorImageShown());
    EXPECT_FALSE(overlay.displayedAppearanceSignature());
  }
  // After a rejected appearance the view holds no signature, and the next good one, signature 11,
  // is shown.
  store.update(remoteAt(0.5, 0.5, squareAppearance(11, Qt::green)));
  overlay.refreshCursorPresentation();
  EXPECT_TRUE(overlay.isCursorImageShown());
  EXPECT_EQ(overlay.displayedAppearanceSignature(), 11u);
}

TEST_F(CursorOverlayTest, SampleWithoutImageShowsTheDefaultArrow) {
  store.update(remoteAt(0.5, 0.5, std::nullopt));
  overlay.refreshCursorPresentation();
  EXPECT_TRUE(overlay.isCursorImageShown());
  // A sample without an appearance shows the built-in arrow under signature 0, sized by the
  // arrow's points.
  EXPECT_EQ(overlay.displayedAppearanceSignature(), 0u);
  CursorAppearancePayload arrow = ReceiverCursorOverlayHostView::defaultArrowAppearance();
  EXPECT_FALSE(arrow.pngData.empty());
  EXPECT_EQ(overlay.cursorImageGeometry().size(), QSize(static_cast<int>(arrow.widthPoints), static_cast<int>(arrow.heightPoints)));
}

TEST_F(CursorOverlayTest, HandOffWakesTheLocalPointerOncePerEntry) {
  std::vector<CursorOwnershipIntent> intents{CursorOwnershipIntent::remote, CursorOwnershipIntent::localHandoff,
                                             CursorOwnershipIntent::localHandoff, CursorOwnershipIntent::hidden,
                                             CursorOwnershipIntent::localHandoff};
  for (CursorOwnershipIntent intent : intents) {
    store.update(remoteAt(0.5, 0.5, squareAppearance(7, Qt::red), intent));
    overlay.refreshCursorPresentation();
    EXPECT_EQ(overlay.isCursorImageShown(), intent == CursorOwnershipIntent::remote);
  }
  // Wakes count entries into localHandoff, once from remote and once from hidden; the repeated
  // handoff adds none, so the total is 2. Only remote samples show the image.
  EXPECT_EQ(wakes, 2);
}

TEST_F(CursorOverlayTest, RealLocalPointerWakeKeepsThePointerWhereItIs) {
  ReceiverCursorOverlayHostView realWake{store, preferences};
  realWake.resize(200, 100);
  QPoint before = QCursor::pos();
  store.update(remoteAt(0.5, 0.5, std::nullopt, CursorOwnershipIntent::localHandoff));
  realWake.refreshCursorPresentation();
  // With the default wake, a handoff leaves the system pointer where it was.
  EXPECT_EQ(QCursor::pos(), before);
}

TEST_F(CursorOverlayTest, TimerDrivesTheOverlayWithoutAGlView) {
  overlay.show();
  // With no GL view attached, the shown overlay refreshes itself on a timer, and hiding it stops
  // the timer.
  EXPECT_TRUE(overlay.isRefreshTimerRunning());
  EXPECT_FALSE(overlay.isDisplayLinkRunning());
  store.update(remoteAt(0.25, 0.5, squareAppearance(7, Qt::red)));
  // 0.25 of 1000 is 250, and minus the hot spot's 4 that gives x 246, reached once a timer refresh
  // has run.
  EXPECT_TRUE(waitFor([&] { return overlay.isCursorImageShown() && overlay.cursorImageGeometry().x() == 246; }));
  overlay.hide();
  EXPECT_FALSE(overlay.isRefreshTimerRunning());
}

class RenderContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    preferences.setValue(NetworkProtocol::enableCursorPredictionKey, false);
    service.prepare();
  }

  RenderFrameStore frameStore;
  RenderService service{frameStore};
  ReceiverCursorStore cursorStore;
  InMemoryPreferences preferences;
  ManualMainThread mainThread;
  ReceiverDiagnosticsStore diagnostics;
};

TEST_F(RenderContainerTest, DrawsThePointerAboveThePictureOnEachRefresh) {
  QWidget window;
  window.resize(640, 360);
  auto* container = new ReceiverRenderContainerView(frameStore, cursorStore, preferences, mainThread, diagnostics, &window);
  container->setGeometry(window.rect());
  service.render(makeSolidBgraBufferFrame(640, 360, 255, 0, 0));
  window.show();
  // Two paints show that the GL view is redrawing. Inside the container, the overlay follows its
  // display link instead of a timer.
  ASSERT_TRUE(waitFor([&] { return container->metalView()->paintCount() >= 2; }));
  EXPECT_TRUE(container->cursorOverlayView()->isDisplayLinkRunning());
  EXPECT_FALSE(container->cursorOverlayView()->isRefreshTimerRunning());

  // Only the GL view's refreshes move the pointer here.
  cursorStore.update(remoteAt(0.5, 0.5, squareAppearance(7, Qt::red, 0, 0)));
  ASSERT_TRUE(waitFor([&] { return container->cursorOverlayView()->isCursorImageShown(); }));
  // Hot spot (0, 0) at the centre of 640 by 360 puts the image's top left at (320, 180).
  EXPECT_EQ(container->cursorOverlayView()->cursorImageGeometry().topLeft(), QPoint(320, 180));

  QImage shown = container->grab().toImage().convertToFormat(QImage::Format_RGB888);
  // (328, 188) lies inside the 16 by 16 pointer, so the grab shows the pointer over the picture.
  // (100, 100) shows the picture itself. Both are checked within one level per channel.
  EXPECT_TRUE(near(pixelAt(shown, 328, 188), {255, 0, 0}, 1));
  EXPECT_TRUE(near(pixelAt(shown, 100, 100), {0, 0, 255}, 1));
}

TEST_F(RenderContainerTest, StacksFillsAndLetsMouseEventsThrough) {
  std::vector<std::string> rateLines;
  // Collects only draw-rate log lines during the resizes; three resizes must still produce a
  // single line.
  setLogObserver([&](const std::string& line) {
    if (line.find("preferred display draw rate") != std::string::npos) rateLines.push_back(line);
  });
  QWidget window;
  window.resize(800, 600);
  auto* container = new ReceiverRenderContainerView(frameStore, cursorStore, preferences, mainThread, diagnostics, &window);
  container->setGeometry(0, 0, 800, 600);
  window.show();
  for (int width : {700, 640, 800}) {
    container->resize(width, 500);
    QApplication::processEvents();
  }
  setLogObserver(nullptr);

  // After the resizes, both children fill the container.
  EXPECT_EQ(container->metalView()->geometry(), container->rect());
  EXPECT_EQ(container->cursorOverlayView()->geometry(), container->rect());
  QObjectList children = container->children();
  // The GL view is the earlier child, so the overlay is stacked above it.
  EXPECT_LT(children.indexOf(container->metalView()), children.indexOf(container->cursorOverlayView()));
  // No widget at the centre takes the point, so mouse events pass through both layers.
  EXPECT_EQ(window.childAt(400, 300), nullptr);

  QScreen* screen = QGuiApplication::primaryScreen();
  // The expected rate is preferredFrameRate of the primary screen's refresh rate, or
  // preferredFrameRate of nullopt when there is no screen.
  int expected = preferredFrameRate(screen ? std::optional<double>(screen->refreshRate()) : std::nullopt);
  EXPECT_EQ(container->configuredRefreshRate(), expected);
  EXPECT_EQ(container->metalView()->preferredFramesPerSecond(), expected);
  ASSERT_EQ(rateLines.size(), 1u);
  EXPECT_EQ(rateLines.front(), "[Metal] preferred display draw rate: " + std::to_string(expected) + "Hz");
}

}  // namespace
}  // namespace halvane
