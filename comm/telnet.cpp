#include "comm/telnet.h"

#include <cstring>
#include <new>

#include "platform/sockets.h"

namespace slangor {

using platform::LockHolder;

bool TelnetChannel::SocketLibraryStarted = false;

TelnetFilterState::TelnetFilterState() {
  options[TelnetOptionBinary] = OptionOffered;
  options[TelnetOptionEcho] = OptionOffered;
}

uint8_t TelnetFilterState::Answer(uint8_t command, uint8_t option) {
  uint8_t& state = options[option];
  if (state == OptionOffered) {
    // The peer's answer to the door's own WILL, either way: an answer is
    // never answered, or the two sides would go on acknowledging each other.
    state = command == TelnetDo ? OptionOn : OptionOff;
    return 0;
  }
  // A request for the state the option is in already is not acknowledged.
  if ((command == TelnetDo) == (state == OptionOn)) return 0;
  if (command == TelnetDont) {
    // A stop is always agreed to; once the answers are used up, silently.
    state = OptionOff;
    if (answers[option] >= TelnetAnswersPerOption) return 0;
    ++answers[option];
    return TelnetWont;
  }
  if (answers[option] >= TelnetAnswersPerOption) return 0;
  ++answers[option];
  if (!TelnetDoorWants(option)) return TelnetWont;
  state = OptionOn;
  return TelnetWill;
}

uint8_t TelnetFilterState::AnswerPeer(uint8_t command, uint8_t option) {
  bool& on = peerOptions[option];
  // A client that keeps the rules does not offer what is in force or stop
  // what is off; if one does, it is no request, and answering it could
  // start an exchange of acknowledgements.
  if ((command == TelnetWill) == on) return 0;
  if (answers[option] >= TelnetAnswersPerOption) {
    // Out of answers: a stop still holds, silently.
    if (command == TelnetWont) on = false;
    return 0;
  }
  ++answers[option];
  if (command == TelnetWont) {
    on = false;
    return TelnetDont;
  }
  if (!TelnetDoorTakesFromPeer(option)) return TelnetDont;
  on = true;
  return TelnetDo;
}

int32_t TelnetEscape(const uint8_t* in, int32_t n, uint8_t* out) {
  // Runs without a 255 are copied whole; text rarely holds one.
  int32_t m = 0;
  const uint8_t* p = in;
  const uint8_t* end = in + n;
  while (p < end) {
    const void* found = std::memchr(p, TelnetIac, static_cast<std::size_t>(end - p));
    const uint8_t* stop = found ? static_cast<const uint8_t*>(found) + 1 : end;
    const int32_t run = static_cast<int32_t>(stop - p);
    std::memcpy(out + m, p, static_cast<std::size_t>(run));
    m += run;
    if (found) out[m++] = TelnetIac;
    p = stop;
  }
  return m;
}

int32_t TelnetSentSourceBytes(const uint8_t* in, int32_t n, int32_t sent, bool& secondHalfOwed) {
  secondHalfOwed = false;
  int32_t escaped = 0;
  int32_t i = 0;
  for (; i < n; ++i) {
    const int32_t size = in[i] == TelnetIac ? 2 : 1;
    if (escaped + size <= sent) {
      escaped += size;
      continue;
    }
    if (size == 2 && escaped + 1 == sent) {
      secondHalfOwed = true;
      ++i;
    }
    break;
  }
  return i;
}

TelnetChannel::TelnetChannel() = default;

TelnetChannel::~TelnetChannel() {
  // Here and not in the base: the workers use this channel's own fields,
  // which are gone once the base destructor runs.
  StopWorkers();
  // The BBS gets its socket back as it handed it over.
  if (SavedNoDelay == 0) platform::SocketSetNoDelay(Socket, 0);
  if (SavedHold == 1 || (SavedHold == 0 && DeviceHeld)) platform::SocketSetHold(Socket, SavedHold);
}

bool TelnetChannel::StartSocketLibrary(int32_t& code) {
  code = 0;
  if (SocketLibraryStarted) return true;
  // Counted as started only when it did start, so that a later channel in
  // the same process tries again instead of working without a library.
  if (!platform::StartSocketLibrary(code)) return false;
  SocketLibraryStarted = true;
  return true;
}

void TelnetChannel::OpenOnHandle(int32_t handle) {
  Socket = handle;
  // The library comes first: the socket was made in the BBS's process, and
  // in this one no socket call works before the library is started.
  int32_t code = 0;
  const bool libraryUp = StartSocketLibrary(code);
  if (!libraryUp) {
    SetErrorText("Error in initializing socket, #", code);
    InitFailed = true;
  } else if (!platform::IsSocketHandle(handle)) {
    // A pipe or a file where the drop file names a socket: every transfer
    // on it would fail, and the call would only run out its time unheard.
    // Nothing is written to it.
    InitFailed = true;
    return;
  } else {
    // The sending worker takes what is queued the moment it wakes, often the
    // first byte of an echo alone; with coalescing on, the rest of it would
    // wait for the caller's delayed acknowledgement (some 40 ms per echo).
    // A socket that refuses the setting is still a usable connection: it is
    // only slower, so it is no error of the channel, and SavedNoDelay (-1)
    // says there is nothing to give back.
    SavedNoDelay = platform::SocketSetNoDelay(Socket, 1);
    SavedHold = platform::SocketSetHold(Socket, 0);
  }
  // The announcements go out before the workers start, so that nothing the
  // workers write (an early answer to the peer's own requests) can get
  // ahead of them.
  Announce();
  if (libraryUp) InitFailed = !StartWorkers();
}

void TelnetChannel::Announce() {
  SendOptionReply(TelnetWill, TelnetOptionEcho);
  SendOptionReply(TelnetWill, TelnetOptionBinary);
}

bool TelnetChannel::OpenPort(int32_t, int32_t, uint8_t, char, uint8_t) { return true; }

bool TelnetChannel::OpenPortNumber(int32_t /*port*/) {
  InitFailed = !StartWorkers();
  return !InitFailed;
}

void TelnetChannel::GetModemStatus(uint8_t& lineStatus, uint8_t& modemStatus) {
  lineStatus = 0;
  modemStatus = Carrier() ? 0x88 : 0x08;
}

void TelnetChannel::SetLine(int32_t, char, uint8_t, uint8_t) {}

int32_t TelnetChannel::GetSpeed() { return 115200; }

void TelnetChannel::SetDtr(bool on) {
  if (!on) Close();
}

bool TelnetChannel::CharAvailable() {
  if (!InBuffer) return false;
  // Where the door's thread receives, an empty queue is the moment to look
  // at the socket; a queued byte is taken first, and the socket stays as it
  // is until the queue runs dry.
  if (InBuffer->Count() == 0) TakeInput();
  return InBuffer->Count() > 0;
}

// The receiving side notes a closed connection as soon as it sees it (the
// worker at once, the door's thread at its next look at the socket);
// asking costs nothing.
bool TelnetChannel::Carrier() { return CarrierUp.load(); }

int32_t TelnetChannel::GetHandle() { return Socket; }

void TelnetChannel::Close() {
  if (KeepOpen || Socket == -1) return;
  StopWorkers();
  platform::SocketShutdown(Socket);
  platform::SocketClose(Socket);
  Socket = -1;
}

void TelnetChannel::Resume(bool reopen) {
  if (reopen) {
    OpenPortNumber(0);
  } else {
    StartWorkers();
  }
}

void TelnetChannel::SendOptionReply(uint8_t command, uint8_t option) {
  const uint8_t bytes[3] = {TelnetIac, command, option};
  platform::SocketSend(Socket, bytes, 3, DeviceWake.get());
}

void TelnetChannel::QueueOptionReply(uint8_t command, uint8_t option) {
  const uint8_t bytes[3] = {TelnetIac, command, option};
  QueueReply(bytes, 3);
}

bool TelnetChannel::QueueReply(const uint8_t* bytes, int32_t n) {
  LockHolder hold(ReplyLock);
  if (ReplyQueued + n > ReplyRoom) return false;
  std::memcpy(ReplyQueue + ReplyQueued, bytes, static_cast<std::size_t>(n));
  ReplyQueued += n;
  return true;
}

void TelnetChannel::LoseCarrier(const char* message, int32_t code) {
  // Only the first loss is recorded. Later passes find the same closed
  // connection again; rewriting the text each time would race with the
  // door reading it after it saw the carrier go.
  if (LossRecorded.exchange(true)) return;
  SetErrorText(message, code);
  CarrierUp.store(false);
  // A door waiting for the caller's next key must see the loss at once.
  InputSignal->Set();
}

void TelnetChannel::LoseCarrierBecause(const Text& text) {
  if (LossRecorded.exchange(true)) return;
  ErrorText = text;
  LossIsPeers.store(true);
  CarrierUp.store(false);
  InputSignal->Set();
}

void TelnetChannel::ReceiveLoop(void* /*parameter*/) {
  // The worker sleeps in the socket's own wait (beside the wake descriptor
  // that a stop triggers), not on its wake signal: bytes and hang-ups are
  // seen the moment they arrive, and nobody has to ask the socket for them.
  while (!StopRequested.load()) ReceivePass();
  ReceiveDone->Set();
}

void TelnetChannel::ReceivePass() {
  if (!CarrierUp.load()) {
    // Nothing more can come; wait for the stop.
    ReceiveWake->Wait(WakeTimeout);
    ReceiveWake->Reset();
    return;
  }
  ReceiveWake->Reset();
  if (InBuffer->FreeSpace() <= 0) {
    // The door has not taken what came; its next read sets the wake.
    ReceiveWake->Wait(WakeTimeout);
    return;
  }
  Receive(false);
}

bool TelnetChannel::DoorReceivePass(uint32_t waitMs) {
  const bool ready =
      CarrierUp.load() && !StopRequested.load() && InBuffer && InBuffer->FreeSpace() > 0;
  if (!ready) {
    // Nothing can come in; a caller that asked to wait waits all the same,
    // so that a read looping on this never spins.
    if (waitMs > 0) platform::RealPauseMs(waitMs);
    return false;
  }
  // With no send in flight and no wait asked for, the receive is its own
  // look: one system call for a key instead of two.
  if (waitMs == 0 && SendTurn && SendTurn->TryEnter()) {
    SendTurn->Leave();
    return Receive(true);
  }
  // Else asked first: the look takes no lock, where a receive takes the
  // socket's own, which the sending worker holds through each send of a
  // page; a receive on every block would wait out each send.
  if (platform::SocketReadable(Socket, waitMs) == 0) return false;
  return Receive(true);
}

bool TelnetChannel::Receive(bool fromDoor) {
  int32_t n = InBuffer->FreeSpace();
  if (n > ReceiveChunk) n = ReceiveChunk;
  // No lock while receiving: with a blocking socket the worker's receive
  // waits for the caller, and the door must still take queued bytes
  // meanwhile. The staging area belongs to the receiving side alone.
  uint8_t* area = InBuffer->Staging.get();
  const int32_t r = fromDoor ? platform::SocketReceiveNow(Socket, area, n)
                             : platform::SocketReceive(Socket, area, n, DeviceWake.get());
  if (StopRequested.load()) return false;
  if (r == 0) {
    LoseCarrier("Error in communications(1), #", platform::LastSocketError());
    return false;
  }
  if (r < 0) {
    const int32_t code = platform::LastSocketError();
    if (platform::IsWouldBlock(code)) return false;
    LoseCarrier("Error in communications(2), #", code);
    RequestStop();
    return false;
  }

  bool answered = false;
  const int32_t kept = TakeReceived(area, r, answered);
  if (kept > 0) QueueInput(area, kept);
  if (!answered) return true;
  // The answers go out as the door's own small sends do: at once on this
  // thread when no send is in flight, else with the worker's next pass.
  if (fromDoor && DoorSends && SendTurn->TryEnter()) {
    DoorSendPass();
    SendTurn->Leave();
  } else {
    SendWake->Set();
  }
  return true;
}

int32_t TelnetChannel::TakeReceived(uint8_t* area, int32_t n, bool& answered) {
  return TelnetFilterBytes(FilterState, area, n, area,
                           [this, &answered](uint8_t command, uint8_t option) {
                             QueueOptionReply(command, option);
                             answered = true;
                           });
}

void TelnetChannel::SendLoop(void* /*parameter*/) {
  {
    // Under the turn: the door's thread may already run a pass of its own.
    LockHolder turn(*SendTurn);
    SendWork.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(SendWorkRoom)]);
  }
  if (!SendWork) {
    // Without the area nothing can ever be sent; a door that kept queueing
    // would wait for room forever. Ending the call is the honest answer.
    CarrierUp.store(false);
    RequestStop();
  }
  // Whatever is queued goes out the moment the door hands it over: an echo
  // must not wait, and a page comes in large blocks already.
  RunSendLoop([this] { return SendPass(false); }, [this] { SendWork.reset(); });
}

void TelnetChannel::DoorSendPass() {
  // Before the worker made its area (or after it let it go) the worker
  // sends, as it always can.
  if (!SendWork) {
    SendWake->Set();
    return;
  }
  SendPass(true);
}

int32_t TelnetChannel::DoorSendDirect(const uint8_t* data, int32_t n) {
  // Half a doubled 255 still owed, or a 255 to double: the pass that
  // escapes owns those, behind the queue. Answers to the peer go first and
  // whole, as in every pass. Nothing here needs the worker's area.
  if (SecondHalfOwed || StopRequested.load()) return 0;
  if (!SendReplies(true)) return 0;
  if (std::memchr(data, TelnetIac, static_cast<std::size_t>(n)) != nullptr) return 0;
  const int32_t w = Send(data, n, true);
  if (w >= 0) return w;
  SendAgainAfter(w, platform::LastSocketError());
  return 0;
}

bool TelnetChannel::HoldDevice(bool on) {
  // A socket without the setting is never held; the same goes for one the
  // channel has given up (closed, or never opened on a TCP socket).
  if (SavedHold < 0 || Socket < 0) return false;
  return platform::SocketSetHold(Socket, on ? 1 : 0) >= 0;
}

int32_t TelnetChannel::Send(const uint8_t* area, int32_t n, bool fromDoor) {
  return fromDoor ? platform::SocketSendNow(Socket, area, n)
                  : platform::SocketSend(Socket, area, n, DeviceWake.get());
}

void TelnetChannel::SendAgainAfter(int32_t result, int32_t code) {
  // A short send or a wait cut short comes back at once for the rest. A
  // connection that failed outright is not retried in a tight loop (that
  // would keep OutLock from the door); the next SendBlock or status call
  // wakes this worker again.
  if (result >= 0 || platform::IsWouldBlock(code)) {
    SendWake->Set();
    return;
  }
  // A send that can never work again (no socket, a connection that is
  // over) is the end of the call, as the receiving side's loss is: a door
  // waiting for room would otherwise wait out its time with the caller
  // long gone, or the receiving side never come to know.
  if (platform::IsFinalSocketError(code)) {
    LoseCarrier("Error in communications(3), #", code);
    RequestStop();
  }
}

bool TelnetChannel::SendReplies(bool fromDoor) {
  {
    LockHolder hold(ReplyLock);
    int32_t moved = ReplyRoom - ReplyOutCount;
    if (moved > ReplyQueued) moved = ReplyQueued;
    std::memcpy(ReplyOut + ReplyOutCount, ReplyQueue, static_cast<std::size_t>(moved));
    ReplyOutCount += moved;
    std::memmove(ReplyQueue, ReplyQueue + moved, static_cast<std::size_t>(ReplyQueued - moved));
    ReplyQueued -= moved;
  }
  if (ReplyOutCount == 0) return true;
  const int32_t w = Send(ReplyOut, ReplyOutCount, fromDoor);
  const int32_t code = platform::LastSocketError();
  if (w > 0) {
    std::memmove(ReplyOut, ReplyOut + w, static_cast<std::size_t>(ReplyOutCount - w));
    ReplyOutCount -= w;
  }
  if (ReplyOutCount == 0) return true;
  SendAgainAfter(w, code);
  return false;
}

bool TelnetChannel::SendPass(bool fromDoor) {
  SendWake->Reset();

  if (!SendOwed(fromDoor)) return false;
  if (!SendReplies(fromDoor) || !OutputAllowed()) return false;

  // The bytes are copied out under the lock and sent without it: a caller
  // who stops reading holds up this worker only, never the door, which
  // goes on queueing (while there is room) and running its checks.
  uint8_t* source = OutBuffer->Staging.get();
  uint32_t purgeMark = 0;
  const int32_t n = CopyOutput(source, OutBuffer->Size, purgeMark);
  if (n == 0) return false;
  const uint8_t* wire = source;
  const int32_t m = WireForm(source, n, wire);
  if (StopRequested.load()) return false;
  const int32_t w = Send(wire, m, fromDoor);
  const int32_t code = platform::LastSocketError();
  int32_t taken = 0;
  if (w == m) {
    taken = n;
  } else if (w > 0) {
    taken = SentSource(source, n, m, w);
  }
  TakeSentOutput(taken, purgeMark);
  if (w != m) SendAgainAfter(w, code);
  return taken > 0;
}

bool TelnetChannel::SendOwed(bool fromDoor) {
  // A doubled 255 cut in two by the last send: its second half goes first
  // and alone, before anything else may touch the stream.
  if (!SecondHalfOwed) return true;
  const uint8_t iac = TelnetIac;
  const int32_t w = Send(&iac, 1, fromDoor);
  const int32_t code = platform::LastSocketError();
  if (w != 1) {
    SendAgainAfter(w, code);
    return false;
  }
  SecondHalfOwed = false;
  return true;
}

int32_t TelnetChannel::WireForm(const uint8_t* source, int32_t n, const uint8_t*& wire) {
  // Text rarely holds a 255; without one the bytes go out as they are.
  if (std::memchr(source, TelnetIac, static_cast<std::size_t>(n)) == nullptr) return n;
  wire = SendWork.get();
  return TelnetEscape(source, n, SendWork.get());
}

int32_t TelnetChannel::SentSource(const uint8_t* source, int32_t n, int32_t /*m*/, int32_t w) {
  bool owed = false;
  const int32_t taken = TelnetSentSourceBytes(source, n, w, owed);
  SecondHalfOwed = owed;
  return taken;
}

}  // namespace slangor
