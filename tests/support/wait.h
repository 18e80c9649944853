#pragma once
// Polling for something the engine's threads do, with a generous limit: a
// test that fails says what it waited for instead of hanging.
#include "platform/thread.h"

namespace kova::test {

// Polls until done() or about limitMs passed; the last answer of done().
template <typename F>
bool WaitUntil(F done, int limitMs = 60000) {
    for (int waited = 0; waited < limitMs; waited += 20) {
        if (done()) return true;
        platform::SleepMs(20);
    }
    return done();
}

}  // namespace kova::test
