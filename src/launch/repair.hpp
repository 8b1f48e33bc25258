// Repairing an installation: every game file a standard instance needs is checked by hash and
// fetched again when missing or damaged, its mods are brought back in step and its installed
// marker rewritten. One repair runs at a time; what others read of it (the slot and
// `repairing`) sits in launch/repair_state.hpp.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/timing.hpp"
#include "launch/repair_state.hpp"
#include "net/net_download.hpp"

namespace commands {
class Table;
}

namespace repair {

// Frees the repair slot when it goes, whichever way the repair ends.
class Guard {
public:
    Guard() = default;
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// The answer of the command: files verified, and files replaced or found changed.
struct RepairSummary {
    std::uint64_t checked = 0;
    std::uint64_t fixed = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("checked", &RepairSummary::checked, jsonutil::Rule::required),
        jsonutil::field("fixed", &RepairSummary::fixed, jsonutil::Rule::required));
};

// The payload of "repair://progress".
struct RepairProgress {
    std::string mc;
    std::string stage;
    std::string message;
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("mc", &RepairProgress::mc, jsonutil::Rule::required),
        jsonutil::field("stage", &RepairProgress::stage, jsonutil::Rule::required),
        jsonutil::field("message", &RepairProgress::message, jsonutil::Rule::required),
        jsonutil::field("done", &RepairProgress::done, jsonutil::Rule::required),
        jsonutil::field("total", &RepairProgress::total, jsonutil::Rule::required));
};

// Sends one "repair://progress"; a failed emit is ignored.
void emit(const std::string& mc, const std::string& stage, const std::string& message, std::uint64_t done,
          std::uint64_t total);

// A per-file progress callback: it emits when done is 0, when done equals total, or at least
// 80 ms after its last emit, and drops the rest. Copies share the time of the last emit, which
// starts a second before the callback is made; their events leave one at a time, in order.
net::Progress throttled(std::string mc, std::string stage, std::string message, timing::Now now = timing::steady_now());

// Called with the broken files of a list before they are fetched again.
using BeforeRefetch = std::function<void(std::vector<net::Download>&)>;

// Checks every download's target by hash (at most 16 at a time, no cache sparing any), then
// fetches the broken ones again (all of them, even when some fail). Answers (checked, fixed);
// throws the first failed download's error. `label` names the list in the messages. Blocking.
std::pair<std::uint64_t, std::uint64_t> check_and_fix(const std::string& mc, const std::string& stage,
                                                      const std::string& label, std::vector<net::Download> downloads,
                                                      const BeforeRefetch& before_refetch = {});

// Repairs the installation of the trimmed key as a standard one: Java runtime, client jar,
// libraries with the Fabric loader, natives, assets, mods, installed marker. Answers (checked,
// fixed); throws with the cause chain. The caller holds the repair slot. Blocking.
std::pair<std::uint64_t, std::uint64_t> run(const std::string& mc);

// The command `repair`: its refusals, the slot, the log lines and the answer.
RepairSummary repair(std::string_view given);

void register_commands(commands::Table& table);

}  // namespace repair
