// The mod loaders' rule for NeoForge's version numbers, which hosting reads too.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace loaders {

// The Minecraft version a NeoForge version serves: A.B.build for 1.A.B (1.A when B is 0) up to
// A = 24, A.B.C.build for A.B.C (A.B when C is 0) from 25 on. Nothing for a text that isn't
// numbers joined by "." (a suffix after "-" ignored) or has too few of them.
std::optional<std::string> neoforge_mc(std::string_view version);

}  // namespace loaders
