#pragma once

#include <sdbus-c++/Error.h>

namespace halvane {

// The errno that sd-bus maps a D-Bus error to (EIO for names it does not know).
int errnoForDBusError(const sdbus::Error& error);

}  // namespace halvane
