// The clock and the sleep of every tunnel wait: the agent's start, the tries of a tunnel, the
// address watchers' polls and the link's claim flow.
#pragma once
#include <functional>

#include "core/tasks.hpp"
#include "core/timing.hpp"

namespace playit {

// The sleep answers false when the launcher exits.
namespace waits {
timing::Steady::time_point now();
bool sleep(timing::Steady::duration wait);
// The same, ended early (false) when `wake` is raised instead of at the launcher's exit.
bool sleep(timing::Steady::duration wait, const tasks::Cancel& wake);
}  // namespace waits

namespace test_hooks {
// A stand-in sleep: answers false when its flag was raised.
using Sleep = std::function<bool(const tasks::Cancel& wake, timing::Steady::duration wait)>;
// The one clock and sleep of the tunnel waits (the agent's 60 s, the 5 s between tries, the
// watchers' polls); empty ones restore the real ones. The sleep answers false to end the wait.
void set_tunnel_waits(timing::Now now, Sleep sleep);
}  // namespace test_hooks

}  // namespace playit
