/*
 * Makes keys and signatures by running the minisign program and reading back the files it writes,
 * then serves a signed package from a fake server. A key has to be made first, since signing and
 * serving work from its files. One atomic counter numbers the key folders, signature files and
 * packages, so that names don't repeat within a process.
 */
#include "support/update_signing.hpp"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "support/testkit.hpp"

namespace testkit {
namespace fs = std::filesystem;

namespace {
// Input comes from /dev/null, so a prompt meets end of file instead of waiting on the terminal.
// The callers put paths between single quotes, so a path must not contain one.
void signing_run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}
std::atomic<int> SIGNING_SERIAL{0};
}  // namespace

SigningKey make_signing_key(const fs::path& dir) {
    const fs::path folder = dir / fmt::format("key{}", SIGNING_SERIAL++);
    fs::create_directories(folder);
    SigningKey k{folder / "k.pub", folder / "k.key", {}};
    signing_run(fmt::format("minisign -G -W -f -p '{}' -s '{}'", k.pub.string(), k.secret.string()));
    k.public_b64 = base64::encode(read_file(k.pub));
    return k;
}

std::string minisign(const SigningKey& key, const fs::path& file, bool legacy, const std::string& trusted) {
    // A numbered name lets one file be signed several times without an earlier signature being in
    // the way.
    const fs::path sig = file.string() + fmt::format(".{}.minisig", SIGNING_SERIAL++);
    signing_run(fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t '{}'", legacy ? "-l" : "", key.secret.string(),
                            file.string(), sig.string(), trusted));
    std::string text = read_file(sig);
    fs::remove(sig);
    return text;
}

void serve_update(fake::Server& server, const SigningKey& key, const std::string& version, const std::string& bytes,
                  const std::string& platform) {
    const fs::path file = key.secret.parent_path() / fmt::format("package{}", SIGNING_SERIAL++);
    write_file(file, bytes);
    // The signature is made over a copy on disk of the same bytes that are served below, so the
    // two match.
    const std::string signature = base64::encode(minisign(key, file));
    server.on("GET", "/v1/launcher/latest",
              fake::Reply::json({{"version", version},
                                 {"notes", "Fixes"},
                                 {"pub_date", "2026-12-01T10:00:00Z"},
                                 {"platforms", {{platform, {{"url", server.url_of("/updates/package")}, {"signature", signature}}}}}}));
    server.on("GET", "/updates/package", fake::Reply::bytes(bytes));
}

}  // namespace testkit
