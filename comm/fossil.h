// The DOS deliverable's channel: a FOSSIL serial driver on software
// interrupt 14h does the buffering, so the channel has no threads and no
// queues of its own; every operation is one or a few driver calls.
#pragma once

#include <cstdint>

#include "comm/channel.h"
#include "platform/interrupts.h"

namespace slangor {

constexpr uint8_t FossilInterrupt = 0x14;
constexpr uint16_t FossilSignature = 0x4F50;
constexpr uint16_t FossilAnswer = 0x1954;
constexpr uint16_t FossilInfoSize = 21;

// Offsets into the driver's information block (function 1Bh).
constexpr int FossilInfoIdent = 4;
constexpr int FossilInfoInSize = 8;
constexpr int FossilInfoInFree = 10;
constexpr int FossilInfoOutSize = 12;
constexpr int FossilInfoOutFree = 14;

// The byte function 00h takes for a line setting.
uint8_t FossilLineByte(int32_t speed, char parity, uint8_t dataBits, uint8_t stopBits);

class FossilChannel : public CommChannel {
 public:
  void OpenOnHandle(int32_t handle) override;
  bool OpenPort(int32_t port, int32_t speed, uint8_t dataBits, char parity,
                uint8_t stopBits) override;
  bool OpenPortNumber(int32_t port) override;
  void GetModemStatus(uint8_t& lineStatus, uint8_t& modemStatus) override;
  void SetLine(int32_t speed, char parity, uint8_t dataBits, uint8_t stopBits) override;
  int32_t GetSpeed() override;
  void GetBufferStatus(int32_t& inFree, int32_t& outFree, int32_t& inUsed,
                       int32_t& outUsed) override;
  void SetDtr(bool on) override;
  bool CharAvailable() override;
  bool Carrier() override;
  bool ReadyToSend(int32_t count) override;
  uint8_t GetChar() override;
  bool SendChar(uint8_t c) override;
  Text DriverInfo() override;
  int32_t GetHandle() override;
  void Close() override;
  void SendBlock(const uint8_t* data, int32_t length, int32_t& written) override;
  void SendBlockIdle(const uint8_t* data, int32_t length, int32_t& written, IdleProc idle) override;
  void ReadBlock(uint8_t* destination, int32_t length, int32_t& got) override;
  void PurgeOutput() override;
  void PurgeInput() override;
  // The DOS channel base: no workers to stop, start or hand over.
  void Suspend(bool alsoClose) override;
  void Resume(bool reopen) override;
  void SetFlowControl(bool softwareSend, bool softwareReceive, bool hardware) override;
  void SetWorkers(WorkerProc receiveWorker, WorkerProc sendWorker) override;

  platform::Registers FossilRegs;
  // The driver's port number: 0 for the first serial port.
  uint8_t FossilPort = 0;
  // Handed to the driver at initialisation; the driver may count Ctrl-C in it.
  uint8_t FossilBreakFlag = 0;

  // Loads FossilRegs, issues interrupt 14h and stores the registers back.
  void CallFossil();

 private:
  // AH := function, DX := FossilPort; the other registers as the last call left them.
  void Prepare(uint8_t function);
  bool Initialise();
  void ReadInfo(uint8_t (&info)[FossilInfoSize]);
  uint16_t Status();
};

}  // namespace slangor
