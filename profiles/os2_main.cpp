// slangor for OS/2: the door with the OS/2 profile.
#include "game/game.h"
#include "platform/console.h"
#include "profiles/profiles.h"

int main(int argc, char** argv) {
  slangor::SetActiveProfile(slangor::Os2Profile());
  slangor::platform::InstallConsole(slangor::platform::CreateTerminalConsole());
  slangor::RunDoor(argc, argv);
}
