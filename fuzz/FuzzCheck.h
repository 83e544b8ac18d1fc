#pragma once

// A property every input must keep: when it does not hold, the target says
// which and aborts, and libFuzzer keeps the input as a crash.

#include <cstdio>
#include <cstdlib>

inline void fuzzCheck(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
