/*
 * Checks the typed JVM arguments and window size, and turns the settings into argument lists. A
 * check returns nothing on success and a sentence on failure, so a set optional means refusal.
 * Checking and building both cut the text with split_args, so what was checked is what gets passed
 * on. The builders run the checks again and leave out a failing value instead of reporting it.
 */
#include "core/jvm.hpp"

#include <array>

#include "core/text.hpp"

namespace jvm {
namespace {

constexpr std::size_t MAX_ARGS_BYTES = 2000;

// HotSpot wants the unlock flag ahead of the experimental ones, such as G1NewSizePercent, so keep
// that order.
constexpr std::array<std::string_view, 17> G1_FLAGS{
    "-XX:+UseG1GC",
    "-XX:+ParallelRefProcEnabled",
    "-XX:MaxGCPauseMillis=200",
    "-XX:+UnlockExperimentalVMOptions",
    "-XX:+DisableExplicitGC",
    "-XX:G1NewSizePercent=30",
    "-XX:G1MaxNewSizePercent=40",
    "-XX:G1HeapRegionSize=8M",
    "-XX:G1ReservePercent=20",
    "-XX:G1HeapWastePercent=5",
    "-XX:G1MixedGCCountTarget=4",
    "-XX:InitiatingHeapOccupancyPercent=15",
    "-XX:G1MixedGCLiveThresholdPercent=90",
    "-XX:G1RSetUpdatingPauseTimePercent=5",
    "-XX:SurvivorRatio=32",
    "-XX:+PerfDisableSharedMem",
    "-XX:MaxTenuringThreshold=1",
};

// Tab to carriage return and U+0085 pass, since Unicode also counts them as white space.
bool is_forbidden_control(char32_t c) {
    const bool allowed = (c >= 0x09 && c <= 0x0D) || c == 0x85;
    return text::is_control(c) && !allowed;
}

}  // namespace

std::optional<std::string> Advanced::validate() const {
    if (jvmPreset != "g1" && jvmPreset != "zgc" && jvmPreset != "none") return "Unknown JVM flag preset.";
    if (auto e = validate_args(jvmArgs)) return e;
    return validate_window(windowWidth, windowHeight);
}

std::optional<std::string> validate_args(std::string_view args) {
    if (args.size() > MAX_ARGS_BYTES)
        return fmt::format("The JVM arguments are too long (at most {} characters).", MAX_ARGS_BYTES);
    // split_args toggles on each quote and knows no escape, so an even count means all are closed.
    if (std::count(args.begin(), args.end(), '"') % 2 != 0) return "A quote in the JVM arguments isn't closed.";
    for (std::size_t i = 0; i < args.size();) {
        if (is_forbidden_control(text::next_codepoint(args, i)))
            return "The JVM arguments contain characters that can't be used.";
    }
    // Tested after splitting, when the quotes are gone: "-Xmx"4G becomes -Xmx4G and is still
    // refused.
    for (const auto& arg : split_args(args)) {
        const std::string lower = text::ascii_lower(arg);
        if (lower.starts_with("-xmx") || lower.starts_with("-xms") || lower.starts_with("-xx:maxheapsize") ||
            lower.starts_with("-xx:initialheapsize"))
            return "Leave out -Xmx and -Xms: memory comes from the Memory slider.";
        if (lower == "-cp" || lower == "-jar" || lower == "-classpath" || lower == "--class-path" ||
            lower.starts_with("--class-path="))
            return fmt::format("\"{}\" can't be used here: the launcher sets the class path itself.", arg);
        // A value typed apart from its option fails here too, as does the empty argument that ""
        // makes.
        if (!lower.starts_with("-"))
            return fmt::format("\"{}\" isn't a JVM option. Every argument starts with a dash, like -XX:+UseG1GC.",
                               arg);
    }
    return std::nullopt;
}

std::optional<std::string> validate_window(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
    if (!width && !height) return std::nullopt;
    if (!width || !height) return "Set both the window width and height, or neither.";
    // Both bounds are inclusive: 640 x 480 passes, 639 x 480 doesn't.
    if (*width < 640 || *width > 7680 || *height < 480 || *height > 4320)
        return "The window size must be between 640 x 480 and 7680 x 4320.";
    return std::nullopt;
}

// Example: -Da="x y" -Xss2M gives "-Da=x y" and "-Xss2M". A quote sets started, so "" alone still
// yields an empty argument.
std::vector<std::string> split_args(std::string_view s) {
    std::vector<std::string> out;
    std::string current;
    bool started = false;
    bool quoted = false;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const char32_t c = text::next_codepoint(s, i);
        if (c == '"') {
            quoted = !quoted;
            started = true;
        } else if (text::is_space(c) && !quoted) {
            if (started) out.push_back(std::move(current));
            // A moved-from string has unspecified content; clearing makes it empty for the next
            // argument.
            current.clear();
            started = false;
        } else {
            current.append(s.substr(start, i - start));  // a quoted blank, or any other character
            started = true;
        }
    }
    if (started) out.push_back(std::move(current));
    return out;
}

std::vector<std::string> jvm_flags(const Advanced& a, std::uint64_t java_major) {
    std::vector<std::string> out;
    if (a.jvmPreset == "g1") {
        out.assign(G1_FLAGS.begin(), G1_FLAGS.end());
    } else if (a.jvmPreset == "zgc") {
        out.emplace_back("-XX:+UseZGC");
        // Java 21 and 22 need this flag for generational ZGC; it is the default from 23 and
        // obsolete from 24.
        if (java_major >= 21 && java_major <= 23) out.emplace_back("-XX:+ZGenerational");
    }
    // Typed arguments go in all or not at all, and last: HotSpot takes the later of two settings,
    // so a typed MaxGCPauseMillis beats the preset's 200.
    if (!validate_args(a.jvmArgs)) {
        auto typed = split_args(a.jvmArgs);
        out.insert(out.end(), std::make_move_iterator(typed.begin()), std::make_move_iterator(typed.end()));
    }
    return out;
}

std::vector<std::string> window_args(const Advanced& a) {
    // Full screen wins over a size that is also set.
    if (a.fullscreen) return {"--fullscreen"};
    if (a.windowWidth && a.windowHeight && !validate_window(a.windowWidth, a.windowHeight))
        return {"--width", std::to_string(*a.windowWidth), "--height", std::to_string(*a.windowHeight)};
    return {};
}

}  // namespace jvm
