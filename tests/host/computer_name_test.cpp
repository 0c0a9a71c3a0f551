/*
 * Checks that localizedComputerName returns the pretty host name served by a fake hostnamed, and
 * falls back to the kernel host name when that name is empty or when no fake is running.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

#include "fake_desktop_services.h"
#include "host/computer_name.h"
#include "private_network.h"

namespace halvane {
namespace {

std::string kernelHostName() {
  std::array<char, 256> buffer{};
  // The buffer is zero-filled and only size - 1 bytes are offered, so a terminator is always left
  // even if the name is truncated.
  gethostname(buffer.data(), buffer.size() - 1);
  return buffer.data();
}

TEST(ComputerName, PrettyHostNameWhenSetElseTheHostName) {
  HALVANE_REQUIRE_PRIVATE_NETWORK();
  {
    test::FakeDesktopServices hostnamed({.withLogind = false, .withScreenSaver = false,
                                         .withPowerManagement = false, .prettyHostName = "Dana's Receiver"});
    EXPECT_EQ(localizedComputerName(), "Dana's Receiver");
  }
  {
    test::FakeDesktopServices hostnamed({.withLogind = false, .withScreenSaver = false,
                                         .withPowerManagement = false, .prettyHostName = ""});
    EXPECT_EQ(localizedComputerName(), kernelHostName());
  }
  // Both fakes have gone out of scope here, so the kernel name must come back.
  EXPECT_EQ(localizedComputerName(), kernelHostName());
}

}  // namespace
}  // namespace halvane
