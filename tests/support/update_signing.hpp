// Update packages for the self-updater's tests: minisign key pairs and signatures made at
// test time with the minisign program, and a feed with its package served by a fake.
#pragma once
#include <filesystem>
#include <string>

#include "support/fake_server.hpp"

namespace testkit {

struct SigningKey {
    std::filesystem::path pub, secret;
    std::string public_b64;  // Base64 of the public-key file, as the updater is configured
};

// A password-less key pair in a fresh folder under `dir`.
SigningKey make_signing_key(const std::filesystem::path& dir);

// The .minisig text for `file`: the prehashed form, or the legacy one when asked.
std::string minisign(const SigningKey& key, const std::filesystem::path& file, bool legacy = false,
                     const std::string& trusted = "timestamp:1\tfile:quarven");

// Serves a feed offering `version` for `platform` at /v1/launcher/latest and its package
// `bytes` at /updates/package on `server`, signed with `key`.
void serve_update(fake::Server& server, const SigningKey& key, const std::string& version, const std::string& bytes,
                  const std::string& platform = "linux-x86_64");

}  // namespace testkit
