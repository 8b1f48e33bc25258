/*
 * Keeps a table of server entries in memory and turns process figures and console output into the
 * statistics that two commands return. Registering a process writes its entry and starts one
 * background task, which runs cycle again and again with a Reader that remembers earlier readings.
 * Console lines and world-size jobs fill in the remaining fields from other threads, so the table
 * is used under its one mutex. Slow work, such as reading the proc tree or walking world folders,
 * happens with the mutex released. Results are therefore matched to their entry again before they
 * are stored.
 */
#include "hosting/hoststats/hoststats.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <unordered_map>

#include "core/commands.hpp"
#include "core/files.hpp"
#include "core/javaprops.hpp"
#include "core/jsonutil.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "game/gamefiles.hpp"
#include "hosting/hosting_props.hpp"
#include "importer/adopt.hpp"

namespace hoststats {

namespace {

using namespace std::chrono_literals;

constexpr auto STATS_INTERVAL = 2s;
// Counted in successful samples: at one every 2 seconds, a world is measured about every 30
// seconds.
constexpr std::uint32_t STATS_WORLD_EVERY = 15;

struct StatsTable {
    std::mutex lock;
    std::unordered_map<std::string, Entry> table;
};

// The table is allocated on first use and never freed, so a task still running while static
// objects are destroyed can still lock it.
StatsTable& entries() {
    static auto* t = new StatsTable();
    return *t;
}

// The whole text must be the number: "12" parses, while "12a", " 12" and an empty text give
// nothing.
template <typename T>
std::optional<T> stats_number(std::string_view text) {
    T v{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Call with the table's lock held, since it reads the live entry. Memory and processor use come
// from the newest sample and stay empty until there is one.
ServerStats stats_of(const std::string& id, const Entry& e, bool with_history) {
    ServerStats s{.id = id, .pid = e.pid, .startedAt = e.startedAt, .ramMaxMb = e.ramMaxMb};
    if (!e.history.empty()) {
        s.ramBytes = e.history.back().ramBytes;
        s.cpu = e.history.back().cpu;
    }
    s.worldBytes = e.worldBytes;
    s.tps = e.tps;
    s.mspt = e.mspt;
    s.perfAt = e.perfAt;
    if (with_history) s.history.assign(e.history.begin(), e.history.end());
    return s;
}

std::optional<ServerStats> stats_with_history(std::string_view id) {
    auto& t = entries();
    const std::lock_guard hold(t.lock);
    const auto it = t.table.find(std::string(id));
    if (it == t.table.end()) return std::nullopt;
    return stats_of(it->first, it->second, true);
}

// The folder is measured before the lock is taken, so a large world doesn't hold up the other
// users of the table. The entry may be gone by then, hence the lookup afterwards. A measurement
// that throws stores an empty size over the earlier one.
void world_job(const std::string& id, const fs::path& folder) {
    std::optional<std::uint64_t> bytes;
    try {
        bytes = world_size(folder);
    } catch (const std::exception&) {
    }
    auto& t = entries();
    const std::lock_guard hold(t.lock);
    if (const auto it = t.table.find(id); it != t.table.end()) it->second.worldBytes = bytes;
}

void ensure_sampler() {
    static std::once_flag started;
    std::call_once(started, [] {
        tasks::spawn([] {
            // Lives across cycles because processor use is the difference between two readings.
            // After an exception a new Reader starts without them, so its first figures are
            // averages since process start again.
            std::optional<Reader> reader;
            while (tasks::exiting().sleep(STATS_INTERVAL)) {
                if (test_hooks::hold_sampler) continue;
                try {
                    if (!reader) reader.emplace(test_hooks::proc_root);
                    cycle(*reader);
                } catch (const std::exception&) {
                    reader.reset();  // made afresh next cycle
                }
            }
        });
    });
}

}  // namespace

Reader::Reader(fs::path root, unsigned processors, std::function<tasks::Clock::time_point()> clock)
    : root_(std::move(root)), processors_(processors), clock_(std::move(clock)) {
    // sysconf returns -1 on failure; the lower bound of 1 keeps the count usable as a divisor.
    if (processors_ == 0) processors_ = static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

std::optional<std::pair<double, std::uint64_t>> Reader::read(std::uint32_t pid,
                                                             const std::optional<std::int64_t>& start) {
    if (!start) return std::nullopt;
    const fs::path dir = root_ / std::to_string(pid);
    // The kernel's files (files::try_read: no FIFO, their size the kernel's to bound).
    const auto stat = files::try_read(dir / "stat");
    // An unreadable start time compares unequal as well, so a reused pid and a malformed stat line
    // both end here.
    if (!stat || adopt::start_time_of(*stat, root_) != start) return std::nullopt;
    const auto statm = files::try_read(dir / "statm");
    if (!statm) return std::nullopt;
    const auto fields = adopt::stat_fields(*stat);
    // The fields begin after the command name, with the process state at index 0. That puts user
    // time at 11, system time at 12 and the start time at 19, the last two counted, like the
    // first, in clock ticks.
    if (fields.size() < 20) return std::nullopt;
    const auto utime = stats_number<std::uint64_t>(fields[11]);
    const auto stime = stats_number<std::uint64_t>(fields[12]);
    const auto started = stats_number<std::uint64_t>(fields[19]);
    // statm: size, then resident pages, separated by blanks.
    std::string_view memory = *statm;
    // Without a blank, find returns npos; the min turns that into an empty rest, which then fails
    // to parse. From "5000 1200 300" this leaves "1200 300", and the next line takes 1200.
    memory = text::trim(memory.substr(std::min(memory.find(' '), memory.size())));
    const auto pages = stats_number<std::uint64_t>(memory.substr(0, std::min(memory.find(' '), memory.size())));
    if (!utime || !stime || !started || !pages) return std::nullopt;
    const double per_second = static_cast<double>(std::max(1L, ::sysconf(_SC_CLK_TCK)));
    const std::uint64_t ticks = *utime + *stime;
    const auto now = clock_();

    double percent = 0;
    if (const auto it = last_.find(pid); it != last_.end() && it->second.start == *start) {
        const double seconds = std::chrono::duration<double>(now - it->second.at).count();
        // The counters are unsigned, so a lower tick count must not be subtracted; it leaves 0
        // percent, as does a clock that hasn't advanced. With 100 ticks per second, 300 more ticks
        // over 2 seconds give 150 percent.
        if (seconds > 0 && ticks >= it->second.ticks)
            percent = static_cast<double>(ticks - it->second.ticks) / per_second / seconds * 100;
    } else if (const auto uptime = files::try_read(root_ / "uptime")) {
        // A first reading: the average since the process started.
        const auto up = stats_number<double>(std::string_view(*uptime).substr(0, uptime->find(' ')));
        // With an uptime of 1000 seconds and a start at tick 90000, at 100 ticks per second, the
        // process is 100 seconds old; 5000 ticks used then average 50 percent.
        const double alive = up ? *up - static_cast<double>(*started) / per_second : 0;
        if (alive > 0) percent = static_cast<double>(ticks) / per_second / alive * 100;
    }
    // Stored only once every figure has parsed, so after a failed reading the next difference
    // spans the longer time from the last good one.
    last_[pid] = {*start, ticks, now};
    const auto page = static_cast<std::uint64_t>(std::max(1L, ::sysconf(_SC_PAGESIZE)));
    return std::pair{percent, *pages * page};
}

void Reader::keep_only(const std::vector<std::uint32_t>& pids) {
    std::erase_if(last_, [&](const auto& kv) { return std::ranges::find(pids, kv.first) == pids.end(); });
}

void register_process(std::string_view id, std::uint32_t pid, std::uint32_t ram_mb, const fs::path& folder) {
    // The start time is read before the lock is taken. If it can't be read, the entry is still
    // made, but Reader::read refuses it and it gets no samples.
    Entry e{.pid = pid, .pidStart = adopt::start_time(pid, test_hooks::proc_root), .startedAt = timing::now_ms(),
            .ramMaxMb = ram_mb, .folder = folder};
    {
        auto& t = entries();
        const std::lock_guard hold(t.lock);
        t.table.insert_or_assign(std::string(id), std::move(e));
    }
    ensure_sampler();
}

void unregister(std::string_view id, std::uint32_t pid) {
    auto& t = entries();
    const std::lock_guard hold(t.lock);
    // A late call for an old process must not remove the entry of a newer one registered under the
    // same id.
    if (const auto it = t.table.find(std::string(id)); it != t.table.end() && it->second.pid == pid) t.table.erase(it);
}

std::string strip_formatting(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        // The section sign is two bytes in UTF-8, and the code after it is skipped as a whole
        // character, so "§a20.0" becomes "20.0".
        if (line.substr(i).starts_with("\u00a7")) {
            i += 2;
            if (i < line.size()) text::next_codepoint(line, i);
            continue;
        }
        if (line[i] == '\x1b') {
            // Without a "[" only the escape byte itself is dropped. With one, everything through
            // the first ASCII letter goes, or the rest of the line if no letter follows.
            ++i;
            if (i < line.size() && line[i] == '[') {
                while (++i < line.size() && !((line[i] >= 'A' && line[i] <= 'Z') || (line[i] >= 'a' && line[i] <= 'z'))) {
                }
                if (i < line.size()) ++i;
            }
            continue;
        }
        out += line[i++];
    }
    return out;
}

std::optional<float> first_number(std::string_view text) {
    const auto start = text.find_first_of("0123456789");
    if (start == std::string_view::npos) return std::nullopt;
    // "20.0, 19.8" yields 20.0. A run such as "1.2.3" yields nothing, because stats_number must
    // use up the whole run.
    auto end = text.find_first_not_of("0123456789.", start);
    if (end == std::string_view::npos) end = text.size();
    return stats_number<float>(text.substr(start, end - start));
}

void console_line(std::string_view id, std::string_view line) {
    constexpr std::string_view TPS = "TPS from last 1m";
    constexpr std::string_view MSPT = "Average time per tick:";
    // Formatting goes first, since a colour code inside a phrase would hide it from the search and
    // its digits could be taken for the figure.
    const std::string clean = strip_formatting(line);
    std::optional<float> tps, mspt;
    if (const auto at = clean.find(TPS); at != std::string::npos) {
        // The figures start after the colon; searching from the phrase itself would find the 1 of
        // "1m".
        const auto colon = clean.find(':', at);
        if (colon == std::string::npos) return;
        tps = first_number(std::string_view(clean).substr(colon + 1));
    } else if (const auto m = clean.find(MSPT); m != std::string::npos) {
        mspt = first_number(std::string_view(clean).substr(m + MSPT.size()));
    }
    if (!tps && !mspt) return;
    auto& t = entries();
    const std::lock_guard hold(t.lock);
    const auto it = t.table.find(std::string(id));
    if (it == t.table.end()) return;
    if (tps) it->second.tps = tps;
    if (mspt) {
        it->second.mspt = mspt;
        // A tick of 100 ms gives 10 ticks per second; 25 ms would give 40 and is capped at 20. The
        // lower bound avoids dividing by zero when 0.0 is printed.
        it->second.tps = std::min(1000.0f / std::max(*mspt, 0.001f), 20.0f);
    }
    it->second.perfAt = timing::now_ms();
}

std::uint64_t world_size(const fs::path& folder) {
    std::string level = "world";
    const auto props = files::read_regular(folder / "server.properties", javaprops::FILE_MAX);
    if (const auto value = props ? javaprops::value(*props, "level-name") : std::nullopt) {
        // A name that is empty or contains ".." or ":" is passed over and "world" stays in use, as
        // it does when the file or the property is missing.
        const auto name = text::trim_unicode(*value);
        if (!name.empty() && name.find("..") == std::string_view::npos && name.find(':') == std::string_view::npos)
            level = name;
    }
    std::uint64_t total = 0;
    for (const auto& suffix : {"", "_nether", "_the_end"}) {
        const auto dir = folder / (level + suffix);
        // A folder that doesn't exist adds nothing, so a server without any worlds yet has size 0.
        if (const auto st = files::stat(dir); st && st->directory) total += gamefiles::dir_size(dir);
    }
    return total;
}

std::vector<std::tuple<std::string, std::uint32_t, Sample>> sample(
    Reader& reader, const std::vector<std::tuple<std::string, std::uint32_t, std::optional<std::int64_t>>>& pairs) {
    std::vector<std::uint32_t> pids;
    for (const auto& [id, pid, start] : pairs) pids.push_back(pid);
    // Done before reading, so readings of ended processes don't pile up in the Reader.
    reader.keep_only(pids);
    const auto cores = static_cast<double>(std::max(1u, reader.processors()));
    const std::int64_t t = timing::now_ms();
    std::vector<std::tuple<std::string, std::uint32_t, Sample>> out;
    for (const auto& [id, pid, start] : pairs) {
        const auto read = reader.read(pid, start);
        if (!read) continue;
        // The reading is in percent of one processor: 150 on 8 processors becomes 18.75 of the
        // whole machine.
        const auto cpu = static_cast<float>(std::clamp(read->first / cores, 0.0, 100.0));
        out.emplace_back(id, pid, Sample{t, read->second, cpu});
    }
    return out;
}

void cycle(Reader& reader) {
    std::vector<std::tuple<std::string, std::uint32_t, std::optional<std::int64_t>>> pairs;
    {
        // Copies what the readings need, so the lock is free while the proc tree is read.
        auto& t = entries();
        const std::lock_guard hold(t.lock);
        for (const auto& [id, e] : t.table) pairs.emplace_back(id, e.pid, e.pidStart);
    }
    if (pairs.empty()) return;
    const auto results = sample(reader, pairs);
    std::vector<std::pair<std::string, fs::path>> worlds;
    {
        auto& t = entries();
        const std::lock_guard hold(t.lock);
        for (const auto& [id, pid, s] : results) {
            const auto it = t.table.find(id);
            // The entry may have been removed or replaced during the reading; a sample of the old
            // pid must not enter the new history.
            if (it == t.table.end() || it->second.pid != pid) continue;
            auto& e = it->second;
            e.history.push_back(s);
            while (e.history.size() > HISTORY) e.history.pop_front();
            // Tested before the count goes up, so the first sample already starts a measurement,
            // then the 16th and the 31st.
            if (e.sampleCount % STATS_WORLD_EVERY == 0) worlds.emplace_back(id, e.folder);
            ++e.sampleCount;
        }
    }
    // Runs after the lock is released: world_job takes the same mutex, which isn't recursive, so
    // an inline job would otherwise deadlock.
    for (auto& [id, folder] : worlds) {
        if (test_hooks::world_inline) world_job(id, folder);
        else tasks::spawn([id, folder] { world_job(id, folder); });
    }
}

Json stats(std::string_view id) { return Json(stats_with_history(id)); }

std::vector<ServerStats> stats_all() {
    std::vector<ServerStats> out;
    auto& t = entries();
    const std::lock_guard hold(t.lock);
    // The order is that of the hash table, so callers can't rely on it.
    for (const auto& [id, e] : t.table) out.push_back(stats_of(id, e, false));
    return out;
}

void test_hooks::clear() {
    auto& t = entries();
    const std::lock_guard hold(t.lock);
    t.table.clear();
}

namespace {

void register_stats_commands(commands::Table& table) {
    table.task("hosting_stats", commands::page::hosting_api("stats"), commands::Arg<std::string>{"id"},
               stats_with_history);
    table.task("hosting_stats_all", commands::page::hosting_api("statsAll"), stats_all);
}

// Constructed during static initialization, which registers both commands without a call from
// elsewhere.
const commands::Registration REG_HOSTSTATS(register_stats_commands);

}  // namespace

}  // namespace hoststats
