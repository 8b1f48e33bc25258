#include "core/platform.hpp"

#include <fstream>

#include <fmt/format.h>

namespace platform {
namespace {

const Facts LINUX{
    .os = Os::linux_,
    .runtime_key = "linux",
    .natives_key = "linux",
    .natives_classifier = "natives-linux",
    .native_suffixes = {".so"},
    .java_program = "bin/java",
    .display_name = "Linux (x64)",
};

const Facts MACOS{
    .os = Os::macos,
    .runtime_key = "mac-os",
    .natives_key = "osx",
    .natives_classifier = "natives-macos",
    .native_suffixes = {".dylib", ".jnilib"},
    .java_program = "jre.bundle/Contents/Home/bin/java",
    .display_name = "macOS (x64)",
};

}  // namespace

std::string_view rules_name(Os os) {
    switch (os) {
    case Os::windows: return "windows";
    case Os::macos: return "osx";
    case Os::linux_: return "linux";
    }
    return "linux";
}

std::string_view info_name(Os os) {
    switch (os) {
    case Os::windows: return "windows";
    case Os::macos: return "macos";
    case Os::linux_: return "linux";
    }
    return "linux";
}

const std::vector<std::string_view>& rule_arch_names(Arch arch) {
    static const std::vector<std::string_view> x64{"x64", "x86_64", "amd64"};
    static const std::vector<std::string_view> arm64{"arm64", "aarch64"};
    static const std::vector<std::string_view> x86{"x86", "i386"};
    switch (arch) {
    case Arch::x64: return x64;
    case Arch::arm64: return arm64;
    case Arch::x86: return x86;
    }
    return x64;
}

std::string_view info_name(Arch arch) {
    switch (arch) {
    case Arch::x64: return "x64";
    case Arch::arm64: return "arm64";
    case Arch::x86: return "x86";
    }
    return "x64";
}

const Facts& Platform::facts() const {
    return os == Os::macos ? MACOS : LINUX;
}

const Platform& current() {
    static const Platform p{Os::linux_, Arch::x64};
    return p;
}

const Facts& macos_facts() {
    return MACOS;
}

std::string long_os_name() {
    std::string name, version;
    if (std::ifstream in("/etc/os-release"); in) {
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            if (line.compare(0, eq, "NAME") == 0) name = value;
            if (line.compare(0, eq, "VERSION_ID") == 0) version = value;
        }
    }
    if (name.empty()) return std::string(info_name(current().os));
    return version.empty() ? fmt::format("Linux {}", name) : fmt::format("Linux {} {}", version, name);
}

}  // namespace platform
