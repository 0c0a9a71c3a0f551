#pragma once

#include <optional>

#include "host/screen_info.h"

namespace halvane {

// The screens as Qt sees them: the primary screen, else the first one. Needs a QGuiApplication.
class QtScreenInfoProvider final : public ScreenInfoProvider {
 public:
  std::optional<ScreenInfo> mainScreen() const override;
};

}  // namespace halvane
