// slangor for DOS: the door with the DOS profile.
#include "game/game.h"
#include "platform/console.h"
#include "profiles/profiles.h"

int main(int argc, char** argv) {
  slangor::SetActiveProfile(slangor::DosProfile());
  slangor::platform::InstallConsole(slangor::platform::CreateTerminalConsole());
  slangor::RunDoor(argc, argv);
}
