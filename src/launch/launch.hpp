// The game launch.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/timing.hpp"

namespace launch {

// The launch's progress sink: phase, message, count done, count in total.
using Sink = std::function<void(const std::string& phase, const std::string& message, std::uint64_t done,
                                std::uint64_t total)>;
// A progress callback: count done, count in total.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// A progress callback that forwards to the sink at most every 80 ms; the first call and the
// call for the last item always go through. Copies share the time of the last forward.
Progress throttled(std::shared_ptr<const Sink> sink, std::string phase, std::string message,
                   timing::Now now = timing::steady_now());

}  // namespace launch
