// The one object through which the door reaches its caller. The door only
// sees this interface; the kinds (telnet socket, serial port, FOSSIL driver)
// derive from it. The order of the virtual operations is fixed.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "platform/threads.h"

namespace slangor {

// A worker procedure: a plain procedure of one pointer-sized parameter.
using WorkerProc = void (*)(void* parameter);
// An idle procedure handed to the waiting operations; may be null.
using IdleProc = void (*)();

class CommChannel {
 public:
  CommChannel();
  virtual ~CommChannel();

  CommChannel(const CommChannel&) = delete;
  CommChannel& operator=(const CommChannel&) = delete;

  // True: the handle belongs to whoever opened it before the door (the BBS).
  // Close then does nothing and destruction never closes the handle.
  bool KeepOpen = false;
  // Set by the open operations when the workers (or a socket library) failed.
  bool InitFailed = false;
  // The last error the channel met, "message#code / system text".
  Text ErrorText;

  virtual void OpenOnHandle(int32_t handle) = 0;
  virtual bool OpenPort(int32_t port, int32_t speed, uint8_t dataBits, char parity,
                        uint8_t stopBits) = 0;
  virtual bool OpenPortNumber(int32_t port) = 0;
  virtual void GetModemStatus(uint8_t& lineStatus, uint8_t& modemStatus) = 0;
  virtual void SetLine(int32_t speed, char parity, uint8_t dataBits, uint8_t stopBits) = 0;
  virtual int32_t GetSpeed() = 0;
  virtual void GetBufferStatus(int32_t& inFree, int32_t& outFree, int32_t& inUsed,
                               int32_t& outUsed) = 0;
  virtual void SetDtr(bool on) = 0;
  virtual bool CharAvailable() = 0;
  virtual bool Carrier() = 0;
  virtual bool ReadyToSend(int32_t count) = 0;
  virtual uint8_t GetChar() = 0;
  virtual bool SendChar(uint8_t c) = 0;
  virtual Text DriverInfo();
  virtual int32_t GetHandle() = 0;
  virtual bool OpenedOk();
  virtual void Close() = 0;
  virtual void SendBlock(const uint8_t* data, int32_t length, int32_t& written) = 0;
  virtual void SendBlockIdle(const uint8_t* data, int32_t length, int32_t& written, IdleProc idle);
  virtual void ReadBlock(uint8_t* destination, int32_t length, int32_t& got) = 0;
  virtual void PurgeOutput() = 0;
  virtual void PurgeInput() = 0;
  virtual void Suspend(bool alsoClose) = 0;
  virtual void Resume(bool reopen) = 0;
  virtual void WaitUntilSent(IdleProc idle);
  virtual void SendString(const Text& text);
  virtual void SetFlowControl(bool softwareSend, bool softwareReceive, bool hardware);
  virtual void SetWorkers(WorkerProc receiveWorker, WorkerProc sendWorker) = 0;
  // Takes in what the caller's device holds now (bytes, telnet commands and
  // their answers, the end of the connection) without waiting, where the
  // door's own thread receives (InputDevice, below). CharAvailable does it
  // whenever nothing is queued; the door's wait for output room calls it,
  // since nothing else looks at the caller's side while output waits.
  // Nothing to do where a worker receives.
  virtual void TakeInput() {}
  // Whether bytes are queued for the door already, without a look at the
  // device: the door's wait on the device (InputDevice) ends at once on
  // anything the device holds, so looking there first as well would be a
  // system call for nothing.
  virtual bool InputQueued() { return CharAvailable(); }
  // Why the connection was lost, in words for the call log, when the kind
  // knows more than that it is gone (a browser that broke the WebSocket
  // protocol, or closed it); empty otherwise.
  virtual Text LossReason() { return Text(); }
  // The door's output runs on: more comes right behind the block it hands
  // over next, as when a page fills the output gather again at once. A
  // channel whose device can hold a part-filled packet back until more
  // bytes fill it may do so from here on, until OutputPaused; a page then
  // leaves in full packets, each of which costs the sender (and, on the
  // same machine, the caller's side) its own processing.
  virtual void OutputFollows() {}
  // The door's output stops here for now: an output call ended, or the door
  // is about to wait. Whatever the device holds back must go at once; the
  // caller would otherwise see a prompt's last bytes only when the system
  // gives up holding them.
  virtual void OutputPaused() {}

  // Channels with worker threads give the door something to wait on instead
  // of asking again and again: a signal set when bytes from the caller were
  // queued or the connection was lost, and one set when the sending side
  // took bytes off the output queue. Null for channels without workers, and
  // while the workers are not running.
  platform::EventSignal* InputArrived() const { return inputArrived_; }
  platform::ManualResetSignal* OutputRoom() const { return outputRoom_; }
  // A channel whose door thread receives itself has no input signal; the
  // door waits on its device instead, an opaque descriptor that turns
  // readable when the caller sent bytes or the connection ended, and then
  // asks CharAvailable, which takes them in. -1 for every other channel, and
  // while the channel is not running.
  int32_t InputDevice() const { return inputDevice_; }

 protected:
  platform::EventSignal* inputArrived_ = nullptr;
  int32_t inputDevice_ = -1;
  platform::ManualResetSignal* outputRoom_ = nullptr;

  // ErrorText := the first 255 characters of message, the decimal code,
  // " / " and the system's one-line text for the code.
  void SetErrorText(const char* message, int32_t code);
};

// Stops the channel's workers and destroys it, at the end of a call. A
// channel with a worker that could not be stopped is not destroyed: the
// worker may still use any part of it.
void ReleaseChannel(CommChannel* channel);

// The one open channel to the caller; none in a local call.
extern CommChannel* Channel;

}  // namespace slangor
