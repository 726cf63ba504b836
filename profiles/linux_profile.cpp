#include "comm/channel_makers.h"
#include "profiles/profiles.h"

namespace slangor {

const Profile& LinuxProfile() {
  static const Profile profile = [] {
    Profile p;
    p.Name = "Linux";
    p.PlatformLine = "                              |15 Linux|07 version";
    p.UsageLines = {"Example : slangor /bbs/node1/door32.sys", "Local mode: slangor -L"};
    p.DropFiles = {{"DOOR32.SYS", DropFileKind::Door32Sys}};
    p.OpenDropFileAsGiven = true;
    p.ChangeToProgramDir = true;
    p.ProgramDirSeparators = "/";
    // A key's echo goes out from the door's own thread, without waking the
    // sending worker, whenever the worker has nothing in flight.
    p.Channels.Telnet = &NewDirectTelnetChannel;
    p.Channels.WebSocket = &NewDirectWebSocketChannel;
    p.Channels.Serial = &NewSerialChannel;
    p.RemoteWhenLocalNamesSocket = true;
    p.StandardStreamsForHandleMinusOne = true;
    p.Idle = IdleRelease::WaitForEvent;
    return p;
  }();
  return profile;
}

}  // namespace slangor
