// slangor for OS/2: the door with the OS/2 profile.
#include "game/game.h"
#include "platform/console.h"
#include "platform/emulated/os2_device_control.h"
#include "platform/serial_device.h"
#include "profiles/profiles.h"

int main(int argc, char** argv) {
  slangor::SetActiveProfile(slangor::Os2Profile());
  slangor::platform::InstallConsole(slangor::platform::CreateTerminalConsole());
  // The OS/2 program drives its serial line with device-control packets,
  // carried out here by the emulated device driver on termios.
  slangor::platform::InstallSerialPorts(&slangor::platform::Os2SystemSerialPorts());
  slangor::RunDoor(argc, argv);
}
