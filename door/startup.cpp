#include "door/startup.h"

#include "base/text.h"
#include "comm/channel.h"
#include "door/call_checks.h"
#include "door/call_clock.h"
#include "door/call_log.h"
#include "door/charset_probe.h"
#include "door/door_state.h"
#include "door/dropfiles.h"
#include "door/input.h"
#include "door/multitasker.h"
#include "door/output.h"
#include "door/profile.h"
#include "door/status_line.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/sockets.h"

namespace slangor {

using namespace platform;

namespace {

// A drop file that says local while its handle is a connected socket: the
// BBS relays a caller through the door's terminal (or hands the socket on),
// and that terminal is the caller's, not the sysop's.
void TakeLocalCallWithSocketAsRemote() {
  if (!ActiveProfile().RemoteWhenLocalNamesSocket) return;
  if (!Door.Caller.IsLocal || Door.Caller.CommType != CommLocal) return;
  if (!IsConnectedSocket(Door.Caller.CommHandle)) return;
  Door.Caller.IsLocal = false;
  Door.Startup.CallerOnStandardStreams = true;
}

// A start-up failure, with what lies behind it for the call log.
int Fails(int result, const std::string& cause) {
  Door.Startup.FailureCause = cause;
  return result;
}

int ReadCaller(const Text& argument) {
  const Profile& profile = ActiveProfile();
  // The reader is chosen by the argument as typed, never by the directory
  // the door happens to run in.
  Text upper = UpperString(argument);
  for (const DropFileRule& rule : profile.DropFiles)
    if (upper.Contains(rule.Marker)) {
      const Text& path = profile.OpenDropFileAsGiven ? argument : upper;
      const DropFileReading read =
          ReadDropFile(rule.Kind, Text(PathFrom(Door.Startup.DropFileDirectory, path.str())));
      if (read.Result != StartupOk) return Fails(read.Result, read.Cause);
      Door.Caller = read.Caller;
      TakeLocalCallWithSocketAsRemote();
      if (Door.Caller.IsLocal && !ActiveConsole().HasKeyboard())
        return Fails(StartupNoLocalTerminal,
                     "a local call, and standard input and output are no terminal");
      return StartupOk;
    }
  if (upper == Text("LOCAL")) {
    // The name prompt, and the whole call, are the sysop's terminal's: a
    // door started without one would wait for keys nobody can type.
    if (!ActiveConsole().HasKeyboard())
      return Fails(StartupNoLocalTerminal, "standard input and output are no terminal");
    LocalLogin();
    return StartupOk;
  }
  return Fails(StartupUnknownType,
               "\"" + argument.str() + "\" names no drop file this program reads");
}

// DOS: the FOSSIL driver's port, by the number the drop file gives (1 for
// COM1), at the caller's speed and 8N1. The door owns the port: KeepOpen
// stays false, so the end of the call deinitialises it.
int OpenDriverPort(const DosBackend& dos) {
  Door.Startup.Connection = Text("FOSSIL port ") + IntToStr(Door.Caller.CommHandle);
  Channel = dos.Fossil();
  if (!Channel) return Fails(StartupNoChannel, "this program has no FOSSIL channel");
  if (!Channel->OpenPort(uint8_t(Door.Caller.CommHandle), Door.Caller.BaudRate, 8, 'N', 1)) {
    // No Close: a port the driver never initialised is not deinitialised.
    delete Channel;
    Channel = nullptr;
    return Fails(StartupNoChannel, "the FOSSIL driver did not open the port");
  }
  return StartupOk;
}

// What SLANGOR_CONNECTION says a comm type 2 socket carries.
enum class SocketProtocol { Telnet, WebSocket, Unknown };

SocketProtocol SocketProtocolFrom(const std::string& value) {
  const std::string lower = LowerAscii(value);
  if (lower.empty() || lower == "telnet") return SocketProtocol::Telnet;
  if (lower == "websocket") return SocketProtocol::WebSocket;
  return SocketProtocol::Unknown;
}

// A new channel of the kind the comm type names, when the program has it.
CommChannel* ChannelFor(uint8_t commType, SocketProtocol protocol, const ChannelKinds& kinds) {
  if (commType == CommTelnet && protocol == SocketProtocol::WebSocket)
    return kinds.WebSocket ? kinds.WebSocket() : nullptr;
  if (commType == CommTelnet && kinds.Telnet) return kinds.Telnet();
  if (commType == CommSerial && kinds.Serial) return kinds.Serial();
  return nullptr;
}

// A caller on the standard streams: a socket there is a telnet connection,
// a terminal (a pty the BBS made) or a pipe pair is a plain byte stream for
// the serial channel, which speaks no telnet (the BBS does). False when
// there is no connection to open. The standard streams are judged as the
// BBS left them.
bool StandardStreamsConnection(SocketProtocol protocol, uint8_t& commType, int32_t& handle) {
  handle = -1;
  const char* why = Door.Startup.CallerOnStandardStreams
                        ? " (the drop file said local, with a connected socket on line 2)"
                        : " (handle -1)";
  switch (StandardInputKind()) {
    case StreamKind::Socket:
      // The socket carries both ways: standard output is not used.
      commType = CommTelnet;
      handle = 0;
      Door.Startup.Connection = Text("telnet on standard input, a socket") + why;
      if (protocol == SocketProtocol::WebSocket)
        Door.Startup.Connection += Text(", speaking WebSocket");
      return true;
    case StreamKind::Terminal:
    case StreamKind::Stream:
      // The caller's output goes to standard output; without it the
      // call would be one the caller never sees.
      commType = CommSerial;
      Door.Startup.Connection = Text(StandardInputKind() == StreamKind::Terminal
                                         ? "a line on standard input and output, a terminal"
                                         : "a line on standard input and output, a pipe") +
                                why;
      if (StandardOutputOpen()) return true;
      Door.Startup.FailureCause = "standard output is closed";
      return false;
    case StreamKind::Closed: break;
  }
  Door.Startup.FailureCause = "standard input is closed";
  return false;
}

// The channel's comm type and handle. Linux BBS packages write the handle -1
// for a door that talks to its caller on its standard input and output.
bool ConnectionOf(SocketProtocol protocol, uint8_t& commType, int32_t& handle) {
  if (Door.Startup.CallerOnStandardStreams ||
      (Door.Caller.CommHandle == -1 && ActiveProfile().StandardStreamsForHandleMinusOne))
    return StandardStreamsConnection(protocol, commType, handle);
  commType = Door.Caller.CommType;
  handle = Door.Caller.CommHandle;
  const char* kind = commType != CommTelnet                  ? "serial line"
                     : protocol == SocketProtocol::WebSocket ? "WebSocket"
                                                             : "telnet socket";
  Door.Startup.Connection = Text(kind) + Text(" on handle ") + IntToStr(handle);
  // A handle that is not open would give a channel that only reports a
  // lost connection a moment later, and the end of a call that never was.
  if (IsOpenHandle(handle)) return true;
  Door.Startup.FailureCause = "handle " + std::to_string(handle) + " on line 2 is not open";
  return false;
}

int OpenChannel() {
  const Profile& profile = ActiveProfile();
  if (profile.Dos) return OpenDriverPort(*profile.Dos);
  uint8_t commType = CommLocal;
  int32_t handle = -1;
  const std::string named = GetEnvironment("SLANGOR_CONNECTION");
  const SocketProtocol protocol = SocketProtocolFrom(named);
  if (!ConnectionOf(protocol, commType, handle)) return StartupNoChannel;
  // The kind of connection found, which the status line shows.
  Door.Caller.CommType = commType;
  // A value the door does not know is no default to fall back on: telnet
  // negotiation on a browser's WebSocket would be garbage on its screen,
  // and WebSocket frames on a telnet line would be as bad.
  if (protocol == SocketProtocol::Unknown)
    return Fails(StartupNoChannel,
                 "SLANGOR_CONNECTION is \"" + named + "\": it must be telnet or websocket");
  if (protocol == SocketProtocol::WebSocket && commType != CommTelnet)
    return Fails(StartupNoChannel,
                 "SLANGOR_CONNECTION is websocket, but the connection is no socket (comm type " +
                     std::to_string(commType) + ")");
  Channel = ChannelFor(commType, protocol, profile.Channels);
  if (!Channel)
    return Fails(StartupNoChannel,
                 "no channel for comm type " + std::to_string(commType) +
                     (protocol == SocketProtocol::WebSocket ? " with a WebSocket" : "") +
                     " in this program");
  Channel->KeepOpen = true;
  // When the caller's connection is this terminal, the local screen must not
  // be drawn on it as well.
  if (StandardStreamsAre(handle)) ActiveConsole().GoHeadless();
  Channel->OpenOnHandle(handle);
  if (!Channel->OpenedOk()) {
    std::string why = Door.Startup.Connection.str() + " would not open";
    if (!Channel->ErrorText.empty()) why += ": " + Channel->ErrorText.str();
    delete Channel;
    Channel = nullptr;
    return Fails(StartupNoChannel, why);
  }
  return StartupOk;
}

}  // namespace

int StartDoor(const Text& argument) {
  int result = ReadCaller(argument);
  if (result != StartupOk) return result;
  if (!Door.Caller.IsLocal) {
    result = OpenChannel();
    if (result != StartupOk) return result;
    // Before anything of the door is drawn, on either side. What the caller
    // typed while his terminal was asked is his first keys.
    const std::string typed = ChooseCallerCharset();
    HoldCallerBytes(reinterpret_cast<const uint8_t*>(typed.data()), typed.size());
  }
  // So that waiting gives time back to OS/2, Windows or DESQview.
  if (ActiveProfile().Dos) DetectMultitasker();
  SetTimeLeft(Door.Caller.MinutesLeft);
  RefreshStatusNow();
  // Output that waits for room before the first key wait (a caller who does
  // not read the disclaimer) measures the silence from the start of the call.
  StartKeyWait();
  ConsoleWindow(1, 1, 80, 24);
  Door.Hooks.StatusLineHook(Door.StatusLine.Layout);
  if (Door.Caller.IsLocal) Door.Startup.Connection = "local";
  LogCallStart();
  return StartupOk;
}

void SetDropFileDirectory(const std::string& directory) {
  Door.Startup.DropFileDirectory = directory;
}

void LocalLogin() {
  ConsoleClear();
  ConsoleTextColour(11);
  ConsoleWriteLine("LOCAL MODE");
  ConsoleTextColour(3);
  ConsoleWriteLine(" ");
  ConsoleWrite("Enter your name: ");
  ConsoleTextColour(7);
  // A local call from the prompt on: the sysop's terminal going away while
  // he types is the local line lost.
  Door.Caller.IsLocal = true;
  Door.Caller.RealName = Text(ConsoleReadLine(Text::MaxLength)).Left(30);
  // The prompt is a wait of the call like any other: a hang-up, a
  // terminate or a lost terminal that ended the line ends the call here,
  // in the same order and through the same hooks.
  RunEndChecks();
  Door.Caller.Alias = Door.Caller.RealName;
  Door.Caller.MinutesLeft = 999;
  Door.Caller.Emulation = EmulationAnsi;
  Door.Caller.SecurityLevel = 255;
  Door.Caller.BaudRate = 38400;
}

}  // namespace slangor
