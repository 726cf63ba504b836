// slangor-bbs: a test BBS. It answers telnet callers, hands each to the door
// the way a real BBS does (a DOOR32.SYS drop file plus the inherited,
// connected socket), and takes the socket back when the door ends, so the
// door can be tried with any telnet client and driven by the end-to-end
// tests. It shares no code with the door: it is the independent peer the
// door is checked against.
//
// At login it does what a BBS does before it starts a door: it asks the
// caller's client for character mode (login_negotiation.h). --no-negotiation
// starts the door at once, so the door's own negotiation is the first thing
// a caller receives.
//
// With --web it answers browsers too: a process of its own, the web gateway
// (web_gateway.h), serves the page and relays each WebSocket caller to the
// BBS as a connected socket, which the BBS serves as it serves telnet
// callers.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbs/caller.h"
#include "bbs/descriptors.h"
#include "bbs/event_log.h"
#include "bbs/listener.h"
#include "bbs/node_files.h"
#include "bbs/nodes.h"
#include "bbs/options.h"
#include "bbs/program.h"
#include "bbs/signals.h"
#include "bbs/terminal.h"
#include "bbs/web_assets.h"
#include "bbs/web_gateway.h"
#include "bbs/web_handover.h"

using namespace bbs;

namespace {

bool OpenTelnetLine(const Options& options, const EventLog& log, CallerLines& lines) {
  std::string where;
  lines.telnet = OpenListener(options.bind, options.port, log, where);
  if (lines.telnet < 0) return false;
  std::printf("listening on %s\n", where.c_str());
  std::fflush(stdout);
  log.Line("listening on " + where);
  return true;
}

// The web listener and the channel its gateway hands callers over on, with
// the gateway started on them; false (logged) when that cannot be done.
bool OpenWebLine(const Options& options, const EventLog& log, const WebAssets& assets,
                 NodeSlots& slots, const SignalSetup& signals, CallerLines& lines) {
  std::string where;
  int listener = OpenListener(options.webBind, options.webPort, log, where);
  if (listener < 0) return false;
  int channel[2];
  int error = 0;
  if (!OpenHandoverChannel(channel, error)) {
    log.Line("cannot open the web gateway's channel: " + ErrorText(error));
    close(listener);
    return false;
  }
  std::printf("web page at http://%s/\n", where.c_str());
  std::fflush(stdout);
  log.Line("web page at http://" + where + "/");
  log.Line("the web page's files from " + assets.folder());
  // With one node the BBS's stderr is the terminal its doors draw on.
  const bool quietConsole = options.nodes == 1 && isatty(STDERR_FILENO);
  const WebGatewaySetup gateway = {log,        assets,       options.webHosts,
                                   slots,      signals,      listener,
                                   channel[1], quietConsole, options.webDirect};
  lines.webGateway = StartWebGateway(gateway, {lines.telnet, channel[0]});
  // The gateway's own now.
  close(listener);
  close(channel[1]);
  if (lines.webGateway < 0) {
    close(channel[0]);
    return false;
  }
  lines.web = channel[0];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  EnsureStandardDescriptors();
  ParsedArguments parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.outcome == ParsedArguments::Outcome::kHelp) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (parsed.outcome == ParsedArguments::Outcome::kBad) {
    std::fprintf(stderr, "%s: %s\n", kProgram, parsed.problem.c_str());
    std::fputs(UsageText().c_str(), stderr);
    return 2;
  }
  Options options = parsed.options;
  options.nodeDir = Absolute(options.nodeDir);

  if (access(options.door.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s: the door %s cannot be run: %s\n", kProgram, options.door.c_str(),
                 std::strerror(errno));
    return 2;
  }
  EventLog log;
  if (!options.logPath.empty()) {
    int error = 0;
    if (!log.AlsoWriteTo(options.logPath, error)) {
      std::fprintf(stderr, "%s: cannot open log %s: %s\n", kProgram, options.logPath.c_str(),
                   std::strerror(error));
      return 2;
    }
  }

  // Before anything listens: a web door without its page is a mistake the
  // sysop hears of at once.
  WebAssets assets;
  const bool web = options.webPort >= 0;
  if (web) {
    std::string problem;
    if (!assets.Load(WebFolders(ProgramDir()), problem)) {
      std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
      return 2;
    }
  }

  SignalSetup signals;
  SetUpSignals(signals);
  SavedTerminal terminal;
  SaveTerminal(terminal);
  const BbsSetup bbs = {options, signals, log};

  NodeSlots slots;
  int error = 0;
  if (!slots.Open(options.nodes, error)) {
    log.Line("cannot count the nodes: " + ErrorText(error));
    return 1;
  }
  TroubleLog shortage(log);
  CallerLines lines;
  lines.slots = &slots;
  lines.shortage = &shortage;
  if (options.telnet && !OpenTelnetLine(options, log, lines)) return 1;
  if (web && !OpenWebLine(options, log, assets, slots, signals, lines)) {
    if (lines.telnet >= 0) close(lines.telnet);
    return 1;
  }
  log.Line("door " + options.door + ", node folders under " + options.nodeDir);

  int result = options.nodes > 1 ? ServeNodes(bbs, lines) : ServeOneNode(bbs, terminal, lines);
  if (lines.telnet >= 0) close(lines.telnet);
  StopWebGateway(lines.webGateway, lines.web, signals, log);
  return result;
}
