// Fakes for running the door's logic in memory: a console with scripted
// keys, a clock that moves only when the door waits, a channel that records
// what is sent, and an end of the program that a test can observe.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "comm/channel.h"
#include "door/call_clock.h"
#include "door/call_ends.h"
#include "door/door_kit.h"
#include "door/door_state.h"
#include "door/output.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/interrupts.h"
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
    if (recordSnapshots)
      snapshots.push_back({ScreenText(), screen_.AbsoluteCol(), screen_.AbsoluteRow()});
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
  // No terminal at all: no key can ever be typed.
  bool hasKeyboard = true;
  bool HasKeyboard() const override { return hasKeyboard; }
  // The sysop's terminal gone under the door, and the descriptor a wait
  // may watch for keys (none unless a test gives one).
  bool TerminalLost() const override { return terminalLost; }
  int KeyboardHandle() const override { return keyboardHandle; }
  bool terminalLost = false;
  int keyboardHandle = -1;
  int handOvers = 0;
  int takeBacks = 0;
  std::function<void()> onHandOver;
  std::function<void()> onTakeBack;
};

// Time of day in milliseconds, and a steady clock beside it; both move
// only when the door sleeps, or when a test lets time pass. Actions
// scheduled at a time run when the clock passes it (to type a key later).
class FakeClock : public platform::Clock {
 public:
  // Time passes until the time of day is hour:minute:second (the next day
  // when that is earlier than now).
  void Set(int hour, int minute, int second) {
    const uint64_t day = 86400 * 1000;
    const uint64_t target = (uint64_t(hour) * 3600 + minute * 60 + second) * 1000;
    Advance((target + day - ms % day) % day);
  }
  // Time passes without the door sleeping (a program it waited for).
  void Advance(uint64_t milliseconds) {
    ms += milliseconds;
    steady += milliseconds;
  }
  // The time of day is stepped (daylight saving, an NTP step, a sysop's
  // date command); the steady clock goes on as it was.
  void StepWall(int64_t milliseconds) { ms = uint64_t(int64_t(ms) + milliseconds); }
  platform::TimeOfDay Now() override {
    uint64_t s = (ms / 1000) % 86400;
    return platform::TimeOfDay{int(s / 3600), int(s / 60 % 60), int(s % 60)};
  }
  uint64_t SteadyMs() override { return steady; }
  void SleepMs(uint32_t milliseconds) override {
    Advance(milliseconds);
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
    if (sources.Room == nullptr) eventWaitMs.push_back(milliseconds);
    if (sources.Room != nullptr) {
      // Output waiting for a caller who does not read: a real moment, and
      // as much of the door's time as the test wants to pass meanwhile.
      sources.Room->Wait(1);
      SleepMs(roomWaitMs);
      return;
    }
    if (sources.Input != nullptr) {
      // A real channel's bytes come in real time: the wait lasts a real
      // moment at most, and the clock moves as little.
      sources.Input->Wait(1);
      SleepMs(1);
      return;
    }
    if (sources.Device >= 0) {
      // The same for a channel whose device the door watches itself.
      platform::WakeSources device;
      device.Device = sources.Device;
      platform::SystemClock().WaitForEvent(1, device);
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
  // Far from zero, as a machine's steady clock is after its start.
  uint64_t steady = uint64_t(1) << 40;
  uint64_t slept = 0;
  uint64_t eventWaits = 0;
  // The time each event wait but a wait for output room was given, in order.
  std::vector<uint32_t> eventWaitMs;
  // How far the clock moves while output waits for room.
  uint32_t roomWaitMs = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> actions;
};

class FakeChannel : public CommChannel {
 public:
  void OpenOnHandle(int32_t) override {}
  bool OpenPort(int32_t, int32_t, uint8_t, char, uint8_t) override { return true; }
  bool OpenPortNumber(int32_t) override { return true; }
  void GetModemStatus(uint8_t& l, uint8_t& m) override {
    l = 0;
    m = carrier ? 0x88 : 0x08;
  }
  void SetLine(int32_t, char, uint8_t, uint8_t) override {}
  int32_t GetSpeed() override { return 115200; }
  void GetBufferStatus(int32_t& inFree, int32_t& outFree, int32_t& inUsed,
                       int32_t& outUsed) override {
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
    flow += 'B';
    written = length;
  }
  void OutputFollows() override { flow += 'F'; }
  void OutputPaused() override { flow += 'P'; }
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
  ~FakeChannel() override {
    if (destroyed) *destroyed = true;
  }

  std::string sent;
  std::deque<uint8_t> incoming;
  bool carrier = true;
  int32_t handle = -1;  // no descriptor unless a test gives one
  int reads = 0;
  int blocks = 0;
  int closes = 0;
  // In order: B for each block, F for each OutputFollows, P for each
  // OutputPaused.
  std::string flow;
  bool* destroyed = nullptr;
  // Keeps what was sent beyond the channel's life (the end of the call deletes it).
  std::string* mirror = nullptr;
};

// A scripted DOS machine: a FOSSIL driver, the multitasker answers and a
// BIOS tick counter, recording every interrupt with the registers it was
// issued with.
class FakeDosMachine : public platform::RealModeMachine {
 public:
  struct Call {
    uint8_t Number;
    platform::Registers Regs;
    // Not an interrupt: the door gave back or took over its vectors here.
    bool VectorSwap = false;
  };
  // What the door handed to load and execute, read while it was mapped.
  struct Execution {
    std::string Path;
    std::vector<uint8_t> Parameters, Tail, Fcb1, Fcb2;
    bool VectorsGivenBack = false;
  };

  FakeDosMachine() { identPointer = Map(ident, sizeof ident); }

  void Interrupt(uint8_t number, platform::Registers& regs) override {
    calls.push_back({number, regs});
    switch (number) {
      case 0x14: Fossil(regs); break;
      case 0x21:
        if (regs.AH() == 0x4B) Execute(regs);
        if (regs.AH() == 0x30) regs.SetAL(dosMajor);
        if (regs.AX == 0x2B01 && regs.CX == 0x4445 && regs.DX == 0x5351)
          regs.SetAL(desqview ? 0 : 0xFF);
        break;
      case 0x2F:
        if (regs.AX == 0x160A && windows) regs.AX = 0;
        if (regs.AX == 0x1680 && releaseService) {
          regs.SetAL(0);
          ticks = (ticks + ticksPerRelease) % platform::TicksPerDay;
        }
        break;
      default: break;
    }
  }
  bool Is386OrLater() override { return is386; }
  void SwapVectors() override {
    calls.push_back({0, platform::Registers(), true});
    vectorsGivenBack = !vectorsGivenBack;
  }

  bool ReadMemory(platform::FarPointer at, void* destination, std::size_t length) override {
    uint8_t* out = static_cast<uint8_t*>(destination);
    if (at.Segment == 0x40 && at.Offset == 0x6C && length == 1) {
      ++byteReads;
      if (readsPerTick && byteReads % readsPerTick == 0)
        ticks = (ticks + 1) % platform::TicksPerDay;
      out[0] = uint8_t(ticks);
      return true;
    }
    if (at.Segment == 0x40 && at.Offset == 0x6C && length == 4) {
      ++dwordReads;
      uint32_t value = dwordReads == glitchAtDwordRead ? glitchValue : ticks;
      for (int i = 0; i < 4; ++i) out[i] = uint8_t(value >> (8 * i));
      return true;
    }
    if (at.Segment == platform::ColourTextSegment && at.Offset + length <= sizeof textScreen) {
      std::copy(textScreen + at.Offset, textScreen + at.Offset + length, out);
      return true;
    }
    return RealModeMachine::ReadMemory(at, destination, length);
  }
  bool WriteMemory(platform::FarPointer at, const void* source, std::size_t length) override {
    const uint8_t* in = static_cast<const uint8_t*>(source);
    if (at.Segment == platform::ColourTextSegment && at.Offset + length <= sizeof textScreen) {
      std::copy(in, in + length, textScreen + at.Offset);
      return true;
    }
    return RealModeMachine::WriteMemory(at, source, length);
  }

  // The calls of one interrupt (and FOSSIL function, for 14h).
  std::vector<platform::Registers> CallsOf(uint8_t number, int function = -1) const {
    std::vector<platform::Registers> found;
    for (const Call& c : calls)
      if (!c.VectorSwap && c.Number == number && (function < 0 || c.Regs.AH() == function))
        found.push_back(c.Regs);
    return found;
  }
  int Count(uint8_t number, int function = -1) const {
    return int(CallsOf(number, function).size());
  }

  // FOSSIL driver state.
  bool answers = true;
  bool carrier = true;
  bool outputFull = false;
  bool identNull = false;
  // The caller hangs up once the last scripted byte has been received.
  bool hangUpWhenDrained = false;
  // Runs before each write-block call, e.g. to fill or empty the buffer.
  std::function<void()> onWrite;
  uint16_t takeAtMost = 0xFFFF;
  uint16_t inSize = 1024, outSize = 1024;
  std::deque<uint8_t> input;
  std::string output;
  bool breakFlagMapped = false;
  char ident[16] = "Fake FOSSIL 5";
  platform::FarPointer identPointer;

  // Multitasker answers.
  uint8_t dosMajor = 6;
  bool desqview = false;
  bool windows = false;
  bool releaseService = false;
  uint32_t ticksPerRelease = 0;

  // The tick counter: advances by one every readsPerTick reads of its low byte.
  bool is386 = true;
  uint32_t ticks = 1000;
  uint64_t readsPerTick = 0;
  uint64_t byteReads = 0;
  uint64_t dwordReads = 0;
  uint64_t glitchAtDwordRead = 0;
  uint32_t glitchValue = 0;

  uint8_t textScreen[platform::ColourTextBytes] = {};
  std::vector<Call> calls;

  // Load and execute: refused with this error code when not 0; runs this
  // (standing for the program) otherwise.
  uint16_t execError = 0;
  std::function<void()> onExecute;
  bool vectorsGivenBack = false;
  std::vector<Execution> executions;

 private:
  std::vector<uint8_t> Bytes(platform::FarPointer at, std::size_t length) {
    const uint8_t* from = Resolve(at, length);
    return from ? std::vector<uint8_t>(from, from + length) : std::vector<uint8_t>();
  }
  platform::FarPointer FarAt(const std::vector<uint8_t>& block, std::size_t at) {
    return platform::FarPointer{GetWord(&block[at + 2]), GetWord(&block[at])};
  }
  void Execute(platform::Registers& regs) {
    Execution e;
    for (uint16_t at = regs.DX; const uint8_t* c = Resolve(platform::FarPointer{regs.DS, at}, 1);
         ++at) {
      if (*c == 0) break;
      e.Path.push_back(char(*c));
    }
    e.Parameters = Bytes(platform::FarPointer{regs.ES, regs.BX}, 14);
    if (e.Parameters.size() == 14) {
      e.Tail = Bytes(FarAt(e.Parameters, 2), 2);
      e.Fcb1 = Bytes(FarAt(e.Parameters, 6), 16);
      e.Fcb2 = Bytes(FarAt(e.Parameters, 10), 16);
    }
    e.VectorsGivenBack = vectorsGivenBack;
    executions.push_back(e);
    if (execError) {
      regs.AX = execError;
      regs.Flags |= platform::CarryFlag;
      return;
    }
    if (onExecute) onExecute();
    regs.Flags &= uint16_t(~platform::CarryFlag);
  }

  void Fossil(platform::Registers& regs) {
    switch (regs.AH()) {
      case 0x04:
        breakFlagMapped = Resolve(platform::FarPointer{regs.ES, regs.CX}, 1) != nullptr;
        if (answers) regs.AX = 0x1954;
        break;
      case 0x02:
        regs.AX = input.empty() ? 0 : input.front();
        if (!input.empty()) input.pop_front();
        if (input.empty() && hangUpWhenDrained) carrier = false;
        break;
      case 0x03:
        regs.AX = uint16_t((input.empty() ? 0 : 0x0100) | (outputFull ? 0 : 0x2000) |
                           (carrier ? 0x80 : 0) | 0x08);
        break;
      case 0x18: {
        uint16_t n = uint16_t(std::min<std::size_t>(regs.CX, input.size()));
        uint8_t* to = Resolve(platform::FarPointer{regs.ES, regs.DI}, n);
        for (uint16_t i = 0; i < n; ++i) {
          to[i] = input.front();
          input.pop_front();
        }
        regs.AX = n;
        break;
      }
      case 0x19: {
        if (onWrite) onWrite();
        uint16_t n = outputFull ? 0 : std::min(regs.CX, takeAtMost);
        const uint8_t* from = Resolve(platform::FarPointer{regs.ES, regs.DI}, n);
        output.append(reinterpret_cast<const char*>(from), n);
        regs.AX = n;
        break;
      }
      case 0x1B: {
        uint8_t info[19] = {19, 0, 5, 0};
        platform::FarPointer p = identNull ? platform::FarPointer{} : identPointer;
        auto put = [&](int at, uint16_t v) { PutWord(info + at, v); };
        put(4, p.Offset);
        put(6, p.Segment);
        put(8, inSize);
        put(10, uint16_t(inSize - input.size()));
        put(12, outSize);
        put(14, outputFull ? 0 : outSize);
        std::size_t n = std::min<std::size_t>(regs.CX, sizeof info);
        WriteMemory(platform::FarPointer{regs.ES, regs.DI}, info, n);
        regs.AX = uint16_t(n);
        break;
      }
      default: break;
    }
  }
};

inline void ThrowProgramEnded(int code) { throw ProgramEnded{code}; }

// A loopback TCP connection, as a BBS hands one over: door is the door's
// end, peer the caller's. A receive buffer size above 0 is set on the
// caller's end before it connects (and as send buffer on the door's), so
// that a caller who reads nothing soon shows as a full queue. False when
// the connection could not be made.
#ifndef _WIN32
bool LoopbackConnection(int& door, int& peer, int bufferSize = 0);
#endif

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
