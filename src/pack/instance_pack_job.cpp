/*
 * Guards the pack job with a process-wide flag and builds the progress records an import sends. A
 * job starts with claim_pack_job and keeps the returned claim; filling records the instance id
 * under its lock, and the claim's destructor undoes both. The ImportProgress builders fill one
 * record for each step, and send emits it without letting a failed emit stop the job. The cancel
 * command raises flags and doesn't wait for a job to end.
 */
#include <algorithm>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "net/net_download.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_state.hpp"
#include "shell/events.hpp"

namespace instance_pack {

PackClaim::~PackClaim() {
    // A claim that was moved from holds nothing, so the job is released once, by the last owner.
    if (!held_) return;
    {
        const std::lock_guard hold(PACK_INSTANCE_LOCK);
        PACK_INSTANCE.reset();
    }
    PACK_JOB.exchange(false);
}

void PackClaim::filling(const std::string& id) const {
    const std::lock_guard hold(PACK_INSTANCE_LOCK);
    PACK_INSTANCE = id;
}

PackClaim claim_pack_job() {
    // The exchange sets the flag and reads its old value in one step, so two callers at once can't
    // both find it free.
    if (PACK_JOB.exchange(true)) throw errors::UserError("A modpack is already installing. Wait until it's done.");
    return PackClaim();
}

ImportProgress ImportProgress::create(std::string id) {
    ImportProgress p;
    p.step = "create";
    p.instance = std::move(id);
    return p;
}

ImportProgress ImportProgress::minecraft(std::string stage, std::uint64_t done, std::uint64_t total) {
    const auto [bytes_done, bytes_total] = net::batch_bytes();
    return {"minecraft", std::move(stage), done, total, bytes_done, bytes_total, net::NET_BYTES.load(), std::nullopt, std::nullopt};
}

ImportProgress ImportProgress::files(std::uint64_t done, std::uint64_t total, std::uint64_t bytes_done, std::uint64_t bytes_total,
                                     std::optional<std::string> finished) {
    return {"files", "", done, total, std::min(bytes_done, bytes_total), bytes_total, net::NET_BYTES.load(), std::move(finished),
            std::nullopt};
}

ImportProgress ImportProgress::overrides(std::string stage, std::uint64_t done, std::uint64_t total, std::uint64_t bytes_done,
                                         std::uint64_t bytes_total) {
    return {"overrides", std::move(stage), done, total, std::min(bytes_done, bytes_total), bytes_total, net::NET_BYTES.load(),
            std::nullopt, std::nullopt};
}

ImportProgress ImportProgress::finish() {
    ImportProgress p;
    p.step = "finish";
    return p;
}

ImportProgress ImportProgress::download(std::uint64_t received, std::optional<std::uint64_t> size) {
    // With 120 bytes received of a stated 100, this shows 100 and the total becomes 120. With no
    // size known, 50 received shows as 50 of 50.
    const std::uint64_t shown = size ? std::min(received, *size) : received;
    return {"download", "", 0, 0, shown, std::max(received, size.value_or(0)), net::NET_BYTES.load(), std::nullopt, std::nullopt};
}

namespace {
const shell::Event<ImportProgress> IMPORT_PROGRESS{IMPORT_EVENT, commands::page::instance_events("packImportProgress")};
}  // namespace

void send(const ImportProgress& progress) {
    try {
        IMPORT_PROGRESS.emit(progress);
    } catch (const std::exception&) {
        // The job goes on without its progress.
    }
}

namespace {
const commands::Registration REG_INSTANCE_PACK_JOB([](commands::Table& table) {
    table.immediate("instance_pack_cancel", commands::page::instance_api("packCancel"), [] {
        // The command isn't told which job is running, so it raises both flags.
        export_cancel::C.store(true);
        import_cancel::C.store(true);
    });
});
}  // namespace

}  // namespace instance_pack
