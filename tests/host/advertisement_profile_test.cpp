/*
 * Checks how a receiver advertisement profile is built: the device family chosen from the model
 * identifier, the receiver name and the screen; the display name, trimmed; the preferred host and
 * path options taken from local addresses set up in a fake sysfs tree; the model identifier read
 * from a product-name file; and the TXT record entries, which must each fit in 255 bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/receiver_advertisement_profile.h"
#include "sysfs_tree.h"

namespace halvane {
namespace {

using Kind = LocalInterfaceKind;

// A 16:9 screen at scale 2: a width of 2560 gives 1440 pixels high and 1280x720 logical.
ScreenInfo screenNamed(const std::string& name, double pixelWidth = 2560) {
  ScreenInfo screen;
  screen.name = name;
  screen.pixelWidth = pixelWidth;
  screen.pixelHeight = pixelWidth * 9 / 16;
  screen.logicalWidth = pixelWidth / 2;
  screen.logicalHeight = screen.pixelHeight / 2;
  screen.scale = 2;
  return screen;
}

ReceiverAdvertisementProfile::Inputs inputs(std::string model, std::string receiverName,
                                            std::optional<ScreenInfo> screen = std::nullopt) {
  ReceiverAdvertisementProfile::Inputs result;
  result.modelIdentifier = std::move(model);
  result.receiverName = std::move(receiverName);
  result.screen = std::move(screen);
  return result;
}

// Cases run from more specific to less; the lowercase "macmini9,1" gives display, so model
// matching is case-sensitive, and a built-in display name falls to imac at 4480 pixels wide but to
// display at 4299.
TEST(ReceiverAdvertisementProfile, DeviceFamilyTakesTheFirstMatchingRule) {
  struct Case {
    const char* model;
    const char* receiverName;
    std::optional<ScreenInfo> screen;
    DeviceFamily expected;
  };
  const Case cases[] = {
      {"MacBookAir10,1", "Office", std::nullopt, DeviceFamily::macbookAir},
      {"Mac14,2", "Office MacBook Air", screenNamed("Built-in Retina Display"), DeviceFamily::macbookPro},
      {"Mac14,13", "Studio", screenNamed("Studio Display"), DeviceFamily::studioDisplay},
      {"Macmini9,1", "Office MacBook Pro", std::nullopt, DeviceFamily::macMini},
      {"macmini9,1", "Desk", std::nullopt, DeviceFamily::display},
      {"Mac13,1", "Dana's Mac Studio", std::nullopt, DeviceFamily::macStudio},
      {"MacBookPro18,3", "Desk", std::nullopt, DeviceFamily::macbookPro},
      {"iMac21,1", "Desk", screenNamed("Studio Display"), DeviceFamily::imac},
      {"Mac15,4", "Kitchen iMac", std::nullopt, DeviceFamily::imac},
      {"ThinkPad", "Desk", screenNamed("  Liquid Retina XDR Display "), DeviceFamily::macbookPro},
      {"ThinkPad", "Desk", screenNamed("Built-in Retina Display", 4480), DeviceFamily::imac},
      {"ThinkPad", "Desk", screenNamed("Built-in Retina Display", 4299), DeviceFamily::display},
      {"", "Desk", std::nullopt, DeviceFamily::display},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toString(ReceiverAdvertisementProfile::make(inputs(c.model, c.receiverName, c.screen)).deviceFamily),
              toString(c.expected))
        << c.model << " / " << c.receiverName;
  }
}

TEST(ReceiverAdvertisementProfile, NoScreenAndNeutralFactsGiveDisplayAndNoDisplayName) {
  auto profile = ReceiverAdvertisementProfile::make(inputs("PowerEdge R640", "Rack"));
  EXPECT_EQ(profile.deviceFamily, DeviceFamily::display);
  // With no screen, no addresses and an unknown model, only the device family is advertised.
  EXPECT_EQ(profile.txtEntries(), std::vector<std::string>{"deviceFamily=display"});
}

TEST(ReceiverAdvertisementProfile, ScreenNameIsTrimmedAndBlankNamesAreLeftOut) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"  DELL U2720Q \n", "DELL U2720Q"},
      {"\t\xC2\xA0LG UltraFine\xE3\x80\x80", "LG UltraFine"},
      {"   ", ""},
      {"\n\r\t", ""},
  };
  for (const auto& c : cases) {
    // Names that are blank after trimming still give a displayName value, empty, but no
    // displayName= TXT entry.
    auto profile = ReceiverAdvertisementProfile::make(inputs("", "Desk", screenNamed(c.name)));
    ASSERT_TRUE(profile.displayName.has_value());
    EXPECT_EQ(*profile.displayName, c.expected);
    bool hasKey = false;
    for (const auto& entry : profile.txtEntries()) hasKey |= entry.starts_with("displayName=");
    EXPECT_EQ(hasKey, std::string(c.expected) != "") << c.name;
  }
}

TEST(ReceiverAdvertisementProfile, PreferredHostAndPathOptionsFromTheRankedAddresses) {
  test::SysfsTree tree;
  tree.wireless("wlp2s0");
  // A single Wi-Fi address becomes the preferred host, not wired, and the only path option.
  auto wifiOnly = test::diagnosticsFor(tree, {test::ipv4Entry("wlp2s0", "192.168.1.21")});
  auto missingModel = std::filesystem::path("/nonexistent/product_name");
  // A null provider means no screen, and the missing product-name file gives an empty model.
  auto profile = ReceiverAdvertisementProfile::current("Desk", nullptr, wifiOnly, missingModel);
  EXPECT_EQ(profile.preferredHost, "192.168.1.21");
  EXPECT_FALSE(profile.preferredHostIsWired);
  EXPECT_EQ(profile.txtEntries(),
            (std::vector<std::string>{"deviceFamily=display", "pathOptions=wifi=192.168.1.21",
                                      "preferredHost=192.168.1.21", "preferredHostIsWired=0"}));

  // Adding a Thunderbolt bridge address moves it ahead of Wi-Fi, both as the preferred host and
  // first in pathOptions.
  tree.ethernet("thunderbolt0", "thunderbolt-net");
  auto cabled = test::diagnosticsFor(
      tree, {test::ipv4Entry("wlp2s0", "192.168.1.21"), test::ipv4Entry("thunderbolt0", "169.254.3.7")});
  profile = ReceiverAdvertisementProfile::current("Desk", nullptr, cabled, missingModel);
  EXPECT_EQ(profile.preferredHost, "169.254.3.7");
  EXPECT_TRUE(profile.preferredHostIsWired);
  EXPECT_EQ(profile.txtEntries()[1], "pathOptions=thunderboltBridge=169.254.3.7,wifi=192.168.1.21");
  EXPECT_EQ(profile.txtEntries()[3], "preferredHostIsWired=1");

  // With no addresses, no host and no path options are advertised.
  auto nothing = test::diagnosticsFor(tree, {});
  profile = ReceiverAdvertisementProfile::current("Desk", nullptr, nothing, missingModel);
  EXPECT_EQ(profile.preferredHost, std::nullopt);
  EXPECT_FALSE(profile.preferredHostIsWired);
  EXPECT_EQ(profile.txtEntries(), std::vector<std::string>{"deviceFamily=display"});
}

TEST(ReceiverAdvertisementProfile, ScreenComesFromTheProvider) {
  struct Provider : ScreenInfoProvider {
    std::optional<ScreenInfo> mainScreen() const override { return screenNamed(" Studio Display "); }
  } provider;
  test::SysfsTree tree;
  auto profile = ReceiverAdvertisementProfile::current("Desk", &provider, test::diagnosticsFor(tree, {}),
                                                       "/nonexistent/product_name");
  EXPECT_EQ(profile.displayName, "Studio Display");
  EXPECT_EQ(profile.deviceFamily, DeviceFamily::studioDisplay);
}

TEST(ReceiverAdvertisementProfile, ModelIdentifierIsTheProductNameUpToZeroOrLineEnd) {
  auto path = std::filesystem::temp_directory_path() / ("halvane-product-" + std::to_string(getpid()));
  struct Case {
    std::string content;
    const char* expected;
  };
  const Case cases[] = {
      {"Macmini9,1\n", "Macmini9,1"},
      {std::string("MacBookAir10,1\0garbage", 22), "MacBookAir10,1"},
      {"", ""},
      {std::string(1000, 'x'), ""},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    // A 1000-byte name is expected to come back cut to its first 255 bytes.
    std::string expected = c.content.size() == 1000 ? std::string(255, 'x') : c.expected;
    EXPECT_EQ(ReceiverAdvertisementProfile::hardwareModelIdentifier(path), expected);
  }
  std::filesystem::remove(path);
  // Once the file has been deleted, the model identifier reads as empty.
  EXPECT_EQ(ReceiverAdvertisementProfile::hardwareModelIdentifier(path), "");
}

TEST(ReceiverAdvertisementProfile, TxtRecordIsLengthPrefixedStringsThatEachFit) {
  ReceiverAdvertisementProfile profile;
  profile.deviceFamily = DeviceFamily::imac;
  // 12 bytes of "displayName=" plus 243 letters fill the 255-byte limit, so the three two-byte
  // characters after the 250 letters are dropped whole.
  profile.displayName = std::string(250, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9";
  for (int i = 0; i < 40; ++i) {
    profile.pathOptions.push_back({"10.0.0." + std::to_string(i), Kind::wiredEthernet});
  }
  auto entries = profile.txtEntries();
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) EXPECT_LE(entry.size(), 255u) << entry;
  // The name is cut before a character, never inside one.
  EXPECT_EQ(entries[1], "displayName=" + std::string(243, 'a'));
  // Whole options only, best first.
  EXPECT_TRUE(entries[2].starts_with("pathOptions=wiredEthernet=10.0.0.0,wiredEthernet=10.0.0.1,"));
  // The path options fill the entry to within 25 bytes of the limit and end on a complete option,
  // never a comma.
  EXPECT_GT(entries[2].size(), 255u - 25u);
  EXPECT_EQ(entries[2].back() != ',', true);
  std::string last = entries[2].substr(entries[2].rfind(',') + 1);
  EXPECT_TRUE(last.starts_with("wiredEthernet=10.0.0.")) << last;

  // The record data is each entry preceded by one length byte, back to back; the walk must land
  // exactly on the end of the data.
  auto data = profile.txtRecordData();
  std::size_t offset = 0;
  for (const auto& entry : entries) {
    ASSERT_LT(offset, data.size());
    ASSERT_EQ(data[offset], entry.size());
    EXPECT_EQ(std::string(data.begin() + static_cast<long>(offset) + 1,
                          data.begin() + static_cast<long>(offset + 1 + entry.size())),
              entry);
    offset += 1 + entry.size();
  }
  EXPECT_EQ(offset, data.size());
}

}  // namespace
}  // namespace halvane
