// Whole folders of the player's: removing one, or setting it aside, without following a link
// or crossing into another mount, and the hold that what writes into a folder and what removes
// it take on it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/tasks.hpp"

namespace files {

// What remove_tree left of a folder.
struct Removal {
    int error = 0;                 // the errno of the first entry that couldn't be removed; 0 for none
    std::vector<fs::path> mounts;  // the mount points kept, each with everything under it
    bool whole() const { return error == 0 && mounts.empty(); }
    // For the log: the system's error ("Read-only file system"), then the path of each mount
    // point kept.
    std::string text() const;
};

// Removes `root` and everything below it. A link goes as a link and is never followed; a
// folder that is a mount point (another disk, or a bind mount of the same one) stays with
// everything under it, and so do the folders on the way to it (`root` itself when it is one).
// An entry that can't be removed is passed over and the rest still goes. `last`, when given,
// names an entry directly in `root` (the folder's record) that goes only once everything else
// has, so a folder that keeps anything keeps it too. A missing root is removed whole. Never
// throws.
Removal remove_tree(const fs::path& root, std::string_view last = {});

// The mount points at or below `root`, links not followed: what remove_tree would keep.
std::vector<fs::path> mounts_below(const fs::path& root);

// Sets the folder (or file) `from` aside as `to` in one rename, never over something already
// at `to` (answered as taken). A folder holding a mount point at or below it is not moved, as
// the mount would go with it: failed, with errno EBUSY.
Moved move_aside(const fs::path& from, const fs::path& to);

// --- One folder's writers and its removal

// Held by each piece of work that writes into a folder (shared: any number at once, and one
// piece may hold it again inside), or by the removal of the folder (alone). Keyed by the path
// made absolute and normal. Goes with the holder.
class FolderHold {
public:
    FolderHold(FolderHold&& other) noexcept;
    FolderHold& operator=(FolderHold&& other) noexcept;
    ~FolderHold();
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

    // The removal holding the folder alone notes that it went; the process remembers it.
    void removed() const;
    // Whether a removal had taken the folder away before this share was had: a writer that
    // then finds it missing knows it was deleted rather than never made.
    bool was_removed() const { return was_removed_; }

private:
    friend std::optional<FolderHold> share_folder(const fs::path& folder, const tasks::Cancel& cancel);
    friend std::optional<FolderHold> claim_folder(const fs::path& folder);
    friend std::optional<FolderHold> claim_folder(const fs::path& folder, const tasks::Cancel& cancel);
    FolderHold(std::string key, bool alone, bool was_removed = false)
        : key_(std::move(key)), alone_(alone), was_removed_(was_removed) {}
    void release() noexcept;
    std::string key_;  // empty once released or moved from
    bool alone_ = false;
    bool was_removed_ = false;
};

// A writer's share of `folder`: waits while its removal holds it; nothing when `cancel` ends
// the wait. The folder may be gone once it is had: the writer looks before it writes.
std::optional<FolderHold> share_folder(const fs::path& folder, const tasks::Cancel& cancel);
// `folder` alone, for its removal; nothing at once while anyone holds it.
std::optional<FolderHold> claim_folder(const fs::path& folder);
// The same, waiting until no one holds it; nothing when `cancel` ends the wait.
std::optional<FolderHold> claim_folder(const fs::path& folder, const tasks::Cancel& cancel);

}  // namespace files
