// The tests' one wait for an event: by the clock, with a deadline long enough for a loaded
// machine, never a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

// Waits, looking every 5 ms, for at most a minute, until done() holds; whether it did.
template <typename F>
bool within_a_minute(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
