/*
 * Builds ZIP archives for tests in three ways. Ordinary ones go through libzip, on disk or in
 * memory, with one helper adding the entries and closing the archive. Finished archives can then
 * be altered, either through libzip's attribute calls or by overwriting header bytes at offsets
 * found from the central directory. The raw writer emits every record itself, so it can declare
 * sizes that differ from the content and write very many entries.
 */
#include "support/zip_fixture.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <zip.h>

namespace fixtures {
namespace {

// Adds the entries and closes the archive; `store` keeps them uncompressed.
void fill(zip_t* z, const ZipEntries& entries, bool store, const std::string& what) {
    // Whether this returns or throws, z has been closed or discarded by then, so callers must not
    // use it again.
    for (const auto& [name, content] : entries) {
        // Names are stored as written: one ending in "/" reads as a folder.
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        const zip_int64_t index = src ? zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 || (store && zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)) {
            // A successful zip_file_add takes over the source, so it is freed here only when the
            // add itself failed, not when setting the compression did.
            if (src && index < 0) zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("zip_file_add failed: " + name);
        }
    }
    // libzip reads the buffers only now, and they were handed over without a copy, so the entries'
    // contents must stay alive until this call is done.
    if (zip_close(z) != 0) {
        // A failed zip_close leaves the archive open, and discarding it is what releases it.
        zip_discard(z);
        throw std::runtime_error("zip_close failed: " + what);
    }
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Little-endian, as ZIP stores numbers: bytes 34 12 give 0x1234. Going through uint8_t keeps a
// byte of 0x80 or more from being sign-extended. The caller sees to it that at + 1 is inside the
// archive.
std::uint32_t get16(const std::string& zip, std::size_t at) {
    return std::uint32_t(std::uint8_t(zip[at])) | std::uint32_t(std::uint8_t(zip[at + 1])) << 8;
}

std::uint32_t get32(const std::string& zip, std::size_t at) {
    return get16(zip, at) | get16(zip, at + 2) << 16;
}

// Where entry `name`'s central directory record begins, in an archive of fewer than 65,536
// entries without a comment.
std::size_t central_record(const std::string& zip, const std::string& name, const std::filesystem::path& path) {
    // Without a comment the end record is exactly the last 22 bytes. For a shorter file this
    // subtraction wraps, but the size is tested before the value is used.
    const std::size_t end = zip.size() - 22;
    if (zip.size() < 22 || get32(zip, end) != 0x06054b50) throw std::runtime_error("no end record: " + path.string());
    // The end record holds the directory's offset at 16 and the number of entries at 10.
    std::size_t at = get32(zip, end + 16);
    for (std::uint32_t i = 0, count = get16(zip, end + 10); i < count; ++i) {
        if (get32(zip, at) != 0x02014b50) throw std::runtime_error("damaged central directory: " + path.string());
        const std::size_t name_len = get16(zip, at + 28);
        if (name_len == name.size() && zip.compare(at + 46, name_len, name) == 0) return at;
        // A record is 46 fixed bytes followed by name, extra field and comment. With the name
        // "a.txt" and neither of the others, the next one begins 51 bytes on.
        at += 46 + name_len + get16(zip, at + 30) + get16(zip, at + 32);
    }
    throw std::runtime_error("no entry " + name + " in " + path.string());
}

// Appends the low `bytes` bytes of v, lowest first, with 8 as the most b can hold: 0x04034b50 in 4
// bytes becomes 50 4b 03 04, the "PK" that opens a local header. Higher bits are dropped.
void put(std::string& out, std::uint64_t v, int bytes) {
    char b[8];
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>(v >> (8 * i));
    out.append(b, static_cast<std::size_t>(bytes));
}

std::uint32_t crc32_of(std::string_view bytes) {
    // The table is built once, on the first call, and holds the CRC-32 of ZIP for each single byte
    // value.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // The register starts with all bits set and is inverted at the end, so empty content gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char b : bytes) crc = table[(crc ^ std::uint8_t(b)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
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
    // Drops the extra reference on every way out. The first reference passes to the archive, which
    // gives it up when it closes.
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
    std::string zip = read_all(path);
    const std::size_t at = central_record(zip, name, path);
    const auto put32 = [&](std::size_t field, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) zip[field + i] = static_cast<char>(v >> (8 * i));
    };
    // The uncompressed size stands at 24 in the central record and at 22 in the local header,
    // whose position is read from field 42. Both are changed so that they agree, while the data,
    // CRC and compressed size stay as they were.
    put32(at + 24, size);
    put32(get32(zip, at + 42) + 22, size);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(zip.data(), static_cast<std::streamsize>(zip.size()));
}

void set_unix_mode(const std::filesystem::path& path, const std::string& name, std::uint32_t mode) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), 0, &code);
    if (!z) throw std::runtime_error("zip_open failed: " + path.string());
    const zip_int64_t index = zip_name_locate(z, name.c_str(), 0);
    // zip_close runs only when both steps before it worked, and any failure leaves z open for the
    // discard. Unix modes sit in the upper 16 bits of the attributes, so 0755 is passed as
    // 0x01ED0000.
    if (index < 0 || zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16) != 0 ||
        zip_close(z) != 0) {
        zip_discard(z);
        throw std::runtime_error("can't set the mode of " + name + " in " + path.string());
    }
}

void set_dos_attributes(const std::filesystem::path& path, const std::string& name, std::uint32_t attributes) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), 0, &code);
    if (!z) throw std::runtime_error("zip_open failed: " + path.string());
    const zip_int64_t index = zip_name_locate(z, name.c_str(), 0);
    // DOS attributes occupy the low bits, so unlike a Unix mode they are passed unshifted.
    if (index < 0 || zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_DOS, attributes) != 0 ||
        zip_close(z) != 0) {
        zip_discard(z);
        throw std::runtime_error("can't set the attributes of " + name + " in " + path.string());
    }
}

void set_method(const std::filesystem::path& path, const std::string& name, std::uint16_t method) {
    std::string zip = read_all(path);
    const std::size_t at = central_record(zip, name, path);
    const std::size_t local = get32(zip, at + 42);
    // The method is kept in both headers, at different offsets. Only the label changes: the data
    // isn't compressed again.
    for (const std::size_t field : {at + 10, local + 8}) {
        zip[field] = static_cast<char>(method & 0xFF);
        zip[field + 1] = static_cast<char>(method >> 8);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(zip.data(), static_cast<std::streamsize>(zip.size()));
}

void write_raw_zip(const std::filesystem::path& path, std::uint64_t count, const std::function<RawEntry(std::uint64_t)>& entry) {
    constexpr std::uint32_t MARK32 = 0xFFFFFFFFu;
    // DOS dates keep the years since 1980 from bit 9, the month from bit 5 and the day below,
    // which makes this 33.
    constexpr std::uint32_t DATE_1980_01_01 = (0 << 9) | (1 << 5) | 1;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string central, head;
    central.reserve(count * 64);
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Entries are asked for once each, in order, and only one is held at a time; the central
        // directory alone builds up in memory.
        const RawEntry e = entry(i);
        const std::uint64_t declared = e.declared.value_or(e.content.size());
        // 0xFFFFFFFF in a 32-bit size field means "see the extra field", so a size of exactly that
        // value needs the wide form too. One large size moves both there.
        const bool wide = declared >= MARK32 || e.content.size() >= MARK32;
        if (offset >= MARK32) throw std::runtime_error("raw zip: offsets past 4 GiB aren't written");
        std::string extra;
        if (wide) {
            // The ZIP64 extra field: its id, the length of what follows (two 8-byte sizes), then
            // the uncompressed size before the compressed one, 20 bytes in all.
            put(extra, 0x0001, 2);
            put(extra, 16, 2);
            put(extra, declared, 8);
            put(extra, e.content.size(), 8);
        }
        const std::uint32_t crc = crc32_of(e.content);
        const auto common = [&](std::string& to) {  // from "version needed" to the extra field's length
            put(to, wide ? 45 : 20, 2);
            put(to, 0x0800, 2);  // names in UTF-8
            put(to, 0, 2);       // stored
            put(to, 0, 2);       // 00:00:00
            put(to, DATE_1980_01_01, 2);
            put(to, crc, 4);
            // The compressed size is the true length of the stored bytes, even when the declared
            // size isn't.
            put(to, wide ? MARK32 : e.content.size(), 4);
            put(to, wide ? MARK32 : declared, 4);
            put(to, e.name.size(), 2);
            put(to, extra.size(), 2);
        };
        head.clear();
        put(head, 0x04034b50, 4);
        common(head);
        head += e.name;
        head += extra;
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        out.write(e.content.data(), static_cast<std::streamsize>(e.content.size()));

        put(central, 0x02014b50, 4);
        put(central, (3 << 8) | 45, 2);  // made on Unix
        common(central);
        put(central, 0, 2);  // no comment
        put(central, 0, 2);  // disk 0
        put(central, 0, 2);  // internal attributes
        // A regular file with mode 0644, in the upper half where Unix modes go.
        put(central, std::uint64_t{0100644} << 16, 4);
        put(central, offset, 4);
        central += e.name;
        central += extra;
        // Central records point at local headers, so this counts all that was written for the
        // entry: a 5-byte name with 10 bytes of content and no extra field adds 30 + 5 + 10 = 45.
        offset += head.size() + e.content.size();
    }
    const std::uint64_t cd_offset = offset;
    std::string tail = central;
    // The classic end record has 16 bits for the count. Above 65,535 entries a ZIP64 end record
    // and its locator go in front of it.
    if (count > 0xFFFF) {
        const std::uint64_t record_at = cd_offset + central.size();
        put(tail, 0x06064b50, 4);
        // The record's size leaves out its first 12 bytes, the signature and this field: 56 - 12 =
        // 44.
        put(tail, 44, 8);
        put(tail, (3 << 8) | 45, 2);
        put(tail, 45, 2);
        put(tail, 0, 4);
        put(tail, 0, 4);
        put(tail, count, 8);
        put(tail, count, 8);
        put(tail, central.size(), 8);
        put(tail, cd_offset, 8);
        put(tail, 0x07064b50, 4);
        put(tail, 0, 4);
        // The locator gives the ZIP64 record's position, which readers reach by going back from
        // the end of the file.
        put(tail, record_at, 8);
        put(tail, 1, 4);
    }
    put(tail, 0x06054b50, 4);
    put(tail, 0, 2);
    put(tail, 0, 2);
    // 0xFFFF sends readers to the ZIP64 record for the real count.
    put(tail, count > 0xFFFF ? 0xFFFF : count, 2);
    put(tail, count > 0xFFFF ? 0xFFFF : count, 2);
    put(tail, central.size(), 4);
    put(tail, cd_offset, 4);
    put(tail, 0, 2);
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    // Flushing first brings out errors of writes that were still buffered.
    if (!out.flush()) throw std::runtime_error("raw zip: can't write " + path.string());
}

void write_raw_zip(const std::filesystem::path& path, const std::vector<RawEntry>& entries) {
    write_raw_zip(path, entries.size(), [&](std::uint64_t i) { return entries[i]; });
}

}  // namespace fixtures
