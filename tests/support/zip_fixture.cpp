#include "support/zip_fixture.hpp"

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <zip.h>

namespace fixtures {
namespace {

// Adds the entries and closes the archive; `store` keeps them uncompressed.
void fill(zip_t* z, const ZipEntries& entries, bool store, const std::string& what) {
    for (const auto& [name, content] : entries) {
        // Names are stored as written: one ending in "/" reads as a folder.
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        const zip_int64_t index = src ? zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 || (store && zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)) {
            if (src && index < 0) zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("zip_file_add failed: " + name);
        }
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        throw std::runtime_error("zip_close failed: " + what);
    }
}

}  // namespace

void write_zip(const std::filesystem::path& path, const ZipEntries& entries, Compression how) {
    std::filesystem::create_directories(path.parent_path());
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) throw std::runtime_error("zip_open failed: " + path.string());
    fill(z, entries, how == Compression::stored, path.string());
}

std::string zip_bytes(const ZipEntries& entries) {
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, nullptr);
    if (!memory) throw std::bad_alloc();
    zip_source_keep(memory);  // read back after the archive is closed
    const std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(memory, &zip_source_free);
    zip_t* z = zip_open_from_source(memory, ZIP_TRUNCATE, nullptr);
    if (!z) throw std::runtime_error("zip_open_from_source failed");
    fill(z, entries, true, "an archive in memory");

    zip_stat_t st;
    if (zip_source_stat(memory, &st) != 0 || zip_source_open(memory) != 0) throw std::runtime_error("zip: can't read back");
    std::string out(st.size, '\0');
    const zip_int64_t n = zip_source_read(memory, out.data(), out.size());
    zip_source_close(memory);
    if (n != static_cast<zip_int64_t>(out.size())) throw std::runtime_error("zip: short read back");
    return out;
}

void set_declared_size(const std::filesystem::path& path, const std::string& name, std::uint32_t size) {
    std::string zip;
    {
        std::ifstream in(path, std::ios::binary);
        zip.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto u16 = [&](std::size_t at) { return std::uint32_t(std::uint8_t(zip[at])) | std::uint32_t(std::uint8_t(zip[at + 1])) << 8; };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(v >> (8 * i));
    };
    // The end record sits at the very end of archives without a comment.
    const std::size_t end = zip.size() - 22;
    if (zip.size() < 22 || u32(end) != 0x06054b50) throw std::runtime_error("no end record: " + path.string());
    std::size_t at = u32(end + 16);
    for (std::uint32_t i = 0, count = u16(end + 10); i < count; ++i) {
        if (u32(at) != 0x02014b50) throw std::runtime_error("damaged central directory: " + path.string());
        const std::size_t name_len = u16(at + 28);
        if (zip.compare(at + 46, name_len, name) == 0 && name_len == name.size()) {
            put32(at + 24, size);
            put32(u32(at + 42) + 22, size);
            std::ofstream(path, std::ios::binary | std::ios::trunc).write(zip.data(), static_cast<std::streamsize>(zip.size()));
            return;
        }
        at += 46 + name_len + u16(at + 30) + u16(at + 32);
    }
    throw std::runtime_error("no entry " + name + " in " + path.string());
}

void set_unix_mode(const std::filesystem::path& path, const std::string& name, std::uint32_t mode) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), 0, &code);
    if (!z) throw std::runtime_error("zip_open failed: " + path.string());
    const zip_int64_t index = zip_name_locate(z, name.c_str(), 0);
    if (index < 0 || zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16) != 0 ||
        zip_close(z) != 0) {
        zip_discard(z);
        throw std::runtime_error("can't set the mode of " + name + " in " + path.string());
    }
}

}  // namespace fixtures
