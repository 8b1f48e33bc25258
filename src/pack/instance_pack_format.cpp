/*
 * Turns a pack's index and extras into pretty-printed JSON and back, and takes the instance record
 * out of the extras if it can be read.
 */
#include "core/jsonutil.hpp"
#include "pack/instance_pack.hpp"

#include "core/jsonpull.hpp"
#include "instance/mods_record.hpp"

namespace instance_pack {

std::string encode(const Index& index) {
    return jsonutil::pretty(Json(index));
}

std::string encode(const Extras& extras) {
    return jsonutil::pretty(Json(extras));
}

Index decode_index(std::string_view text) {
    return jsonpull::read<Index>(text);
}

Extras decode_extras(std::string_view text) {
    return jsonpull::read<Extras>(text);
}

std::optional<mods::Instance> instance_of(const Extras& extras) {
    if (!extras.instance.is_object()) return std::nullopt;
    try {
        return mods::instance_from_value(extras.instance);
    } catch (const std::exception&) {
        // An unreadable record costs only itself: import_record goes on with a default one.
        return std::nullopt;
    }
}

}  // namespace instance_pack
