/*
 * Declares a key-value settings interface and an in-memory implementation of it. Each typed reader
 * fetches the stored variant through value() and returns it only when it holds exactly the
 * requested alternative.
 */
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace halvane {

using PreferenceValue = std::variant<bool, std::int64_t, double, std::string>;

// The user's per-user settings, by key. A typed read of a key that holds another type reads as
// absent.
class Preferences {
 public:
  virtual ~Preferences() = default;
  virtual std::optional<PreferenceValue> value(const std::string& key) const = 0;
  virtual void setValue(const std::string& key, PreferenceValue value) = 0;
  virtual void removeValue(const std::string& key) = 0;

  std::optional<bool> boolValue(const std::string& key) const { return typed<bool>(key); }
  std::optional<std::int64_t> integerValue(const std::string& key) const { return typed<std::int64_t>(key); }
  std::optional<double> doubleValue(const std::string& key) const { return typed<double>(key); }
  std::optional<std::string> stringValue(const std::string& key) const { return typed<std::string>(key); }

 private:
  template <typename T>
  std::optional<T> typed(const std::string& key) const {
    // Only one call to value() is made per read, so an implementation's lock is taken once.
    auto stored = value(key);
    if (!stored) return std::nullopt;
    // No conversion is attempted: a key holding the integer 5 reads as absent through doubleValue
    // and as 5 through integerValue.
    if (const T* found = std::get_if<T>(&*stored)) return *found;
    return std::nullopt;
  }
};

class InMemoryPreferences final : public Preferences {
 public:
  std::optional<PreferenceValue> value(const std::string& key) const override;
  void setValue(const std::string& key, PreferenceValue value) override;
  void removeValue(const std::string& key) override;

 private:
  // Mutable so that the const value() can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, PreferenceValue> values_;
};

}  // namespace halvane
