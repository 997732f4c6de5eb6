#pragma once

#include <functional>

namespace dupsnoop::platform::host {

// Makes a failed allocation on the calling thread end the run through the fatal error path:
// a reserve kept for the purpose is given back, so that the message can still be shown, and
// onExhausted, which must not return, is called. A failure on another thread, a second one,
// or one after endMemoryRouting throws std::bad_alloc, as it would without this.
void routeMemoryExhaustion(std::function<void()> onExhausted);

// From here on a failed allocation throws std::bad_alloc: an end that has begun (a failure
// while the last screen is drawn, say) does not start a second one.
void endMemoryRouting();

}  // namespace dupsnoop::platform::host
