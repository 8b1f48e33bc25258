#include "support/zip_fixture.hpp"

#include <stdexcept>

#include <zip.h>

namespace fixtures {

void write_zip(const std::filesystem::path& path, const ZipEntries& entries) {
    std::filesystem::create_directories(path.parent_path());
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) throw std::runtime_error("zip_open failed: " + path.string());
    for (const auto& [name, content] : entries) {
        // Names are stored as written: one ending in "/" reads as a folder.
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            if (src) zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("zip_file_add failed: " + name);
        }
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        throw std::runtime_error("zip_close failed: " + path.string());
    }
}

}  // namespace fixtures
