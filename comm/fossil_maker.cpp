/*
 * Creates the FOSSIL channel behind the CommChannel interface.
 */
#include "comm/channel_makers.h"
#include "comm/fossil.h"

namespace slangor {

// The caller owns the result, still unopened.
CommChannel* NewFossilChannel() { return new FossilChannel(); }

}  // namespace slangor
