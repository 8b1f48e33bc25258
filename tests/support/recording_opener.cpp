/*
 * Swaps in an opener whose three calls append to one locked list, and puts the previous opener
 * back on destruction. The closures share ownership of the state, so a copy of the opener that
 * outlives the recorder still has valid memory to write to.
 */
#include "support/recording_opener.hpp"

#include <mutex>

namespace testkit {

struct RecordingOpener::State {
    std::mutex m;
    Calls calls;
    bool works = true;

    // Logs the call even when it is told to fail.
    bool record(std::string kind, std::string target) {
        std::lock_guard lock(m);
        calls.emplace_back(std::move(kind), std::move(target));
        return works;
    }
};

RecordingOpener::RecordingOpener() : s_(std::make_shared<State>()) {
    previous_ = shell::set_opener({
        .open = [s = s_](const std::filesystem::path& p) { return s->record("open", p.string()); },
        .reveal = [s = s_](const std::filesystem::path& p) { return s->record("reveal", p.string()); },
        .open_url = [s = s_](const std::string& url) { return s->record("open_url", url); },
    });
}

RecordingOpener::~RecordingOpener() {
    shell::set_opener(previous_);
}

RecordingOpener::Calls RecordingOpener::take() {
    std::lock_guard lock(s_->m);
    return std::exchange(s_->calls, {});
}

void RecordingOpener::set_works(bool works) {
    std::lock_guard lock(s_->m);
    s_->works = works;
}

}  // namespace testkit
