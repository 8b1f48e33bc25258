// The one run at a time that changes an instance's content folders, for whoever else writes
// into an instance folder (an import, a launch that syncs nothing), without pulling in the
// mods module.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/tasks.hpp"

namespace mods {

// Held for the whole of a run that changes an instance's mods/, resourcepacks/, shaderpacks/,
// .quarven-mods.json or .quarven-packs.json, network waits included. Keys that share a folder
// share it. Not recursive: the outermost operation takes it and hands it to what runs inside.
// Take it before any file's lock, and one instance's at a time.
class ContentRun {
public:
    ContentRun(ContentRun&& other) noexcept;
    ContentRun& operator=(ContentRun&& other) noexcept;
    ~ContentRun();
    ContentRun(const ContentRun&) = delete;
    ContentRun& operator=(const ContentRun&) = delete;

private:
    friend std::optional<ContentRun> content_run(std::string_view mc, const tasks::Cancel& cancel);
    explicit ContentRun(std::string folder) : folder_(std::move(folder)) {}
    void release() noexcept;
    std::string folder_;  // empty once released or moved from
};

// Waits until no other run holds mc's folder and takes it; nothing when `cancel` ends the wait.
std::optional<ContentRun> content_run(std::string_view mc, const tasks::Cancel& cancel);

}  // namespace mods
