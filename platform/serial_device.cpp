/*
 * Selects the ports through one borrowed pointer, so an installed object must outlive every use of
 * it.
 */
#include "platform/serial_device.h"

namespace slangor::platform {

namespace {
SerialPorts* installed = nullptr;
}  // namespace

void InstallSerialPorts(SerialPorts* ports) { installed = ports; }
SerialPorts& InstalledSerialPorts() { return installed ? *installed : SystemSerialPorts(); }

}  // namespace slangor::platform
