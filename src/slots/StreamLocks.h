#pragma once
// The process-wide locks of stream input and outgoing streaming: the stream-status lock guards
// every slot's stream status text; the cast lock lets only one slot at a time log in to a
// streaming server. Opening an incoming stream takes none of them: the slots' stream threads
// connect side by side (see TSlotInfo::StreamThreadProc).
// Thread contract: any thread. None of them is taken while a slot's fCS or another of them is
// held.
#include <mutex>

namespace velloran::slots {

std::mutex& StreamStatusLock();
std::mutex& StreamCastLock();

}  // namespace velloran::slots
