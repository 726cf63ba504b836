/*
 * Builds the Win32 door's settings once and returns one shared const object, which win32_main.cpp
 * makes active before it runs the door.
 */
#include "comm/channel_makers.h"
#include "profiles/profiles.h"

namespace slangor {

const Profile& Win32Profile() {
  // Fields not set below, such as OpenDropFileAsGiven, keep whatever Profile's own initialisers
  // give them.
  static const Profile profile = [] {
    Profile p;
    p.Name = "Win32";
    p.PlatformLine = "                              |15 Win32|07 version";
    p.UsageLines = {"Example : slangor C:\\BBS\\DOOR32.SYS", "Local mode: slangor -L"};
    p.DropFiles = {{"DOOR32.SYS", DropFileKind::Door32Sys}};
    p.ChangeToProgramDir = true;
    p.ProgramDirSeparators = ":\\";
    p.Channels.Telnet = &NewTelnetChannel;
    p.Channels.WebSocket = &NewWebSocketChannel;
    // The serial line on the communications API: one worker for both directions.
    p.Channels.Serial = &NewWin32SerialChannel;
    p.Idle = IdleRelease::SleepOneMs;
    return p;
  }();
  return profile;
}

}  // namespace slangor
