// Reading a document into a record and writing the record again: with one field list doing
// both, a realistic document must come back byte for byte.
#pragma once
#include <string>
#include <string_view>

#include "core/jsonutil.hpp"

namespace testkit {

// The document read as R and written back, pretty when the document spans lines.
template <typename R>
std::string rewritten(std::string_view document) {
    const Json j(jsonutil::read<R>(jsonutil::parse_strict(document)));
    return document.find('\n') == std::string_view::npos ? j.dump() : jsonutil::pretty(j);
}

// One case of a module's table: the record's name, how it rewrites, and its document.
struct RoundTrip {
    const char* record;
    std::string (*rewrite)(std::string_view);
    std::string_view document;
};

}  // namespace testkit
