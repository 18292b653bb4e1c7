#pragma once
// A decode held in progress: the seam through which the player's tests show that stopping,
// switching and closing never wait for the frame being decoded.

#include "player/PlayerInspect.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// Holds the first decode that reaches the decoder until released. A stop that waited for
// it would hang; the hold gives up after a minute and says so, so such a stop fails the test
// instead of hanging it.
class HeldDecode {
public:
    void Enter()
    {
        std::unique_lock lock(mu);
        if (++calls != 1)
            return;
        entered = true;
        cv.notify_all();
        if (!cv.wait_for(lock, std::chrono::minutes(1), [&] { return released; }))
            gaveUp = true;
        left = true;
    }
    bool WaitEntered()
    {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::minutes(1), [&] { return entered; });
    }
    // True while the held decode has neither been released nor given up.
    bool StillHeld()
    {
        std::lock_guard lock(mu);
        return entered && !left;
    }
    void Release()
    {
        std::lock_guard lock(mu);
        released = true;
        cv.notify_all();
    }

private:
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    bool entered = false, released = false, gaveUp = false, left = false;
};

// Holds the first decode of any player from construction to Release(); the decoder hook
// is taken away at the end of the scope.
class ScopedHeldDecode {
public:
    ScopedHeldDecode() : held(std::make_shared<HeldDecode>())
    {
        qxplayer::SetDecodeHook([h = held] { h->Enter(); });
    }
    ~ScopedHeldDecode()
    {
        held->Release();
        qxplayer::SetDecodeHook(nullptr);
    }
    HeldDecode* operator->() { return held.get(); }

private:
    std::shared_ptr<HeldDecode> held;
};
