// Fakes for running the door's logic in memory: a console with scripted
// keys, a clock that moves only when the door waits, a channel that records
// what is sent, and an end of the program that a test can observe.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "door/caller.h"
#include "door/doorkit.h"
#include "door/output.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "profiles/profiles.h"

namespace slangor::testing {

// Thrown by the replaced last step of the program's end.
struct ProgramEnded {
  int Code;
};

class FakeConsole : public platform::Console {
 public:
  bool KeyWaiting() override { return !keys.empty(); }
  uint8_t ReadKey() override {
    if (keys.empty()) return 0;
    if (recordSnapshots) snapshots.push_back({ScreenText(), screen_.AbsoluteCol(), screen_.AbsoluteRow()});
    uint8_t b = keys.front();
    keys.pop_front();
    return b;
  }
  // What the screen showed each time a key was taken, when asked to record.
  struct Snapshot {
    std::string Text;
    int Col, Row;
  };
  bool recordSnapshots = false;
  std::vector<Snapshot> snapshots;
  void Type(const std::string& s) {
    for (char c : s) keys.push_back(uint8_t(c));
  }
  void Extended(uint8_t scan) {
    keys.push_back(0);
    keys.push_back(scan);
  }
  // The visible characters of one absolute screen row, trailing blanks cut.
  std::string RowText(int row) const {
    std::string s;
    for (int col = 1; col <= 80; ++col) s.push_back(char(screen_.ReadCell(col, row).Char));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::string ScreenText() const {
    std::string all;
    for (int row = 1; row <= 25; ++row) all += RowText(row) + "\n";
    return all;
  }
  std::deque<uint8_t> keys;

  // The terminal lent to the sysop's shell: whether there is one to lend,
  // how often it was lent and given back, and what runs at the hand-over.
  bool HandOverTerminal() override {
    ++handOvers;
    if (onHandOver) onHandOver();
    return hasTerminal;
  }
  void TakeBackTerminal() override {
    ++takeBacks;
    if (onTakeBack) onTakeBack();
  }
  bool hasTerminal = true;
  int handOvers = 0;
  int takeBacks = 0;
  std::function<void()> onHandOver;
  std::function<void()> onTakeBack;
};

// Time of day in milliseconds; moves only when the door sleeps. Actions
// scheduled at a time run when the clock passes it (to type a key later).
class FakeClock : public platform::Clock {
 public:
  void Set(int hour, int minute, int second) { ms = (uint64_t(hour) * 3600 + minute * 60 + second) * 1000; }
  platform::TimeOfDay Now() override {
    uint64_t s = (ms / 1000) % 86400;
    return platform::TimeOfDay{int(s / 3600), int(s / 60 % 60), int(s % 60)};
  }
  void SleepMs(uint32_t milliseconds) override {
    ms += milliseconds;
    slept += milliseconds;
    while (!actions.empty() && actions.front().first <= slept) {
      auto action = actions.front().second;
      actions.erase(actions.begin());
      action();
    }
  }
  uint32_t MsToNextSecond() override { return uint32_t(1000 - ms % 1000); }
  // An event wait ends early at the next scheduled action, as a key or a
  // byte from the caller would end the real one.
  void WaitForEvent(uint32_t milliseconds, const platform::WakeSources& sources) override {
    ++eventWaits;
    if (sources.Input != nullptr) {
      // A real channel's bytes come in real time: the wait lasts a real
      // moment at most, and the clock moves as little.
      sources.Input->Wait(1);
      SleepMs(1);
      return;
    }
    if (!actions.empty() && actions.front().first > slept &&
        actions.front().first - slept < milliseconds) {
      milliseconds = uint32_t(actions.front().first - slept);
    }
    SleepMs(milliseconds == 0 ? 1 : milliseconds);
  }
  // Runs the action once the door has slept a total of afterMs.
  void At(uint64_t afterMs, std::function<void()> action) {
    actions.emplace_back(afterMs, std::move(action));
    std::stable_sort(actions.begin(), actions.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  uint64_t ms = 12 * 3600 * 1000;
  uint64_t slept = 0;
  uint64_t eventWaits = 0;
  std::vector<std::pair<uint64_t, std::function<void()>>> actions;
};

class FakeChannel : public CommChannel {
 public:
  void OpenOnHandle(int32_t) override {}
  bool OpenPort(int32_t, int32_t, uint8_t, char, uint8_t) override { return true; }
  bool OpenPortNumber(int32_t) override { return true; }
  void GetModemStatus(uint8_t& l, uint8_t& m) override { l = 0; m = carrier ? 0x88 : 0x08; }
  void SetLine(int32_t, char, uint8_t, uint8_t) override {}
  int32_t GetSpeed() override { return 115200; }
  void GetBufferStatus(int32_t& inFree, int32_t& outFree, int32_t& inUsed, int32_t& outUsed) override {
    inFree = outFree = 32768;
    inUsed = int32_t(incoming.size());
    outUsed = 0;
  }
  void SetDtr(bool) override {}
  bool CharAvailable() override { return !incoming.empty(); }
  bool Carrier() override { return carrier; }
  bool ReadyToSend(int32_t) override { return true; }
  uint8_t GetChar() override {
    ++reads;
    if (incoming.empty()) return 0;
    uint8_t b = incoming.front();
    incoming.pop_front();
    return b;
  }
  bool SendChar(uint8_t c) override {
    sent.push_back(char(c));
    if (mirror) mirror->push_back(char(c));
    return true;
  }
  int32_t GetHandle() override { return handle; }
  void Close() override { ++closes; }
  void SendBlock(const uint8_t* data, int32_t length, int32_t& written) override {
    sent.append(reinterpret_cast<const char*>(data), std::size_t(length));
    if (mirror) mirror->append(reinterpret_cast<const char*>(data), std::size_t(length));
    ++blocks;
    written = length;
  }
  void ReadBlock(uint8_t* destination, int32_t length, int32_t& got) override {
    got = 0;
    while (got < length && !incoming.empty()) destination[got++] = GetChar();
  }
  void PurgeOutput() override {}
  void PurgeInput() override { incoming.clear(); }
  void Suspend(bool) override {}
  void Resume(bool) override {}
  void SetWorkers(WorkerProc, WorkerProc) override {}
  void Receive(const std::string& s) {
    for (char c : s) incoming.push_back(uint8_t(c));
  }
  ~FakeChannel() override { if (destroyed) *destroyed = true; }

  std::string sent;
  std::deque<uint8_t> incoming;
  bool carrier = true;
  int32_t handle = -1;  // no descriptor unless a test gives one
  int reads = 0;
  int blocks = 0;
  int closes = 0;
  bool* destroyed = nullptr;
  // Keeps what was sent beyond the channel's life (the end of the call deletes it).
  std::string* mirror = nullptr;
};

inline void ThrowProgramEnded(int code) { throw ProgramEnded{code}; }

// Every test starts from the program's start state with the fakes installed
// and the Linux profile, in a private working directory.
class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts a remote call through a fake channel (ANSI caller unless said).
  FakeChannel& StartRemote(uint8_t emulation = 1);
  // Starts a local call with the given minutes, as the local login does.
  void StartLocal(int32_t minutes = 999);
  // Writes a file into the working directory.
  void WriteFile(const std::string& name, const std::string& content);
  // Runs f and returns the exit code it ended the program with, or -1.
  int EndCode(const std::function<void()>& f);

  FakeConsole console;
  FakeClock clock;
  // Every byte sent to the fake caller since StartRemote.
  std::string sentBytes;
  std::string dir;
  std::string oldDir;
};

}  // namespace slangor::testing
