// The machinery the telnet and serial channels share: one byte queue per
// direction, a receiving and a sending worker thread that move bytes between
// the queues and the device, and the queue operations the door's thread
// uses. The door's thread queues, dequeues and wakes the workers; only a
// kind that allows it (DoorSends) has the door's thread send what it queued
// itself, without waiting, when no send is in flight, and only a kind that
// allows it (DoorReceives) has the door's thread receive, with no receiving
// worker at all.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "comm/channel.h"
#include "comm/channel_buffer.h"
#include "platform/threads.h"

// g++ names its sanitizers by macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SLANGOR_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SLANGOR_SANITIZED_BUILD 1
#endif
#endif

namespace slangor {

class QueuedChannel : public CommChannel {
 public:
  // Longest sleep of an idle worker between two looks at its wake signal.
  static constexpr uint32_t WakeTimeout = 20000;
  // The sending worker's sleep while nothing is queued: as long as a
  // signal's wait takes (on Windows for ever, elsewhere 49 days). Every
  // block the door does not send itself, every answer and every stop sets
  // its wake, so a time-out would only wake an idle door's worker for
  // nothing, three times a minute. Bytes a failed send left queued are
  // tried again after WakeTimeout, as before.
  static constexpr uint32_t IdleSendWait = 0xFFFFFFFF;
  // How long StopWorkers waits for each worker's done signal.
  static constexpr uint32_t StopGrace = 1000;
#ifdef SLANGOR_SANITIZED_BUILD
  // The sanitizers keep shadow frames and redzones on the thread's own
  // stack; a worker with the small stack overflows at once under them.
  static constexpr std::size_t WorkerStackSize = std::size_t(4) << 20;
#else
  static constexpr std::size_t WorkerStackSize = 16384;
#endif

  QueuedChannel() = default;
  // Ends the workers if a derived kind has not done so already. A kind whose
  // workers touch its own fields stops them in its own destructor, before
  // those fields are gone.
  ~QueuedChannel() override;

  // Creates the queues, signals, locks and both worker threads. False when
  // the workers already run (nothing changes then) or something could not be
  // made; what was made stays until StopWorkers.
  bool StartWorkers();
  // Ends both workers and releases everything StartWorkers made. Harmless
  // when nothing runs. A worker that misses StopGrace is left running, and
  // then nothing is released.
  void StopWorkers();

  void GetBufferStatus(int32_t& inFree, int32_t& outFree, int32_t& inUsed,
                       int32_t& outUsed) override;
  bool ReadyToSend(int32_t count) override;
  uint8_t GetChar() override;
  bool SendChar(uint8_t c) override;
  void SendBlock(const uint8_t* data, int32_t length, int32_t& written) override;
  void ReadBlock(uint8_t* destination, int32_t length, int32_t& got) override;
  void PurgeOutput() override;
  void PurgeInput() override;
  void Suspend(bool alsoClose) override;
  void SetWorkers(WorkerProc receiveWorker, WorkerProc sendWorker) override;
  void TakeInput() override;
  bool InputQueued() override { return InBuffer && InBuffer->Count() > 0; }
  void OutputFollows() override;
  void OutputPaused() override;

  WorkerProc ReceiveProc = nullptr;
  WorkerProc SendProc = nullptr;
  std::atomic<bool> WorkersRunning{false};
  std::unique_ptr<ChannelBuffer> InBuffer;
  std::unique_ptr<ChannelBuffer> OutBuffer;
  std::unique_ptr<platform::ManualResetSignal> SendWake;
  std::unique_ptr<platform::ManualResetSignal> ReceiveWake;
  std::unique_ptr<platform::ManualResetSignal> SendDone;
  // Set by the receiving worker when it queued bytes or lost the carrier.
  std::unique_ptr<platform::EventSignal> InputSignal;
  // Set by the sending worker whenever it took bytes off the output queue.
  std::unique_ptr<platform::ManualResetSignal> RoomSignal;
  std::unique_ptr<platform::ManualResetSignal> ReceiveDone;
  std::unique_ptr<platform::Lock> OutLock;
  std::unique_ptr<platform::Lock> InLock;
  std::unique_ptr<platform::WorkerThread> SendThread;
  std::unique_ptr<platform::WorkerThread> ReceiveThread;
  std::atomic<bool> StopRequested{false};
  // Every blocking device wait of a worker polls this beside the device;
  // StopWorkers triggers it, so no worker stays stuck in a receive or send.
  std::unique_ptr<platform::WakeDescriptor> DeviceWake;
  // Counts the purges of the output queue, under OutLock: a sending worker
  // that copied bytes out, sent them without the lock and finds the count
  // changed knows they were purged meanwhile and takes nothing off the queue.
  uint32_t OutputPurges = 0;
  // Workers that missed StopGrace and were left running; 0 in every orderly
  // run. While it is not 0 nothing StartWorkers made is ever released and
  // the workers never start again.
  int32_t AbandonedWorkers = 0;
  // Held by whoever runs a send pass, the sending worker or (DoorSends)
  // the door's thread: passes never overlap, so the bytes leave in the order
  // they were queued, whichever thread sends them.
  std::unique_ptr<platform::Lock> SendTurn;
  // The door's thread sends its output itself when no send is in flight
  // (SendTurn free), through passes that never wait: a block of any size
  // while nothing is queued (DoorSendDirect, from the door's own buffer), a
  // small one behind no more than DoorSendLimit queued bytes (DoorSendPass).
  // A key's echo then costs no wake of the sending worker, and a page goes
  // out as a writer of its own would send it, with no hand-over of each
  // block to another thread. What the device does not take at once is the
  // worker's, and so is every block queued behind it: the worker waits on
  // the device for the caller to read, the door's thread never does.
  bool DoorSends = false;
  static constexpr int32_t DoorSendLimit = 1024;
  // No receiving worker is started: the door's thread takes in what the
  // device holds through DoorReceivePass, in TakeInput (CharAvailable with
  // nothing queued, the wait for output room, a status or purge call) and
  // after each block of a page it sends or hands over, and it waits on the
  // device itself (InputDevice) in its idle wait. A key then wakes one
  // thread, the door's, instead of the worker and then the door. Whatever
  // the worker would have seen meanwhile (the caller's requests, the end of
  // the connection) waits in the device until the next of these, which
  // come at every wait and at least every block of a page.
  bool DoorReceives = false;
  // One worker serves both directions (on ReceiveProc, ending with
  // ReceiveDone); no sending thread is started.
  bool SingleWorker = false;
  // True from OutputFollows to OutputPaused while the device holds back
  // part-filled packets. The door's thread alone sets and reads it.
  bool DeviceHeld = false;

 protected:
  // For DoorSends: one send pass on the door's thread, under SendTurn, that
  // never waits for the device and wakes the sending worker for whatever
  // it leaves queued.
  virtual void DoorSendPass() { SendWake->Set(); }
  // For DoorSends, with nothing queued and under SendTurn: sends the door's
  // own block straight from where it lies, without waiting for the device
  // and without copying it into the queue first. Returns how many of its n
  // bytes went out (0 when the kind has something of its own to send
  // first); SendBlock queues the rest for the sending worker.
  virtual int32_t DoorSendDirect(const uint8_t* /*data*/, int32_t /*n*/) { return 0; }
  // For DoorReceives: one receive on the door's thread into the input
  // queue, as much as it has room for, waiting at most the time for the
  // device to have something. True when it took bytes off the device.
  virtual bool DoorReceivePass(uint32_t /*waitMs*/) { return false; }
  // Has the device hold part-filled packets back (on) or send what it holds
  // and stop holding (off). False when it cannot: then nothing is held and
  // nothing needs letting go. Called on the door's thread while the
  // workers may send; the device itself must take that.
  virtual bool HoldDevice(bool /*on*/) { return false; }

  // The worker loop: sleep on wake (at most WakeTimeout), run one pass when
  // woken unless a stop was asked for, and after the stop run finish, then
  // set done. The kinds' loops supply the pass.
  template <typename Pass, typename Finish>
  void RunWorkerLoop(platform::ManualResetSignal& wake, platform::ManualResetSignal& done,
                     Pass&& pass, Finish&& finish) {
    for (;;) {
      const bool woken = wake.Wait(WakeTimeout);
      if (woken && !StopRequested.load()) pass();
      if (StopRequested.load()) break;
    }
    finish();
    done.Set();
  }

  // The sending worker's loop: it sleeps until the door hands over a block
  // (each SendBlock it does not send itself sets the wake)
  // and then sends until the queue is empty. pass() sends once, says
  // whether it took bytes off the queue, and clears the wake before it
  // looks at the queue: a block queued after that look sets the wake again
  // and is served by the next pass, so nothing waits out a time-out, and
  // no wake is paid per pass. Each pass and finish() run under SendTurn.
  // A pass runs after every wait, whatever the wait answered. finish()
  // runs once the loop ends, before the done signal.
  template <typename Pass, typename Finish>
  void RunSendLoop(Pass&& pass, Finish&& finish) {
    for (;;) {
      SendWake->Wait(OutBuffer->Count() > 0 ? WakeTimeout : IdleSendWait);
      if (StopRequested.load()) break;
      for (;;) {
        bool took;
        {
          platform::LockHolder turn(*SendTurn);
          took = pass();
        }
        if (!took || StopRequested.load()) break;
      }
    }
    {
      platform::LockHolder turn(*SendTurn);
      finish();
    }
    SendDone->Set();
  }

  // For a worker that found the device unusable: asks both workers to end
  // and cuts their device waits short. The parts stay until StopWorkers.
  void RequestStop();

  // For the sending worker: copies up to n of the oldest queued bytes to
  // area under OutLock and notes the purge count; returns the count.
  int32_t CopyOutput(uint8_t* area, int32_t n, uint32_t& purgeMark);
  // For the sending worker, after a send without the lock: takes the sent
  // bytes off the queue, unless a purge since CopyOutput already did, and
  // tells a door waiting for room.
  void TakeSentOutput(int32_t sent, uint32_t purgeMark);
  // For the receiving worker: queues n received bytes and tells the door.
  void QueueInput(const uint8_t* data, int32_t n);

  // The four counts, read without a lock.
  void QueueCounts(int32_t& inFree, int32_t& outFree, int32_t& inUsed, int32_t& outUsed);
};

}  // namespace slangor
