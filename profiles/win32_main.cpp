// slangor for Win32: the door with the Win32 profile.
#include "game/game.h"
#include "platform/console.h"
#include "profiles/profiles.h"

int main(int argc, char** argv) {
  slangor::SetActiveProfile(slangor::Win32Profile());
  slangor::platform::InstallConsole(slangor::platform::CreateTerminalConsole());
  slangor::RunDoor(argc, argv);
}
