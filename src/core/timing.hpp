// Clocks that code with timing rules takes as a parameter, so tests can drive time.
#pragma once
#include <chrono>
#include <functional>

namespace timing {

using Steady = std::chrono::steady_clock;
using Now = std::function<Steady::time_point()>;

inline Now steady_now() {
    return [] { return Steady::now(); };
}

}  // namespace timing
