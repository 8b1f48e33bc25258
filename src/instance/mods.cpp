/*
 * Reads a JSON record into an existing Instance: one Fields view wraps the object, and each get
 * call is handed a key and the member that is to receive its value.
 */
#include "instance/mods.hpp"

namespace mods {

void from_json(const Json& j, Instance& i) {
    const jsonutil::Fields f(j);
    f.get("optimizations", i.optimizations);
    f.get("shaders", i.shaders);
    f.get("resourcePacks", i.resourcePacks);
    f.get("mods", i.mods);
    f.get("name", i.name);
    f.get("loader", i.loader);
    f.get("loaderVersion", i.loaderVersion);
    f.get("quarven", i.quarven);
    f.get("memoryMb", i.memoryMb);
    f.get("jvmArgs", i.jvmArgs);
    f.get("javaPath", i.javaPath);
    f.get("notes", i.notes);
    f.get("icon", i.icon);
    f.get("playSeconds", i.playSeconds);
    f.get("lastPlayed", i.lastPlayed);
}

}  // namespace mods
