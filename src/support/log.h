#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace halvane {

// Writes "<tag> <message>\n" to standard output with a single write, so lines from different
// threads never interleave. The tag carries its brackets: "[Receiver]", "[Metal][Pacing]".
void logLine(std::string_view tag, std::string_view message);

// Every line written through logLine is also handed to the observer (for the stats window's
// recent-lines list). The observer runs on the logging thread and must not call logLine.
using LogObserver = std::function<void(const std::string& line)>;
void setLogObserver(LogObserver observer);

}  // namespace halvane
