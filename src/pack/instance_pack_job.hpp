// The one pack job at a time, its cancel flags and the import's progress event.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/jsonutil_fields.hpp"
#include "pack/instance_pack_state.hpp"

namespace instance_pack {

using jsonutil::field;
using jsonutil::Rule;

// --- The pack job

// Holds PACK_JOB for as long as it lives, and empties PACK_INSTANCE before releasing it, so a
// new claim never sees the id of the job before. Ends on every way out of the job, a task
// dropped before it ran included.
class PackClaim {
public:
    PackClaim(PackClaim&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    PackClaim& operator=(PackClaim&&) = delete;
    PackClaim(const PackClaim&) = delete;
    ~PackClaim();
    // Stores the id of the instance the import fills (PACK_INSTANCE).
    void filling(const std::string& id) const;

private:
    friend PackClaim claim_pack_job();
    PackClaim() = default;
    bool held_ = true;
};

// Claims PACK_JOB by one exchange. Throws UserError "A modpack is already installing. Wait
// until it's done." while another job holds it.
PackClaim claim_pack_job();

// Set by instance_pack_cancel; each job clears its own when it starts and reads it from then on.
namespace import_cancel {
inline std::atomic<bool> C{false};
}
namespace export_cancel {
inline std::atomic<bool> C{false};
}

// --- Import progress: the payload of "instance-pack://import"

struct ImportProgress {
    std::string step;
    std::string stage;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t netBytes = 0;  // net::NET_BYTES when sent; 0 for "create" and "finish"
    std::optional<std::string> finished;  // always written, null when none
    std::optional<std::string> instance;  // "create" only

    bool operator==(const ImportProgress&) const = default;
    static constexpr auto FIELDS = jsonutil::fields(
        field("step", &ImportProgress::step), field("stage", &ImportProgress::stage), field("done", &ImportProgress::done),
        field("total", &ImportProgress::total), field("bytesDone", &ImportProgress::bytesDone),
        field("bytesTotal", &ImportProgress::bytesTotal), field("netBytes", &ImportProgress::netBytes),
        field("finished", &ImportProgress::finished), field("instance", &ImportProgress::instance, Rule::skip_none));

    // The steps, each with the values its row gives.
    // Before the instance folder is made.
    static ImportProgress create(std::string id);
    // The game's install: its stage word and counts, with the current download batch's bytes.
    static ImportProgress minecraft(std::string stage, std::uint64_t done, std::uint64_t total);
    // The pack's downloads; the bytes held to the total.
    static ImportProgress files(std::uint64_t done, std::uint64_t total, std::uint64_t bytes_done, std::uint64_t bytes_total,
                                std::optional<std::string> finished);
    // Unpacking the overrides, the stage being the entry's content group; bytes held to the total.
    static ImportProgress overrides(std::string stage, std::uint64_t done, std::uint64_t total, std::uint64_t bytes_done,
                                    std::uint64_t bytes_total);
    // After the overrides.
    static ImportProgress finish();
    // A modpack download: the bytes received, held to the size when it is known.
    static ImportProgress download(std::uint64_t received, std::optional<std::uint64_t> size);
};

inline constexpr std::string_view IMPORT_EVENT = "instance-pack://import";

// Emits the record as "instance-pack://import"; a failure to emit is ignored.
void send(const ImportProgress& progress);

}  // namespace instance_pack
