/*
 * Finds the computer's user-facing name. It first asks systemd-hostnamed over D-Bus for its
 * PrettyHostname property, then falls back to gethostname. The bus opener can be injected, and a
 * null opener means the default system bus connection.
 */
#include "host/computer_name.h"

#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include <array>
#include <chrono>

namespace halvane {
namespace {

// Any sdbus::Error, including the two-second call timeout, yields nullopt, as do a non-string or
// empty property value, so the caller falls back.
std::optional<std::string> prettyHostName(const std::function<std::unique_ptr<sdbus::IConnection>()>& openSystemBus) {
  try {
    auto connection = openSystemBus ? openSystemBus() : sdbus::createSystemBusConnection();
    auto proxy = sdbus::createProxy(*connection, "org.freedesktop.hostname1", "/org/freedesktop/hostname1");
    sdbus::Variant value;
    proxy->callMethod("Get")
        .onInterface("org.freedesktop.DBus.Properties")
        .withTimeout(std::chrono::seconds(2))
        .withArguments("org.freedesktop.hostname1", "PrettyHostname")
        .storeResultsTo(value);
    if (!value.containsValueOfType<std::string>()) return std::nullopt;
    auto name = value.get<std::string>();
    if (name.empty()) return std::nullopt;
    return name;
  } catch (const sdbus::Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> localizedComputerName(
    const std::function<std::unique_ptr<sdbus::IConnection>()>& openSystemBus) {
  if (auto pretty = prettyHostName(openSystemBus)) return pretty;
  std::array<char, 256> buffer{};
  // Reading one byte less than the zeroed buffer keeps a terminating NUL even if the name is
  // truncated; an empty kernel name counts as unknown.
  if (gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') return std::nullopt;
  return std::string(buffer.data());
}

}  // namespace halvane
