// The launch's progress: the sink every preparation reports to, the event "launch://progress"
// that carries its reports to the page, and the throttle of download counts.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/jsonutil_fields.hpp"
#include "core/progress.hpp"
#include "core/timing.hpp"
#include "net/net_download.hpp"

namespace launch {

// The payload: the step's counts, and the byte figures of the process's current download
// batch and of everything received so far.
struct Progress {
    std::string stage;
    std::string message;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytesDone = 0;   // never more than bytesTotal
    std::uint64_t bytesTotal = 0;  // 0 while no batch runs
    std::uint64_t netBytes = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("stage", &Progress::stage, jsonutil::Rule::required),
        jsonutil::field("message", &Progress::message, jsonutil::Rule::required),
        jsonutil::field("done", &Progress::done, jsonutil::Rule::required),
        jsonutil::field("total", &Progress::total, jsonutil::Rule::required),
        jsonutil::field("bytesDone", &Progress::bytesDone, jsonutil::Rule::required),
        jsonutil::field("bytesTotal", &Progress::bytesTotal, jsonutil::Rule::required),
        jsonutil::field("netBytes", &Progress::netBytes, jsonutil::Rule::required));
};

// The launch's progress sink: stage, message, count done, count in total. Safe to call from
// any thread; it reports nothing back.
using Sink = progress::Sink;

// Emits "launch://progress" with the byte figures of this moment; a failed emit is ignored.
void emit_progress(const std::string& stage, const std::string& message, std::uint64_t done, std::uint64_t total);

// A sink whose every report is emit_progress.
Sink app_sink();

// A download callback that forwards to the sink when done is 0, when done equals total, or at
// least 80 ms after its last forward; other reports are dropped. Copies share the time of the
// last forward, which starts a second before the callback is made, and reach the sink one at
// a time.
net::Progress throttled(std::shared_ptr<const Sink> sink, std::string stage, std::string message,
                        timing::Now now = timing::steady_now());

}  // namespace launch
