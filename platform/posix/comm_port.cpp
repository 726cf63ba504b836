// POSIX has no Win32 communications API: the single-worker serial channel
// finds no port here (the Linux door reaches serial callers through the
// serial channel's other form). Every call fails as for a missing device.
#include <cerrno>

#include "platform/comm_port.h"

namespace slangor::platform {

namespace {

class NoCommPort : public CommPort {
 public:
  int32_t Open(const std::string&, uint32_t& error) override {
    error = ENODEV;
    return -1;
  }
  void Close(int32_t) override {}
  uint32_t LastError() override { return ENODEV; }
  bool SetupQueues(int32_t, uint32_t, uint32_t) override { return false; }
  bool SetReadImmediately(int32_t) override { return false; }
  bool GetLine(int32_t, PortLine&) override { return false; }
  bool SetLine(int32_t, const PortLine&) override { return false; }
  bool ModemStatus(int32_t, uint32_t& status) override {
    status = 0;
    return false;
  }
  bool SetDtr(int32_t, bool) override { return false; }
  bool WaitingBytes(int32_t, uint32_t& count) override {
    count = 0;
    return false;
  }
  void Purge(int32_t, bool) override {}
  void Flush(int32_t) override {}
  bool PrepareTransfers() override { return true; }
  void ReleaseTransfers() override {}
  TransferStart StartTransfer(TransferDirection, int32_t, uint8_t*, uint32_t, uint32_t& count) override {
    count = 0;
    return TransferStart::Failed;
  }
  TransferWait AwaitTransfer(TransferDirection, int32_t, uint32_t, const WakeDescriptor*,
                             uint32_t& count) override {
    count = 0;
    return TransferWait::Failed;
  }
  void CancelTransfer(TransferDirection, int32_t, uint32_t& count) override { count = 0; }
};

}  // namespace

std::unique_ptr<CommPort> CreateCommPort() { return std::make_unique<NoCommPort>(); }

}  // namespace slangor::platform
