/*
 * Finds, unpacks and labels the page's files, which are held in memory as Brotli streams. A
 * request path goes to resolve_page_path, which tries several keys, unpacks the first that works
 * with read_embedded and has content_type_of name its type.
 */
#include "shell/embedded.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <filesystem>

namespace shell {

// A binary search, so the files must be sorted by key in byte order; otherwise present files are
// missed.
const EmbeddedFile* EmbeddedFiles::find(std::string_view key) const {
    const auto it = std::lower_bound(files.begin(), files.end(), key,
                                     [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
    return it != files.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> read_embedded(const EmbeddedFiles& files, std::string_view key) {
    const EmbeddedFile* file = files.find(key);
    if (!file) return std::nullopt;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    // The unpacked size isn't known, so the buffer starts at the packed size and doubles as
    // needed: 100, 200, 400. The minimum of 64 keeps an empty entry from starting at 0, which
    // doubling can't grow.
    std::string out(std::max<std::size_t>(file->size, 64), '\0');
    std::size_t in_left = file->size;
    const uint8_t* in = file->data;
    std::size_t produced = 0;
    BrotliDecoderResult r;
    while (true) {
        std::size_t out_left = out.size() - produced;
        // Worked out anew each round, as resize may have moved the buffer.
        uint8_t* next = reinterpret_cast<uint8_t*>(out.data()) + produced;
        r = BrotliDecoderDecompressStream(st, &in_left, &in, &out_left, &next, nullptr);
        produced = out.size() - out_left;
        if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
        out.resize(out.size() * 2);
    }
    BrotliDecoderDestroyInstance(st);
    // Trailing bytes after the stream mean the entry is damaged, as much as a failed decode.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0) return std::nullopt;
    out.resize(produced);
    return out;
}

std::optional<PageFile> resolve_page_path(const EmbeddedFiles& files, std::string_view path) {
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string p = path.empty() ? std::string("index.html") : std::string(path.substr(path.front() == '/' ? 1 : 0));
    // "/about/" tries "/about", "/about.html", "/about/index.html" and at last "/index.html". An
    // unknown path thus gets the start page, and nothing is returned only when that fails too.
    for (const std::string& key : {"/" + p, "/" + p + ".html", "/" + p + "/index.html", std::string("/index.html")}) {
        if (!files.find(key)) continue;
        auto bytes = read_embedded(files, key);
        if (!bytes) continue;  // a stream that doesn't decode counts as missing
        std::string type = content_type_of(key, *bytes);
        return PageFile{key, std::move(*bytes), std::move(type)};
    }
    return std::nullopt;
}

// The leading bytes outrank the name: a PNG stored as "x.jpg" is sent as image/png. Endings are
// compared with their letter case, so ".HTML" falls through to the general binary type.
std::string content_type_of(std::string_view key, std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with("wOF2")) return "font/woff2";
    const std::string ext = std::filesystem::path(key).extension().string();
    static const std::pair<std::string_view, std::string_view> TYPES[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
    };
    for (const auto& [e, type] : TYPES)
        if (ext == e) return std::string(type);
    return "application/octet-stream";
}

}  // namespace shell
