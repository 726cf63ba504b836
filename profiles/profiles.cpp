/*
 * Builds one constant record of settings per platform and hands it out by const reference. Each
 * record is a function-local static, built on the first call; later calls return the same object,
 * so a caller may hold on to the reference instead of copying. The platforms differ in the drop
 * files they accept, the channels they have and the way they idle and delay.
 */
#include "profiles/profiles.h"

namespace slangor {

const Profile& LinuxProfile() {
  // Values go to Profile's members by position alone. The names in the comments are not checked,
  // so two swapped bools still compile, and a member added in the middle of Profile shifts what
  // follows it in all four lists.
  static const Profile profile{
      "Linux",
      "                              |15 Linux|07 version",
      {"Example : slangor /bbs/node1/door32.sys", "Local mode: slangor -L"},
      {{"DOOR32.SYS", DropFileKind::Door32Sys}},
      /*OpenDropFileAsGiven=*/true,
      /*ChangeToProgramDir=*/true,
      /*ProgramDirSeparators=*/"/",
      /*MissingScreenFileEndsProgram=*/false,
      /*HasTelnetChannel=*/true,
      /*HasSerialChannel=*/true,
      /*HasFossilChannel=*/false,
      /*StandardStreamsForHandleMinusOne=*/true,
      /*CloseChannelBeforeDestroy=*/false,
      IdleRelease::WaitForEvent,
      PlainDelay::PlatformSleep,
      /*TextScreenMemory=*/false,
  };
  return profile;
}

const Profile& Win32Profile() {
  // This list runs one value past the Linux one, to SerialOneWorker. Linux and OS/2 stop at
  // TextScreenMemory and leave the members behind it to their defaults.
  static const Profile profile{
      "Win32",
      "                              |15 Win32|07 version",
      {"Example : slangor C:\\BBS\\DOOR32.SYS", "Local mode: slangor -L"},
      {{"DOOR32.SYS", DropFileKind::Door32Sys}},
      /*OpenDropFileAsGiven=*/false,
      /*ChangeToProgramDir=*/true,
      /*ProgramDirSeparators=*/":\\",
      /*MissingScreenFileEndsProgram=*/false,
      /*HasTelnetChannel=*/true,
      /*HasSerialChannel=*/true,
      /*HasFossilChannel=*/false,
      /*StandardStreamsForHandleMinusOne=*/false,
      /*CloseChannelBeforeDestroy=*/false,
      IdleRelease::SleepOneMs,
      PlainDelay::PlatformSleep,
      /*TextScreenMemory=*/false,
      /*SerialOneWorker=*/true,
  };
  return profile;
}

const Profile& Os2Profile() {
  static const Profile profile{
      "OS/2",
      "                              |15 os/2|07 version",
      {"Example : slangor C:\\BBS\\DOOR32.SYS", "Local mode: slangor -L"},
      {{"DOOR32.SYS", DropFileKind::Door32Sys}},
      /*OpenDropFileAsGiven=*/false,
      /*ChangeToProgramDir=*/true,
      // Built here, the OS/2 program gets its path from a POSIX runtime.
      /*ProgramDirSeparators=*/":\\/",
      /*MissingScreenFileEndsProgram=*/false,
      /*HasTelnetChannel=*/true,
      /*HasSerialChannel=*/true,
      /*HasFossilChannel=*/false,
      /*StandardStreamsForHandleMinusOne=*/false,
      /*CloseChannelBeforeDestroy=*/false,
      IdleRelease::SleepOneMs,
      PlainDelay::PlatformSleep,
      /*TextScreenMemory=*/false,
  };
  return profile;
}

const Profile& DosProfile() {
  // SerialOneWorker has to be written out here, though false, because a positional list cannot
  // skip a member on its way to the ShellStart value.
  static const Profile profile{
      "DOS",
      "                              |15 dos|07 version",
      {"Example : slangor C:\\BBS\\DORINFO1.DEF", "          slangor C:\\BBS\\DOOR.SYS",
       "          slangor C:\\BBS\\CHAIN.TXT", "Local mode: slangor -L"},
      {{"DOOR.SYS", DropFileKind::DoorSys},
       {"CHAIN.TXT", DropFileKind::ChainTxt},
       {"DORINFO", DropFileKind::Dorinfo}},
      /*OpenDropFileAsGiven=*/false,
      /*ChangeToProgramDir=*/false,
      /*ProgramDirSeparators=*/":\\",
      /*MissingScreenFileEndsProgram=*/true,
      /*HasTelnetChannel=*/false,
      /*HasSerialChannel=*/false,
      /*HasFossilChannel=*/true,
      /*StandardStreamsForHandleMinusOne=*/false,
      /*CloseChannelBeforeDestroy=*/true,
      IdleRelease::GiveUpTimeSlice,
      PlainDelay::CalibratedLoop,
      /*TextScreenMemory=*/true,
      /*SerialOneWorker=*/false,
      ShellStart::DosExecute,
  };
  return profile;
}

}  // namespace slangor
