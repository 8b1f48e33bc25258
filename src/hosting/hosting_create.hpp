// Creating a hosted server, and sweeping away creations a previous run left unfinished.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsonutil_fields.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_info.hpp"

namespace hosting {

namespace fs = std::filesystem;

struct CreateRequest {
    std::string name;
    std::string loader;
    std::string mc;
    std::uint32_t ramMb = 0;
    std::uint16_t port = 0;
    std::optional<std::string> templateId;
    std::optional<std::string> templateFile;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("name", &CreateRequest::name, jsonutil::Rule::required),
        jsonutil::field("loader", &CreateRequest::loader, jsonutil::Rule::required),
        jsonutil::field("mc", &CreateRequest::mc, jsonutil::Rule::required),
        jsonutil::field("ramMb", &CreateRequest::ramMb, jsonutil::Rule::required),
        jsonutil::field("port", &CreateRequest::port, jsonutil::Rule::required),
        jsonutil::field("templateId", &CreateRequest::templateId),
        jsonutil::field("templateFile", &CreateRequest::templateFile));
};

// Written into a new server's folder before anything else and removed once its record is
// saved: a folder holding it and no record is a creation that never ended.
inline constexpr std::string_view CREATING_MARKER = ".quarven-creating";

// Checks the request, makes the folder, marks the id installing, runs create_inner and logs;
// a failure removes the folder. Throws the user's sentence. Blocking.
ServerInfo hosting_create(const CreateRequest& request);
// The work inside the existing folder of `id`: template or software, properties, record.
// Answers the saved record; throws the failure with its causes. Blocking.
ServerConfig create_inner(const CreateRequest& request, const std::string& id, const std::string& name);
// Removes the folders of creations a previous run left unfinished; a marker beside a record
// is just removed. Runs before any command.
void sweep_unfinished();

}  // namespace hosting
