/*
 * Keeps only the address of the profile given to SetActiveProfile, so that call must come before
 * the others here and the profile must outlive them.
 */
#include "door/profile.h"

namespace slangor {

namespace {
const Profile* active = nullptr;
}

const Profile& ActiveProfile() { return *active; }
void SetActiveProfile(const Profile& profile) { active = &profile; }

platform::CellScreen& ProfileScreen() {
  const DosBackend* dos = active->Dos;
  return dos ? *dos->Screen : platform::ConsoleCells();
}

platform::ShellRunner ProfileShell() {
  const DosBackend* dos = active->Dos;
  return dos ? dos->Shell : &platform::RunShellOnTerminal;
}

}  // namespace slangor
