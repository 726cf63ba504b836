// What differs between the deliverables, gathered in one record that each
// program's main fills. The logic reads it; it never tests the platform.
#pragma once

#include <vector>

namespace slangor {

enum class DropFileKind { Door32Sys, DoorSys, ChainTxt, Dorinfo };

// A drop-file reader, chosen when the upper-cased argument contains Marker.
struct DropFileRule {
  const char* Marker;
  DropFileKind Kind;
};

// How the idle step of the key wait gives the processor away: a 1 ms sleep,
// the DOS release of the time slice, or (Linux) a wait for the next event:
// a byte or a hang-up from the caller, a local key, or the next whole second.
enum class IdleRelease { SleepOneMs, GiveUpTimeSlice, WaitForEvent };

// How the door kit's plain delay waits: the platform's sleep, or the DOS
// loop calibrated on the timer ticks.
enum class PlainDelay { PlatformSleep, CalibratedLoop };

// How the sysop shell starts the command interpreter: through the platform's
// process layer (the interpreter named as the platform names it), or through
// the DOS program-execution service with COMSPEC as the only source.
enum class ShellStart { PlatformProcess, DosExecute };

struct Profile {
  const char* Name;
  // Menu line 3: 30 blanks, the platform word in colour 15, "version" in 7.
  const char* PlatformLine;
  std::vector<const char*> UsageLines;
  // Readers tried in this order; the first whose marker occurs wins.
  std::vector<DropFileRule> DropFiles;
  // Linux file names are case-sensitive: the path is opened as typed and the
  // upper-cased text only chooses the reader.
  bool OpenDropFileAsGiven;
  bool ChangeToProgramDir;
  // The characters after which the program's directory ends.
  const char* ProgramDirSeparators;
  // DOS: a screen file that cannot be read ends the program.
  bool MissingScreenFileEndsProgram;
  bool HasTelnetChannel;
  bool HasSerialChannel;
  bool HasFossilChannel;
  // Linux: a DOOR32.SYS handle of -1 means the caller is on standard input
  // and output.
  bool StandardStreamsForHandleMinusOne;
  // DOS: the channel is closed before it is destroyed at the end of the call.
  bool CloseChannelBeforeDestroy;
  IdleRelease Idle;
  PlainDelay Delay;
  // DOS: the status line and the screen save go straight to the colour text
  // screen memory.
  bool TextScreenMemory;
  // Win32: the serial channel runs one worker for both directions.
  bool SerialOneWorker = false;
  ShellStart Shell = ShellStart::PlatformProcess;
};

const Profile& ActiveProfile();
void SetActiveProfile(const Profile& profile);

}  // namespace slangor
