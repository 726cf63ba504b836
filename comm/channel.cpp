#include "comm/channel.h"

#include "platform/sockets.h"

namespace slangor {

CommChannel* Channel = nullptr;

CommChannel::CommChannel() = default;

CommChannel::~CommChannel() = default;

Text CommChannel::DriverInfo() { return Text(); }

bool CommChannel::OpenedOk() { return !InitFailed; }

void CommChannel::SendBlockIdle(const uint8_t* data, int32_t length, int32_t& written,
                                IdleProc /*idle*/) {
  SendBlock(data, length, written);
}

void CommChannel::WaitUntilSent(IdleProc idle) {
  int32_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
  GetBufferStatus(inFree, outFree, inUsed, outUsed);
  // Returns once at most one byte is still queued, or at once when the
  // caller is gone: nothing would ever drain the queue then.
  while (outUsed > 1) {
    if (!Carrier()) return;
    GetBufferStatus(inFree, outFree, inUsed, outUsed);
    if (idle != nullptr) {
      idle();
      idle();
    }
  }
}

void CommChannel::SendString(const Text& text) {
  int32_t written = 0;
  SendBlock(reinterpret_cast<const uint8_t*>(text.c_str()), static_cast<int32_t>(text.size()),
            written);
}

void CommChannel::SetFlowControl(bool /*softwareSend*/, bool /*softwareReceive*/,
                                 bool /*hardware*/) {}

void CommChannel::SetErrorText(const char* message, int32_t code) {
  // Text cuts at 255 on every append, so the code and system text are kept
  // only as far as they fit behind the message.
  Text result(message);
  result += IntToStr(code);
  result += " / ";
  result += platform::SystemErrorText(code);
  ErrorText = result;
}

}  // namespace slangor
