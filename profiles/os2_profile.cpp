/*
 * Fills in the OS/2 door's settings on the first call and returns the same const object from then
 * on, for os2_main.cpp to make active before it starts the door.
 */
#include "comm/channel_makers.h"
#include "profiles/profiles.h"

namespace slangor {

const Profile& Os2Profile() {
  // The lambda runs once, under the language's guarantee for static locals.
  static const Profile profile = [] {
    Profile p;
    p.Name = "OS/2";
    p.PlatformLine = "                              |15 os/2|07 version";
    p.UsageLines = {"Example : slangor C:\\BBS\\DOOR32.SYS", "Local mode: slangor -L"};
    p.DropFiles = {{"DOOR32.SYS", DropFileKind::Door32Sys}};
    p.ChangeToProgramDir = true;
    // Built here, the OS/2 program gets its path from a POSIX runtime.
    p.ProgramDirSeparators = ":\\/";
    p.Channels.Telnet = &NewTelnetChannel;
    p.Channels.WebSocket = &NewWebSocketChannel;
    p.Channels.Serial = &NewSerialChannel;
    p.RemoteWhenLocalNamesSocket = true;
    p.Idle = IdleRelease::SleepOneMs;
    return p;
  }();
  return profile;
}

}  // namespace slangor
