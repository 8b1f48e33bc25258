// What tests may change in the file helpers' behaviour, kept apart from files.hpp.
#pragma once
#include <filesystem>
#include <functional>

namespace files::test_hooks {

// From now on write_atomic fails part-way through writing the temporary of every path `which`
// picks, as a full disk would; an empty function ends that.
void fail_writes(std::function<bool(const std::filesystem::path&)> which);
// From now on copy_exclusive fails part-way through writing every `to` that `which` picks, as
// a full disk would; an empty function ends that.
void fail_copies(std::function<bool(const std::filesystem::path&)> which);
// From now on every write of files::write_all to a file `which` picks (by the path its
// descriptor names), and every archive a zipfile::Writer writes to such a path, stops part-way
// with ENOSPC, as a full disk would; an empty function ends that.
void fill_disk(std::function<bool(const std::filesystem::path&)> which);
// Whether fill_disk picks the path; false when it is off.
bool disk_filled(const std::filesystem::path& path);
// From now on open_beneath works as on a system without openat2 (true), or as it is (false).
void without_openat2(bool without);
// From now on remove_tree calls `hook` with each entry's path before it removes it; a non-zero
// errno it answers stands for that removal failing with it. An empty function ends that.
void before_remove(std::function<int(const std::filesystem::path&)> hook);

}  // namespace files::test_hooks
