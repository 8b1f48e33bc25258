// The one run at a time that changes an instance's content folders, for whoever else writes
// into an instance folder (an import, a launch that syncs nothing), without pulling in the
// mods module.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/files_tree.hpp"
#include "core/tasks.hpp"

namespace mods {

// Held for the whole of a run that changes an instance's mods/, resourcepacks/, shaderpacks/,
// .quarven-mods.json or .quarven-packs.json, network waits included. Keys that share a folder
// share it. Not recursive: the outermost operation takes it and hands it to what runs inside.
// Take it before any file's lock, and one instance's at a time. It holds a writer's share of
// the instance folder (files::share_folder), so the folder isn't removed under it.
class ContentRun {
public:
    ContentRun(ContentRun&& other) noexcept;
    ContentRun& operator=(ContentRun&& other) noexcept;
    ~ContentRun();
    ContentRun(const ContentRun&) = delete;
    ContentRun& operator=(const ContentRun&) = delete;

private:
    friend std::optional<ContentRun> content_run(std::string_view mc, const tasks::Cancel& cancel);
    ContentRun(std::string folder, files::FolderHold share) : folder_(std::move(folder)), share_(std::move(share)) {}
    void release() noexcept;
    std::string folder_;  // empty once released or moved from
    std::optional<files::FolderHold> share_;
};

// Waits until no other run holds mc's folder and takes it, with instance_share's share of it;
// nothing when `cancel` ends the wait.
std::optional<ContentRun> content_run(std::string_view mc, const tasks::Cancel& cancel);

// A writer's share of mc's instance folder (files::share_folder), taken before it writes there;
// nothing when `cancel` ends the wait. An extra instance whose folder a delete took away (while
// the writer waited, or before) throws UserError "That instance isn't there anymore.", so
// nothing brings a deleted instance back half made; a main instance's folder is still the
// writer's to make.
std::optional<files::FolderHold> instance_share(std::string_view mc, const tasks::Cancel& cancel);

}  // namespace mods
