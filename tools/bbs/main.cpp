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

using namespace bbs;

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

  SignalSetup signals;
  SetUpSignals(signals);
  SavedTerminal terminal;
  SaveTerminal(terminal);
  const BbsSetup bbs = {options, signals, log};

  std::string where;
  int listener = OpenListener(options.bind, options.port, log, where);
  if (listener < 0) return 1;
  std::printf("listening on %s\n", where.c_str());
  std::fflush(stdout);
  log.Line("listening on " + where);
  log.Line("door " + options.door + ", node folders under " + options.nodeDir);

  int result = options.nodes > 1 ? ServeNodes(bbs, listener)
                                 : ServeOneNode(bbs, terminal, listener);
  close(listener);
  return result;
}
