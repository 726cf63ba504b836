#include "comm/channel_makers.h"
#include "platform/emulated/colour_text_screen.h"
#include "platform/emulated/dos_shell.h"
#include "profiles/profiles.h"

namespace slangor {

namespace {

// The DOS backend in one piece: no other profile can name a part of it.
const DosBackend& DosMachineBackend() {
  static const DosBackend backend = [] {
    DosBackend b;
    b.Fossil = &NewFossilChannel;
    b.Screen = &platform::ColourTextScreen();
    b.Shell = &platform::RunShellThroughDos;
    return b;
  }();
  return backend;
}

}  // namespace

const Profile& DosProfile() {
  static const Profile profile = [] {
    Profile p;
    p.Name = "DOS";
    p.PlatformLine = "                              |15 dos|07 version";
    p.UsageLines = {"Example : slangor C:\\BBS\\DORINFO1.DEF",
                    "          slangor C:\\BBS\\DOOR.SYS", "          slangor C:\\BBS\\CHAIN.TXT",
                    "Local mode: slangor -L"};
    p.DropFiles = {{"DOOR.SYS", DropFileKind::DoorSys},
                   {"CHAIN.TXT", DropFileKind::ChainTxt},
                   {"DORINFO", DropFileKind::Dorinfo}};
    p.ProgramDirSeparators = ":\\";
    // The FOSSIL driver is the only channel, in DosBackend.
    p.Dos = &DosMachineBackend();
    return p;
  }();
  return profile;
}

}  // namespace slangor
