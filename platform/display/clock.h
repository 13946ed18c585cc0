// Time for the display's waits and throttles.
#pragma once

#include <time.h>

// Milliseconds on a clock that only goes forward.
inline long long monotonic_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
