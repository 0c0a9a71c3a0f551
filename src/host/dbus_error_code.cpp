/*
 * Converts an sdbus-c++ error into an errno through sd-bus's own name-to-errno table.
 */
#include "host/dbus_error_code.h"

#include <systemd/sd-bus.h>

#include <cerrno>

namespace halvane {

int errnoForDBusError(const sdbus::Error& error) {
  // A constant sd_bus_error only points at the name and message strings; it owns nothing and needs
  // no freeing.
  const sd_bus_error mapped = SD_BUS_ERROR_MAKE_CONST(error.getName().c_str(), error.getMessage().c_str());
  int code = sd_bus_error_get_errno(&mapped);
  // A zero from the mapping becomes EIO, so the result is never zero.
  return code != 0 ? code : EIO;
}

}  // namespace halvane
