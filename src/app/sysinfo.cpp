/*
 * Collects the facts into one SystemInfo: the two source functions run as tasks, each awaited and
 * guarded on its own so that one failing leaves the other's answer intact, and the rest is read
 * directly.
 */
#include "app/sysinfo.hpp"

#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "core/tasks.hpp"
#include "game/java.hpp"

namespace sysinfo {

Sources machine() {
    return {
        .total_memory_bytes = platform::total_memory_bytes,
        .keyring = keystore::mode,
    };
}

SystemInfo system_info(const Sources& sources) {
    SystemInfo out;
    try {
        // Shifting by 20 divides by 1,048,576 and rounds down: 17,179,869,184 bytes become 16384.
        out.totalMemoryMb = tasks::run(sources.total_memory_bytes).get().value_or(0) >> 20;
    } catch (...) {
        out.totalMemoryMb = 0;
    }
    try {
        out.keyring = tasks::run(sources.keyring).get();
    } catch (...) {
        out.keyring = keystore::Mode::system;
    }
    out.javaReady = java::ready_components();
    out.os = platform::current().os;
    out.arch = platform::current().arch;
    return out;
}

void register_commands(commands::Table& table) {
    table.task("system_info", commands::page::api("systemInfo"), [] { return system_info(); });
}

namespace {
const commands::Registration REG_SYSINFO(register_commands);
}

}  // namespace sysinfo
