// The game: the command line, the disclaimer and intro, the menu of slang
// words and the word loop, the outro.
#pragma once

#include <string>

#include "base/text.h"

namespace slangor {

constexpr int WordCount = 55;
extern const char* const WordTable[WordCount];
// Every printable ASCII character, space to "~".
extern const Text AllowedWordChars;

void ShowMenu();
[[noreturn]] void ShowOutroAndExit();
// The directory of the running program, up to and including the last
// separator of the profile; "" when the path has none.
std::string ProgramDir(const std::string& programPath);

// The game's hooks into the door kit (the -More- prompt); after InitDoorKit,
// which gives every hook its door default.
void InstallGameHooks();

// The whole program: returns only through the end of the program.
[[noreturn]] void RunDoor(int argc, char** argv);

}  // namespace slangor
