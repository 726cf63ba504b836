// slangor for DOS: the door with the DOS profile.
#include "game/game.h"
#include "platform/console.h"
#include "platform/emulated/dos_machine.h"
#include "platform/interrupts.h"
#include "profiles/profiles.h"

int main(int argc, char** argv) {
  slangor::SetActiveProfile(slangor::DosProfile());
  slangor::platform::InstallConsole(slangor::platform::CreateTerminalConsole());
  // No 16-bit machine here: the DOS services and the FOSSIL driver are emulated.
  static slangor::platform::EmulatedDosMachine machine;
  slangor::platform::InstallMachine(&machine);
  slangor::RunDoor(argc, argv);
}
