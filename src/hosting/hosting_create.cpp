// Creating a hosted server: a folder of its own, the software or a template laid into it, its
// properties, and the record written last so that nothing lists a half-made server.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_tree.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_create.hpp"
#include "hosting/hosting_info.hpp"
#include "hosting/hosting_install.hpp"
#include "hosting/hosting_props.hpp"
#include "hosting/hosting_run.hpp"
#include "hosting/hosting_templates.hpp"
#include "hosting/state.hpp"
#include "net/net.hpp"

namespace hosting {

namespace {

// Builds a server in a new folder that carries a marker until the work is done. hosting_create
// checks the request, makes the folder and runs create_inner, which installs the software, lays a
// template over it, sets the properties and saves the record last. Success removes the marker,
// failure removes the folder. If the program ends in between, sweep_unfinished finds the marker at
// the next start and uses the presence of a record to decide whether the folder stays.
constexpr int CREATE_ID_TRIES = 5;

// Drops the id from the installing table on every way out.
class CreateMark {
public:
    // The id stays in the shared installing table for exactly this object's lifetime; copying is
    // deleted because a second destructor would erase the id too early.
    explicit CreateMark(std::string id) : id_(std::move(id)) {
        auto& i = installing();
        const std::lock_guard hold(i.lock);
        i.table.insert(id_);
    }
    ~CreateMark() {
        auto& i = installing();
        const std::lock_guard hold(i.lock);
        i.table.erase(id_);
    }
    CreateMark(const CreateMark&) = delete;
    CreateMark& operator=(const CreateMark&) = delete;

private:
    std::string id_;
};

// A folder that didn't exist before, with the marker in it: an id whose folder exists is drawn
// again, so creation never works inside another server.
std::string create_folder(const std::string& name) {
    const fs::path root = paths::data_dir() / "hosted-servers";
    std::error_code error;
    // The error isn't looked at here: if the root couldn't be made, mkdir below fails and ends the
    // loop.
    fs::create_directories(root, error);
    for (int attempt = 0; attempt < CREATE_ID_TRIES; ++attempt) {
        const std::string id = new_id(name);
        const fs::path folder = server_dir(id);
        // mkdir both tests and creates in one step, so of two creations drawing the same id only
        // one gets the folder. An existing folder leads to another draw; any other error would
        // only repeat and stops the loop.
        if (::mkdir(folder.c_str(), 0755) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        try {
            files::write_atomic(folder / CREATING_MARKER, "");
            return id;
        } catch (const std::exception&) {
            // Removing the tree is allowed because this call has just made the folder.
            files::remove_tree(folder);
            break;
        }
    }
    errors::user("Couldn't create the server folder.");
}

// The service's template fetched into the folder, checked against its listing.
TemplateMeta create_service_template(const std::string& id, const std::string& template_id, const fs::path& zip) {
    // Checked before anything is fetched, so a malformed id causes no request.
    if (!valid_template_id(template_id)) errors::user("Unknown template.");
    emit_progress(id, "Downloading the template", 0, 1);
    const auto list = net::get_json<TemplateList>(template_list_url());
    const TemplateListing* listing = find_listing(list, template_id);
    if (!listing) errors::user("That template isn't on the Quarven website anymore.");
    download_listed_template(*listing, zip);
    return read_template(zip);
}

// "mods/a.jar" gives "a.jar"; a path without a slash is returned whole.
std::string create_file_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void register_create_commands(commands::Table& table) {
    table.task("hosting_create", commands::page::hosting_api("create"), commands::Arg<CreateRequest>{"req"},
               hosting_create);
}

const commands::Registration REG_HOSTING_CREATE(register_create_commands);

const commands::StepRegistration HOSTING_CREATE_SWEEP(commands::Phase::start, 37, "hosted servers", sweep_unfinished);

}  // namespace

// Throws on any failure and leaves what it has written; hosting_create clears the folder.
ServerConfig create_inner(const CreateRequest& request, const std::string& id, const std::string& name) {
    const fs::path folder = server_dir(id);
    const fs::path zip = folder / ".template.zip";
    std::optional<TemplateMeta> meta;
    fs::path source;  // the template zip
    bool from_service = false;
    // A template id wins over a template file, and an empty string counts as not given. The loader
    // and version of the request are checked only when neither is used.
    if (request.templateId && !request.templateId->empty()) {
        from_service = true;
        source = zip;
        meta = create_service_template(id, *request.templateId, zip);
    } else if (request.templateFile && !request.templateFile->empty()) {
        source = fs::path(*request.templateFile);
        meta = read_template(source);
    } else {
        check_loader(request.loader);
        if (!release_like(request.mc)) errors::user("Pick a Minecraft version.");
    }

    ServerConfig record;
    record.id = id;
    record.name = name;
    // A template decides both loader and version, whatever the request says.
    record.loader = meta ? meta->loader : request.loader;
    record.mc = meta ? meta->mc : request.mc;
    record.ramMb = request.ramMb;
    record.port = request.port;
    record.created =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (meta) record.templ = TemplateRef{meta->id, meta->name, meta->version};

    install_software(record);

    Props updates;
    if (meta) {
        emit_progress(id, "Copying the template files", 0, 1);
        // Extracted after the software is installed and before the listed downloads are fetched.
        extract_template(source, folder);
        fetch_template_downloads(*meta, folder, [&](std::size_t i, std::size_t n, const TemplateDownload& d) {
            emit_progress(id, fmt::format("Downloading {}", create_file_name(d.path)), i, n);
        });
        for (const auto& [key, value] : meta->properties) {
            std::string text = prop_value(value);
            // A property that fails the check is left out without failing the creation.
            if (valid_prop(key, text)) updates.emplace_back(key, std::move(text));
        }
        // Only the downloaded zip, which lies in the server folder, is deleted; a template file
        // picked by the user is theirs and stays.
        if (from_service) {
            std::error_code ignored;
            fs::remove(zip, ignored);
        }
    }
    // The server's name becomes the motd only when the template brought none that passed the
    // check.
    if (std::ranges::none_of(updates, [](const auto& u) { return u.first == "motd"; })) updates.emplace_back("motd", name);
    // The requested port replaces the template's: with 25565 in the template and 25570 in the
    // request, only 25570 is written.
    std::erase_if(updates, [](const auto& u) { return u.first == "server-port"; });
    updates.emplace_back("server-port", std::to_string(record.port));
    edit_props(folder / "server.properties", updates);

    // Stays the last step, since a saved record makes the folder count as a server.
    save_config(record);
    return record;
}

ServerInfo hosting_create(const CreateRequest& request) {
    // All checks of the request run before the folder exists, so a refused one leaves nothing on
    // disk. Both memory bounds are allowed; 65536 MB is 64 GB.
    const std::string name = clean_name(request.name);
    if (request.ramMb < 512 || request.ramMb > 65536) errors::user("The memory must be between 512 MB and 64 GB.");
    check_port(request.port);
    const std::string id = create_folder(name);
    const fs::path folder = server_dir(id);

    std::optional<ServerConfig> record;
    std::exception_ptr failure;
    {
        CreateMark mark(id);
        emit_progress(id, "Getting ready", 0, 0);
        try {
            record = create_inner(request, id, name);
        } catch (...) {
            // The exception is kept rather than handled here, so the installing mark is dropped
            // before the folder is cleared and the error reported.
            failure = std::current_exception();
        }
    }

    if (record) {
        std::error_code ignored;
        // A failure is harmless: with a readable record in place, the sweep at the next start
        // removes just the marker.
        fs::remove(folder / CREATING_MARKER, ignored);
        paths::log(fmt::format("Hosted server {} created ({} {})", id, record->loader, record->mc));
        emit_state(id);
        return info(std::move(*record));
    }
    // The log gets the whole chain of causes, the user only the part meant to be shown.
    paths::log(fmt::format("Creating hosted server {} failed: {}", id, errors::chain(failure)));
    files::remove_tree(folder);
    errors::user("Couldn't create the server: {}", errors::shown(failure));
}

void sweep_unfinished() {
    const fs::path root = paths::data_dir() / "hosted-servers";
    std::error_code error;
    // With the error code given, a missing root yields no entries instead of an exception.
    for (const auto& entry : fs::directory_iterator(root, error)) {
        // The link itself is looked at, so a symbolic link to a folder is skipped and its target
        // never removed.
        if (entry.symlink_status(error).type() != fs::file_type::directory) continue;
        const std::string id = entry.path().filename().string();
        if (!valid_id(id)) continue;
        const fs::path folder = entry.path();
        // Without the marker a folder is left alone, even when it has no record.
        if (!files::lstat(folder / CREATING_MARKER)) continue;
        std::error_code ignored;
        // A record means the folder is a server's: a readable one loses the marker, a damaged
        // one is left as it is for the user to look at.
        if (fs::symlink_status(folder / "quarven-server.json", ignored).type() != fs::file_type::not_found) {
            if (load_config(id)) fs::remove(folder / CREATING_MARKER, ignored);
            continue;
        }
        // Reached only when the record is certainly absent; a lookup that fails for another reason
        // counts as present and keeps the folder.
        files::remove_tree(folder);
        paths::log(fmt::format("Removed the unfinished hosted server {}", id));
    }
}

}  // namespace hosting
