// The page's files, compiled into the program: each file's bytes as one Brotli stream under
// the key the page refers to it by ("/index.html", "/assets/<name>-<hash>.<ext>"). Nothing is
// unpacked at start and nothing decoded is kept: each read decodes its own file.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct EmbeddedFile {
    std::string_view key;
    const unsigned char* data;  // the Brotli stream
    std::size_t size;
};

struct EmbeddedFiles {
    std::span<const EmbeddedFile> files;  // sorted by key
    const EmbeddedFile* find(std::string_view key) const;
};

// The table the build made from the page's output folder.
EmbeddedFiles page_files();

// The file's plain bytes; nothing when the key is absent or its stream doesn't decode.
std::optional<std::string> read_embedded(const EmbeddedFiles& files, std::string_view key);

struct PageFile {
    std::string key;
    std::string bytes;
    std::string content_type;
};

// The file that answers a page request for `path` on the shell's own origin, falling back to
// the document for paths that name no file; nothing when even the document is missing.
std::optional<PageFile> resolve_page_path(const EmbeddedFiles& files, std::string_view path);

// PNG and WOFF2 by their bytes, text files by the key's extension.
std::string content_type_of(std::string_view key, std::string_view bytes);

}  // namespace shell
