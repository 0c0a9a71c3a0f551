/*
 * Keeps preference values in a map guarded by one mutex, so reads, writes and removals from
 * different threads each see a whole value; reading an absent key yields nullopt.
 */
#include "support/preferences.h"

namespace halvane {

std::optional<PreferenceValue> InMemoryPreferences::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void InMemoryPreferences::setValue(const std::string& key, PreferenceValue value) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(value);
}

void InMemoryPreferences::removeValue(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
}

}  // namespace halvane
