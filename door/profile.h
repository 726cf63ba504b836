// What differs between the deliverables, gathered in one record that each
// program's profile fills (profiles/). The logic reads it; it never tests
// the platform. Each program's channel kinds and its way with the machine
// come with its profile, so a program links only what it names.
#pragma once

#include <vector>

#include "comm/channel.h"
#include "platform/cell_screen.h"
#include "platform/shell.h"

namespace slangor {

enum class DropFileKind { Door32Sys, DoorSys, ChainTxt, Dorinfo };

// A drop-file reader, chosen when the upper-cased argument contains Marker.
struct DropFileRule {
  const char* Marker;
  DropFileKind Kind;
};

// How the idle step of the key wait gives the processor away under an
// operating system: a 1 ms sleep, or (Linux) a wait for the next event: a
// byte or a hang-up from the caller, a local key, a request to end, or the
// next moment a check of the call falls due. The 1 ms sleep becomes that
// wait too where the platform's wait sees requests to end (door/waits.h).
// The DOS program gives its time slice away instead (DosBackend).
enum class IdleRelease { SleepOneMs, WaitForEvent };

// Makes a new channel of one kind, not yet open, with its workers set
// (comm/channel_makers.h).
using ChannelMaker = CommChannel* (*)();

// The channel kinds of a program, by the comm type of the drop file; a
// kind the program lacks is null, and its comm type finds no channel.
struct ChannelKinds {
  ChannelMaker Telnet = nullptr;  // comm type 2
  // Comm type 2 with SLANGOR_CONNECTION=websocket: a browser's socket the
  // BBS has upgraded, on which the door speaks the WebSocket framing.
  ChannelMaker WebSocket = nullptr;
  ChannelMaker Serial = nullptr;  // comm type 1
};

// The DOS program drives its machine itself, and that way comes whole or
// not at all. With it the caller's line is the FOSSIL driver's port,
// whatever the comm type (the DOS drop files set none), opened by the
// number the drop file gives and closed before the channel is destroyed;
// the key wait gives the time slice away and the door's delay is the loop
// calibrated on the timer ticks; the status line and the screen save are
// cells of the colour text screen; the sysop shell is DOS's load and
// execute of COMSPEC; and a screen file that cannot be read ends the
// program. Made by DosProfile alone, with every part set.
struct DosBackend {
  ChannelMaker Fossil = nullptr;
  platform::CellScreen* Screen = nullptr;
  platform::ShellRunner Shell = nullptr;
};

// Every field has its value by default; a profile names those it sets, so
// a new field never shifts another.
struct Profile {
  const char* Name = "";
  // Menu line 3: 30 blanks, the platform word in colour 15, "version" in 7.
  const char* PlatformLine = "";
  std::vector<const char*> UsageLines;
  // Readers tried in this order; the first whose marker occurs wins.
  std::vector<DropFileRule> DropFiles;
  // Linux file names are case-sensitive: the path is opened as typed and the
  // upper-cased text only chooses the reader.
  bool OpenDropFileAsGiven = false;
  bool ChangeToProgramDir = false;
  // The characters after which the program's directory ends.
  const char* ProgramDirSeparators = "";
  ChannelKinds Channels;
  // Linux: a DOOR32.SYS handle of -1 means the caller is on standard input
  // and output.
  bool StandardStreamsForHandleMinusOne = false;
  // A drop file that says local while it names a connected socket describes
  // a caller on the line (BBS packages that relay the caller through the
  // door's terminal write it so): the call is played on standard input and
  // output, and the terminal, which may be the caller's, gives no sysop keys.
  // The Windows program keeps its console.
  bool RemoteWhenLocalNamesSocket = false;
  IdleRelease Idle = IdleRelease::SleepOneMs;
  // The DOS program's; none for a program an operating system hosts.
  const DosBackend* Dos = nullptr;
};

const Profile& ActiveProfile();
void SetActiveProfile(const Profile& profile);

// The cells the status line and the screen save go to: the DOS machine's
// colour text screen, or the console's model.
platform::CellScreen& ProfileScreen();
// How the sysop shell runs the command interpreter.
platform::ShellRunner ProfileShell();

}  // namespace slangor
