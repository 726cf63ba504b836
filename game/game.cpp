/*
 * Runs a whole call from the command line to the exit. RunDoor sets up the door kit and its hooks,
 * settles the directories, starts the door, then goes through disclaimer and intro into the word
 * loop. Each typed line is checked against WordTable, and a match becomes the name of the section
 * shown from screen file 1. Setup must keep its order, since the hooks, the profile and the
 * directory are in use by the time the first section is paged.
 */
#include "game/game.h"

#include "door/door_kit.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/output.h"
#include "door/profile.h"
#include "door/startup.h"
#include "door/waits.h"
#include "game/screenfile.h"
#include "platform/process.h"

namespace slangor {

// Entries are upper case because the typed word arrives in upper case and is compared exactly.
// Each one also names an "@" section of the screen file. With fewer entries than WordCount the
// rest would be null pointers, which IsWord would hand to Text.
const char* const WordTable[WordCount] = {
    "FRONTIN", "DOG",    "BITCH",    "BIOTCH",  "BABY",     "TRICK", "ROLL",  "GAT",
    "WUZ",     "SKILLZ", "GRAMMA",   "HOE",     "187",      "CAP",   "YOASS", "PROPS",
    "CHILL",   "GLOCK",  "BAM",      "MAD",     "DA",       "G",     "HOMIE", "HOOD",
    "WERD",    "STEPIN", "DAT",      "HIPHOP",  "BEATDOWN", "BONE",  "BRO",   "PHAT",
    "SUP",     "YO",     "NIG",      "TRIPPIN", "FUNKY",    "DOPE",  "MAC",   "FOOL",
    "POP",     "MOMS",   "DRIVE-BY", "DOWN",    "DIS",      "CRIB",  "THANG", "STRAPPIN",
    "SHIZNIT", "JACKED", "CREW",     "JAM",     "DEM",      "BOMB",  "POPS"};

static Text PrintableAscii() {
  Text t;
  for (int c = 32; c <= 126; ++c) t += char(c);
  return t;
}

const Text AllowedWordChars = PrintableAscii();

namespace {

// Display text only, kept apart from WordTable: a new word needs an entry in both, or it is either
// listed but refused or accepted but never listed.
const char* const kMenuAfterPlatform[] = {
    "                              |07available words",
    " ",
    "|13 frontin            hoe           g             sup          down",
    "|13 dog                187           homie         yo           crib",
    "|13 bitch              cap           hood          nig          dis",
    "|13 biotch             yoass         werd          trippin      thang",
    "|13 baby               props         stepin        funky        strappin",
    "|13 trick              chill         dat           dope         shiznit",
    "|13 roll               jam           hiphop        mac          jacked",
    "|13 gat                glock         beatdown      fool         crew",
    "|13 wuz                bomb          bone          pop          dem",
    "|13 skillz             mad           bro           moms         pops",
    "|13 gramma             da            phat          drive-by",
    " ",
    " ",
    " ",
};

// Indexed directly by StartDoor's result, so the order must follow those codes, and a code above 5
// would read past the end.
const char* const kStartupMessages[] = {
    "",
    "ERROR: Drop file not found.",
    "ERROR: Error reading drop file",
    "ERROR: Unknown drop file type",
    "ERROR: Unable to open communications port",
    "ERROR: Local mode needs the sysop's terminal",
};

// A start-up failure leaves the terminal untouched; the message is the
// program's whole output.
constexpr int kStartupFailureExitCode = 1;

bool IsWord(const Text& word) {
  for (const char* key : WordTable)
    if (word == Text(key)) return true;
  return false;
}

}  // namespace

void ShowMenu() {
  ClearScreen();
  PrintLine("             |05SLaNgOR DOOR |13v2.0 |05by the SLANGOR crew");
  PrintLine(" |09     Linux, OS/2 and DOS ports by the SLANGOR developers");
  PrintLine(ActiveProfile().PlatformLine);
  for (const char* line : kMenuAfterPlatform) PrintLine(line);
  PrintText("|05 Q |13= |05QUIT |09:|15 ");
}

void ShowOutroAndExit() {
  ShowSection(1, "OUTRO");
  ProfileDelayMs(600);
  EndProgram(0);
}

// The separator stays in the result: with "/" as separator, "/opt/door/slangor" gives
// "/opt/door/".
std::string ProgramDir(const std::string& programPath) {
  std::size_t end = programPath.find_last_of(ActiveProfile().ProgramDirSeparators);
  return end == std::string::npos ? std::string() : programPath.substr(0, end + 1);
}

void InstallGameHooks() { Door.Hooks.MoreHook = &MorePrompt; }

void RunDoor(int argc, char** argv) {
  InitDoorKit();
  InstallGameHooks();
  // A BBS may name the drop file relative to the directory it started the
  // door in; the door moves to its own directory, so that directory is kept
  // for opening it. The argument itself stays as typed: it alone chooses
  // the reader.
  std::string dropFile = argc == 2 ? argv[1] : "";
  // Only this copy is upper-cased, so "-l" and "/l" also select local mode while dropFile keeps
  // its case.
  Text upper = UpperString(Text(dropFile));
  bool local = upper == Text("-L") || upper == Text("/L");
  if (ActiveProfile().ChangeToProgramDir) {
    // Must come before ChangeDirectory, which replaces the directory being recorded here.
    SetDropFileDirectory(platform::CurrentDirectory());
    platform::ChangeDirectory(ProgramDir(platform::ProgramPath()));
  }
  if (argc != 2) {
    for (const char* line : ActiveProfile().UsageLines) platform::WriteStandardOutputLine(line);
    EndProgram(0);
  }
  // Without its texts the door would show the caller blank screens and end
  // as if all went well; the DOS program keeps its runtime's errors.
  if (!ActiveProfile().Dos && !ScreenFileOpens(1)) {
    platform::WriteStandardOutputLine(
        (Text("ERROR: Unable to open screen file ") + ScreenFileName(1)).str());
    EndProgram(kStartupFailureExitCode);
  }
  int result = StartDoor(local ? Text("LOCAL") : Text(dropFile));
  if (result != StartupOk) {
    platform::WriteStandardOutputLine(kStartupMessages[result]);
    EndProgram(kStartupFailureExitCode);
  }
  ClearScreen();
  ShowSection(1, "DISCLAIMER");
  MoveCursor(55, 18);
  // ShowOutroAndExit does not return, so a refusal never reaches the intro.
  if (!AskYesNo('Y')) ShowOutroAndExit();
  ShowSection(1, "INTRO");
  ProfileDelayMs(500);
  for (;;) {
    ShowMenu();
    Text word = InputLine(CaseUpper, 8, AllowedWordChars, Text());
    // Tested before the table and the only way out of the loop; an unknown or empty word just
    // draws the menu again.
    if (word == Text("Q")) break;
    if (IsWord(word)) ShowWord(word);
  }
  ShowOutroAndExit();
}

}  // namespace slangor
