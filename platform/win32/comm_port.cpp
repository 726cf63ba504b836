// The Win32 communications API with overlapped transfers: one OVERLAPPED
// record and one manual-reset completion event per direction.
#include "platform/win32/win32.h"

#include "platform/comm_port.h"

namespace slangor::platform {

namespace {

// Drives a serial port through int32_t handles, which are turned back into Win32 handles at the
// calls that need them. Line settings go through GetLine, which keeps the whole DCB so that
// SetLine can build on it. Transfers need PrepareTransfers first; StartTransfer then either
// finishes at once or leaves the transfer pending, and a pending one is followed with
// AwaitTransfer or ended with CancelTransfer. The two directions have their own record and event,
// so a read and a write can be under way together, but not two of the same direction.
class Win32CommPort : public CommPort {
 public:
  ~Win32CommPort() override { ReleaseTransfers(); }

  int32_t Open(const std::string& name, uint32_t& error) override {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.lpSecurityDescriptor = nullptr;
    inheritable.bInheritHandle = TRUE;
    // CreateFileA may leave the thread's error code alone when it succeeds, so an older code would
    // otherwise be reported in error.
    SetLastError(0);
    HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inheritable,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    error = GetLastError();
    return port == INVALID_HANDLE_VALUE ? -1 : IntFromHandle(port);
  }

  void Close(int32_t port) override { CloseHandle(HandleFromInt(port)); }
  uint32_t LastError() override { return GetLastError(); }

  bool SetupQueues(int32_t port, uint32_t input, uint32_t output) override {
    return SetupComm(HandleFromInt(port), input, output) != FALSE;
  }

  bool SetReadImmediately(int32_t port) override {
    COMMTIMEOUTS timeouts{};
    // With this interval at its maximum and both read totals zero, a read returns at once with the
    // bytes already received, even if there are none.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    return SetCommTimeouts(HandleFromInt(port), &timeouts) != FALSE;
  }

  bool GetLine(int32_t port, PortLine& line) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(HandleFromInt(port), &dcb)) return false;
    line.BaudRate = dcb.BaudRate;
    line.ByteSize = dcb.ByteSize;
    line.Parity = dcb.Parity;
    line.StopBits = dcb.StopBits;
    line.Binary = dcb.fBinary;
    line.ParityCheck = dcb.fParity;
    line.DtrControl = uint8_t(dcb.fDtrControl);
    line.RtsControl = uint8_t(dcb.fRtsControl);
    line.OutxCtsFlow = dcb.fOutxCtsFlow;
    line.OutX = dcb.fOutX;
    line.InX = dcb.fInX;
    lastDcb_ = dcb;
    return true;
  }

  // Needs an earlier GetLine that succeeded on the same port: before one, lastDcb_ is all zero,
  // and so would be the fields not set here.
  bool SetLine(int32_t port, const PortLine& line) override {
    // The fields the channel does not know keep the values GetLine read.
    DCB dcb = lastDcb_;
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = line.BaudRate;
    dcb.ByteSize = line.ByteSize;
    dcb.Parity = line.Parity;
    dcb.StopBits = line.StopBits;
    dcb.fBinary = line.Binary;
    dcb.fParity = line.ParityCheck;
    // The DCB field is two bits wide, so only the values 0 to 3 fit.
    dcb.fDtrControl = line.DtrControl & 3;
    dcb.fRtsControl = line.RtsControl & 3;
    dcb.fOutxCtsFlow = line.OutxCtsFlow;
    dcb.fOutX = line.OutX;
    dcb.fInX = line.InX;
    return SetCommState(HandleFromInt(port), &dcb) != FALSE;
  }

  bool ModemStatus(int32_t port, uint32_t& status) override {
    DWORD bits = 0;
    const BOOL ok = GetCommModemStatus(HandleFromInt(port), &bits);
    status = ok ? bits : 0;
    return ok != FALSE;
  }

  bool SetDtr(int32_t port, bool on) override {
    return EscapeCommFunction(HandleFromInt(port), on ? SETDTR : CLRDTR) != FALSE;
  }

  bool WaitingBytes(int32_t port, uint32_t& count) override {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(HandleFromInt(port), &errors, &status)) {
      count = 0;
      return false;
    }
    count = status.cbInQue;
    return true;
  }

  void Purge(int32_t port, bool output) override {
    // Empties the driver's buffer for one direction; a transfer still pending is not aborted by
    // these flags.
    PurgeComm(HandleFromInt(port), output ? PURGE_TXCLEAR : PURGE_RXCLEAR);
  }

  void Flush(int32_t port) override { FlushFileBuffers(HandleFromInt(port)); }

  bool PrepareTransfers() override {
    // Frees the events of an earlier call, so preparing twice leaks no handle.
    ReleaseTransfers();
    for (Transfer& t : transfers_) {
      t.Event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
      if (t.Event == nullptr) return false;
    }
    return true;
  }

  void ReleaseTransfers() override {
    for (Transfer& t : transfers_) {
      if (t.Event == nullptr) continue;
      SetEvent(t.Event);
      CloseHandle(t.Event);
      // Cleared so that a second release, such as the destructor's, does not close the handle
      // again, and StartTransfer refuses to run.
      t.Event = nullptr;
    }
  }

  // After Pending, area must stay valid and untouched until the transfer has ended, as the system
  // still uses it.
  TransferStart StartTransfer(TransferDirection direction, int32_t port, uint8_t* area, uint32_t n,
                              uint32_t& count) override {
    Transfer& t = For(direction);
    count = 0;
    if (t.Event == nullptr) return TransferStart::Failed;
    t.Record = OVERLAPPED{};
    t.Record.hEvent = t.Event;
    ResetEvent(t.Event);
    DWORD moved = 0;
    const HANDLE h = HandleFromInt(port);
    const BOOL ok = direction == TransferDirection::Read ? ReadFile(h, area, n, &moved, &t.Record)
                                                         : WriteFile(h, area, n, &moved, &t.Record);
    if (!ok)
      return GetLastError() == ERROR_IO_PENDING ? TransferStart::Pending : TransferStart::Failed;
    if (!GetOverlappedResult(h, &t.Record, &moved, FALSE)) return TransferStart::Failed;
    count = moved;
    return TransferStart::Done;
  }

  // When both handles are signalled the lower index wins, so a finished transfer counts as Done
  // even if stop is triggered too. TimedOut and Stopped leave the transfer running.
  TransferWait AwaitTransfer(TransferDirection direction, int32_t port, uint32_t milliseconds,
                             const WakeDescriptor* stop, uint32_t& count) override {
    Transfer& t = For(direction);
    count = 0;
    HANDLE watch[2] = {t.Event, nullptr};
    DWORD n = 1;
    if (stop != nullptr && stop->Valid()) watch[n++] = HandleFromInt(stop->Handle());
    const DWORD r = WaitForMultipleObjects(n, watch, FALSE, milliseconds);
    if (r == WAIT_OBJECT_0) {
      DWORD moved = 0;
      if (!GetOverlappedResult(HandleFromInt(port), &t.Record, &moved, FALSE))
        return TransferWait::Failed;
      count = moved;
      return TransferWait::Done;
    }
    if (r == WAIT_OBJECT_0 + 1) return TransferWait::Stopped;
    return r == WAIT_TIMEOUT ? TransferWait::TimedOut : TransferWait::Failed;
  }

  // CancelIo reaches only transfers the calling thread started on this handle, in either
  // direction, so the starting thread must call this. count receives what moved before the end: 40
  // if a 100-byte write got that far.
  void CancelTransfer(TransferDirection direction, int32_t port, uint32_t& count) override {
    Transfer& t = For(direction);
    const HANDLE h = HandleFromInt(port);
    CancelIo(h);
    // Waits for the end the cancel brings: until then the system still
    // writes into the record and the area.
    DWORD moved = 0;
    GetOverlappedResult(h, &t.Record, &moved, TRUE);
    count = moved;
  }

 private:
  struct Transfer {
    OVERLAPPED Record{};
    HANDLE Event = nullptr;
  };
  Transfer& For(TransferDirection d) { return transfers_[d == TransferDirection::Read ? 0 : 1]; }

  Transfer transfers_[2];
  DCB lastDcb_{};
};

}  // namespace

std::unique_ptr<CommPort> CreateCommPort() { return std::make_unique<Win32CommPort>(); }

}  // namespace slangor::platform
