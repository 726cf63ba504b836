#include "comm/queued_channel.h"

#include <initializer_list>
#include <new>

namespace slangor {

using platform::EventSignal;
using platform::Lock;
using platform::LockHolder;
using platform::ManualResetSignal;
using platform::WakeDescriptor;
using platform::WorkerThread;

QueuedChannel::~QueuedChannel() { StopWorkers(); }

bool QueuedChannel::StartWorkers() {
  // Running workers are left exactly as they are, their stop request
  // included: a worker that asked for the stop itself must not be talked
  // out of it by a start that fails anyway.
  if (WorkersRunning.load()) return false;
  // A worker left running still uses the parts a new start would replace.
  if (AbandonedWorkers > 0) return false;
  StopRequested.store(false);
  WorkersRunning.store(true);

  SendWake.reset(new (std::nothrow) ManualResetSignal(false));
  ReceiveWake.reset(new (std::nothrow) ManualResetSignal(false));
  ReceiveDone.reset(new (std::nothrow) ManualResetSignal(false));
  SendDone.reset(new (std::nothrow) ManualResetSignal(false));
  if (!SendWake || !ReceiveWake || !ReceiveDone || !SendDone) return false;
  RoomSignal.reset(new (std::nothrow) ManualResetSignal(false));
  InputSignal.reset(new (std::nothrow) EventSignal());
  if (!RoomSignal || !InputSignal || !InputSignal->Valid()) return false;
  DeviceWake.reset(new (std::nothrow) WakeDescriptor());
  if (!DeviceWake || !DeviceWake->Valid()) return false;

  InBuffer.reset(new (std::nothrow) ChannelBuffer(ChannelBufferSize));
  OutBuffer.reset(new (std::nothrow) ChannelBuffer(ChannelBufferSize));
  if (!InBuffer || !InBuffer->Complete() || !OutBuffer || !OutBuffer->Complete()) return false;

  OutLock.reset(new (std::nothrow) Lock());
  SendTurn.reset(new (std::nothrow) Lock());
  if (!OutLock || !SendTurn) return false;
  if (!SingleWorker) {
    SendThread.reset(new (std::nothrow) WorkerThread());
    if (!SendThread || !SendThread->Start(SendProc, nullptr, WorkerStackSize)) return false;
  }

  InLock.reset(new (std::nothrow) Lock());
  if (!InLock) return false;
  outputRoom_ = RoomSignal.get();
  if (DoorReceives) {
    inputDevice_ = GetHandle();
    return true;
  }
  ReceiveThread.reset(new (std::nothrow) WorkerThread());
  if (!ReceiveThread || !ReceiveThread->Start(ReceiveProc, nullptr, WorkerStackSize)) {
    outputRoom_ = nullptr;
    return false;
  }
  inputArrived_ = InputSignal.get();
  return true;
}

void QueuedChannel::StopWorkers() {
  inputArrived_ = nullptr;
  inputDevice_ = -1;
  outputRoom_ = nullptr;
  StopRequested.store(true);
  WorkersRunning.store(false);
  if (DeviceWake) DeviceWake->Trigger();
  if (SendWake) SendWake->Set();
  if (ReceiveWake) ReceiveWake->Set();

  // Every device wait of a worker polls DeviceWake, so a worker sees the
  // stop within moments and sets its done signal; the grace only guards
  // against a worker that is not scheduled at all. Such a worker is never
  // killed (it may hold a lock or be inside the C library) but left to run.
  auto end = [&](std::unique_ptr<WorkerThread>& thread, ManualResetSignal* done) {
    if (!thread || !thread->Started()) return;
    if (done != nullptr && done->Wait(StopGrace)) {
      thread->Join();
    } else {
      thread->Abandon();
      ++AbandonedWorkers;
    }
  };
  end(SendThread, SendDone.get());
  end(ReceiveThread, ReceiveDone.get());

  if (AbandonedWorkers > 0) {
    // A worker left running still reaches the queues, signals, locks, the
    // wake descriptor and every field of the channel itself: nothing is
    // released, and ReleaseChannel keeps the whole channel for it.
    return;
  }

  SendThread.reset();
  ReceiveThread.reset();
  for (auto* signal : {&SendWake, &ReceiveWake, &ReceiveDone, &SendDone}) {
    if (*signal) (*signal)->Set();
    signal->reset();
  }
  OutLock.reset();
  SendTurn.reset();
  InLock.reset();
  InBuffer.reset();
  OutBuffer.reset();
  DeviceWake.reset();
  RoomSignal.reset();
  InputSignal.reset();
}

void ReleaseChannel(CommChannel* channel) {
  if (auto* queued = dynamic_cast<QueuedChannel*>(channel)) {
    queued->StopWorkers();
    // Left alive on purpose: a worker that missed its grace still runs on
    // the channel's fields. The process ends moments after the call does.
    if (queued->AbandonedWorkers > 0) return;
  }
  delete channel;
}

void QueuedChannel::RequestStop() {
  StopRequested.store(true);
  if (DeviceWake) DeviceWake->Trigger();
  if (SendWake) SendWake->Set();
  if (ReceiveWake) ReceiveWake->Set();
}

void QueuedChannel::QueueCounts(int32_t& inFree, int32_t& outFree, int32_t& inUsed,
                                int32_t& outUsed) {
  inFree = InBuffer ? InBuffer->FreeSpace() : 0;
  outFree = OutBuffer ? OutBuffer->FreeSpace() : 0;
  inUsed = InBuffer ? InBuffer->Count() : 0;
  outUsed = OutBuffer ? OutBuffer->Count() : 0;
}

void QueuedChannel::GetBufferStatus(int32_t& inFree, int32_t& outFree, int32_t& inUsed,
                                    int32_t& outUsed) {
  TakeInput();
  if (ReceiveWake) ReceiveWake->Set();
  if (SendWake) SendWake->Set();
  QueueCounts(inFree, outFree, inUsed, outUsed);
}

bool QueuedChannel::ReadyToSend(int32_t count) {
  // A block larger than the whole queue is ready once the queue is empty,
  // as SendBlock then takes what fits (and DoorSends may send all of it).
  return OutBuffer && OutBuffer->FreeSpace() >= (count < OutBuffer->Size ? count : OutBuffer->Size);
}

uint8_t QueuedChannel::GetChar() {
  uint8_t c = 0;
  int32_t got = 0;
  ReadBlock(&c, 1, got);
  return got == 1 ? c : 0;
}

bool QueuedChannel::SendChar(uint8_t c) {
  int32_t written = 0;
  SendBlock(&c, 1, written);
  return written == 1;
}

void QueuedChannel::SendBlock(const uint8_t* data, int32_t length, int32_t& written) {
  written = 0;
  if (!OutBuffer || !OutLock || !SendWake || !RoomSignal) return;
  // Only the door's thread queues, so a queue it finds empty stays empty
  // while it sends; a pass of the worker's cannot be in flight under the
  // turn. The bytes then leave in order, straight from the door's buffer.
  if (DoorSends && SendTurn && length > 0 && OutBuffer->Count() == 0 && SendTurn->TryEnter()) {
    const int32_t sent = DoorSendDirect(data, length);
    SendTurn->Leave();
    written = sent;
    data += sent;
    length -= sent;
    if (length == 0) {
      // As for a block handed to the worker, below.
      if (written > DoorSendLimit) TakeInput();
      return;
    }
  }
  const int32_t direct = written;
  // A block larger than the whole queue can never find room at once; waiting
  // for a full free queue queues what fits instead of waiting forever.
  const int32_t wanted = length < OutBuffer->Size ? length : OutBuffer->Size;
  // Once the caller is gone nothing drains the queue: waiting even a moment
  // per byte would hold the door for minutes over output nobody reads, so
  // the carrier is asked before each wait, and at least every millisecond.
  while (OutBuffer->FreeSpace() < wanted && Carrier()) {
    RoomSignal->Reset();
    if (OutBuffer->FreeSpace() >= wanted) break;
    RoomSignal->Wait(1);
  }
  {
    LockHolder hold(*OutLock);
    written = direct + OutBuffer->Put(length, data);
  }
  // A worker in the middle of a pass takes these bytes in its next one: the
  // wake is set after they are queued, and a pass clears it before it looks.
  if (DoorSends && SendTurn && OutBuffer->Count() <= DoorSendLimit && SendTurn->TryEnter()) {
    DoorSendPass();
    SendTurn->Leave();
    return;
  }
  SendWake->Set();
  // A block for the worker is a part of a page: with nobody else looking at
  // the caller's side, the door's thread does it once a block, so that the
  // caller's requests are answered and a hang-up seen while the page goes.
  TakeInput();
}

void QueuedChannel::ReadBlock(uint8_t* destination, int32_t length, int32_t& got) {
  got = 0;
  if (!InBuffer || !InLock || !ReceiveWake || !InputSignal) return;
  const int32_t wanted = length < InBuffer->Size ? length : InBuffer->Size;
  while (InBuffer->Count() < wanted && Carrier()) {
    if (DoorReceives) {
      DoorReceivePass(1);
      continue;
    }
    InputSignal->Reset();
    if (InBuffer->Count() >= wanted) break;
    InputSignal->Wait(1);
  }
  {
    LockHolder hold(*InLock);
    got = InBuffer->Get(true, length, destination);
  }
  // A receiving worker that found the queue full waits for room.
  if (got > 0) ReceiveWake->Set();
}

int32_t QueuedChannel::CopyOutput(uint8_t* area, int32_t n, uint32_t& purgeMark) {
  LockHolder hold(*OutLock);
  purgeMark = OutputPurges;
  return OutBuffer->Get(false, n, area);
}

void QueuedChannel::TakeSentOutput(int32_t sent, uint32_t purgeMark) {
  {
    LockHolder hold(*OutLock);
    // Only bytes are ever added behind the copied ones, so unless a purge
    // came between, the sent bytes are still the oldest in the queue.
    if (OutputPurges == purgeMark && sent > 0) OutBuffer->Get(true, sent, nullptr);
  }
  RoomSignal->Set();
}

void QueuedChannel::QueueInput(const uint8_t* data, int32_t n) {
  if (n > 0) {
    LockHolder hold(*InLock);
    InBuffer->Put(n, data);
  }
  // The door's thread queued these itself: nobody to tell.
  if (!DoorReceives) InputSignal->Set();
}

void QueuedChannel::PurgeOutput() {
  if (!OutBuffer || !OutLock) return;
  {
    LockHolder hold(*OutLock);
    OutBuffer->Clear();
    ++OutputPurges;
  }
  if (RoomSignal) RoomSignal->Set();
}

void QueuedChannel::PurgeInput() {
  if (!InBuffer || !InLock) return;
  // Without a receiving worker what has arrived still lies in the device:
  // it is taken in first (its requests answered), as far as the queue holds
  // it, so that the purge forgets what a worker would have queued by now.
  if (DoorReceives) {
    while (InBuffer->FreeSpace() > 0 && DoorReceivePass(0)) {
    }
  }
  {
    LockHolder hold(*InLock);
    InBuffer->Clear();
  }
  // A receiving worker that found the queue full sleeps until there is room:
  // there is now, and the caller's next key must not wait for its timeout.
  if (ReceiveWake) ReceiveWake->Set();
}

void QueuedChannel::OutputFollows() {
  if (!DeviceHeld) DeviceHeld = HoldDevice(true);
}

void QueuedChannel::OutputPaused() {
  // Only a device that holds pays for letting go: a key's echo, which
  // never fills the gather, costs no call at all here.
  if (!DeviceHeld) return;
  HoldDevice(false);
  DeviceHeld = false;
}

void QueuedChannel::Suspend(bool alsoClose) {
  // Whatever runs while the channel sleeps (a program of the sysop's) may
  // write to the device itself, and must not find it holding.
  OutputPaused();
  if (alsoClose) {
    Close();
  } else {
    StopWorkers();
  }
}

void QueuedChannel::TakeInput() {
  if (DoorReceives && WorkersRunning.load()) DoorReceivePass(0);
}

void QueuedChannel::SetWorkers(WorkerProc receiveWorker, WorkerProc sendWorker) {
  ReceiveProc = receiveWorker;
  SendProc = sendWorker;
}

}  // namespace slangor
