/*
 * Turns a session state into its display text, and only failed states carry their message.
 */
#include "session/session_state.h"

namespace halvane {

std::string describe(const SessionState& state) {
  switch (state.kind) {
    case SessionState::Kind::idle: return "idle";
    case SessionState::Kind::listening: return "listening";
    case SessionState::Kind::running: return "running";
    case SessionState::Kind::failed: return "failed: " + state.message;
  }
  // Reached only for a kind value outside the four enumerators.
  return "unknown";
}

}  // namespace halvane
