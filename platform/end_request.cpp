#include <atomic>

#include "platform/process.h"

namespace slangor::platform {

namespace {
std::atomic<bool> endRequested{false};
}  // namespace

void RequestEndOfProgram() { endRequested.store(true); }
bool EndOfProgramRequested() { return endRequested.load(); }
void ClearEndOfProgramRequest() { endRequested.store(false); }

}  // namespace slangor::platform
