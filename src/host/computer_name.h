#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sdbus {
class IConnection;
}

namespace halvane {

// The name the user gave this computer: systemd-hostnamed's pretty host name when one is set,
// else the kernel's host name; absent when neither is known. The default opener connects to the
// system bus named by the environment. Blocks for at most a couple of seconds.
std::optional<std::string> localizedComputerName(
    const std::function<std::unique_ptr<sdbus::IConnection>()>& openSystemBus = {});

}  // namespace halvane
