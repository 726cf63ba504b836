// slangor for Linux: the door with the Linux profile.
#include "game/game.h"
#include "platform/console.h"
#include "profiles/profiles.h"

int main(int argc, char** argv) {
  slangor::SetActiveProfile(slangor::LinuxProfile());
  slangor::platform::InstallConsole(slangor::platform::CreateTerminalConsole());
  slangor::RunDoor(argc, argv);
}
