// Stored accounts: accounts.json in the data folder, and one refresh token per account in the
// Secret Service.
#include <filesystem>

#include "account/auth.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/keystore.hpp"
#include "core/paths.hpp"

namespace auth {
namespace {

namespace fs = std::filesystem;

// Around every load-change-save of accounts.json; nothing else is locked or fetched under it.
std::mutex ACCOUNTS;

fs::path accounts_file() {
    return paths::data_dir() / "accounts.json";
}

fs::path legacy_file() {
    return paths::data_dir() / "account.json";
}

// With ACCOUNTS held. A file that doesn't read is kept aside first; the failure (logged) when
// the list couldn't be written.
std::exception_ptr write_accounts(const AccountList& list) {
    // ec is not looked at: a folder that couldn't be made shows when the write below fails, and is
    // reported from there.
    std::error_code ec;
    fs::create_directories(paths::make_data_dir(), ec);
    try {
        // Has to run before write_atomic replaces the file. load_accounts reads a damaged file as
        // an empty list, so adding one account would otherwise overwrite the damaged content with
        // a list of one.
        files::keep_broken(accounts_file(), files::RECORD_MAX,
                           [](std::string_view text) { return jsonutil::parse_as<AccountList>(text).has_value(); });
        files::write_atomic(accounts_file(), jsonutil::pretty(Json(list)));
        return nullptr;
    } catch (const std::exception& e) {
        paths::log(fmt::format("Couldn't save accounts.json: {}", e.what()));
        // The exception outlives this handler in the returned pointer, so a caller can test it
        // like a flag or rethrow it later; null means saved.
        return std::current_exception();
    }
}

std::optional<std::string> load_token(std::string_view entry) {
    auto found = keystore::load(entry);
    // A failed lookup, an entry that isn't there and an empty text all become nothing, so callers
    // can't tell them apart.
    if (!found || !*found || (*found)->empty()) return std::nullopt;
    return std::move(**found);
}

}  // namespace

std::string token_entry(std::string_view id) {
    // Id "abc" gives "microsoft-refresh-token:abc". The colon is there even for an empty id, so
    // the result never equals LEGACY_ENTRY itself.
    return fmt::format("{}:{}", LEGACY_ENTRY, id);
}

AccountList load_accounts() {
    // Takes no lock, because change_accounts and adopt_account call it with ACCOUNTS held and a
    // std::mutex can't be locked twice by one thread.
    const auto text = files::read_regular(accounts_file(), files::RECORD_MAX);
    if (!text) return {};
    return jsonutil::parse_as<AccountList>(*text).value_or(AccountList{});
}

void save_accounts(const AccountList& list) {
    // Writes the caller's list as it is, without reading the file again: a list loaded earlier
    // would undo changes made since. change_accounts is the way to alter what is stored.
    std::lock_guard lock(ACCOUNTS);
    write_accounts(list);
}

AccountList change_accounts(const std::function<void(AccountList&)>& change) {
    // `change` runs under this lock, so it must not call save_accounts, change_accounts or
    // adopt_account. The changed list is returned even when writing it failed, which is only
    // logged.
    std::lock_guard lock(ACCOUNTS);
    AccountList list = load_accounts();
    change(list);
    write_accounts(list);
    return list;
}

std::exception_ptr adopt_account(const Profile& profile, const std::optional<std::string>& refresh_token) {
    if (profile.id.empty()) return nullptr;
    // Done before ACCOUNTS is taken, since nothing else may be locked under it. Without a new
    // token the stored one stays as it is.
    if (refresh_token) store_refresh_token(profile.id, *refresh_token);
    std::lock_guard lock(ACCOUNTS);
    const AccountList before = load_accounts();
    AccountList list = before;
    const auto known = std::find_if(list.accounts.begin(), list.accounts.end(),
                                    [&](const AccountEntry& e) { return e.id == profile.id; });
    if (known != list.accounts.end()) known->name = profile.name;
    else list.accounts.push_back({profile.id, profile.name});
    list.active = profile.id;
    // Already recorded as it is: nothing to save, so nothing can fail.
    if (list == before) return nullptr;
    return write_accounts(list);
}

void store_refresh_token(std::string_view id, std::string_view token) {
    if (auto stored = keystore::store(token_entry(id), token); !stored)
        paths::log(fmt::format("Couldn't store the refresh token: {}", stored.error()));
}

std::optional<std::string> load_refresh_token(std::string_view id) {
    return load_token(token_entry(id));
}

void forget_refresh_token(std::string_view id) {
    (void)keystore::forget(token_entry(id));
}

std::optional<std::string> load_legacy_token() {
    return load_token(LEGACY_ENTRY);
}

void forget_legacy_token() {
    (void)keystore::forget(LEGACY_ENTRY);
    std::error_code ec;
    fs::remove(legacy_file(), ec);
}

bool has_stored_token() {
    // An active account without a token answers false even when a legacy token exists; that one
    // counts only while no account is active.
    const AccountList list = load_accounts();
    if (list.active) return load_refresh_token(*list.active).has_value();
    return load_legacy_token().has_value();
}

void migrate_legacy() {
    std::error_code ec;
    // The file's existence decides, not its content: an empty or damaged accounts.json also ends
    // the move, and so does a failed test.
    if (fs::exists(accounts_file(), ec) || ec) return;
    const auto token = load_legacy_token();
    if (!token) {
        fs::remove(legacy_file(), ec);
        return;
    }
    // Stays null when account.json is missing or isn't JSON; the object test below then ends the
    // move with the legacy token still in place.
    Json legacy;
    if (const auto text = files::read_regular(legacy_file(), files::RECORD_MAX)) {
        try {
            legacy = jsonutil::parse(*text);
        } catch (const std::exception&) {
        }
    }
    const Json* id = legacy.is_object() && legacy.contains("profileId") ? &legacy["profileId"] : nullptr;
    if (!id || !id->is_string() || id->get<std::string>().empty()) return;
    const Json* name = legacy.contains("name") ? &legacy["name"] : nullptr;
    const AccountEntry entry{id->get<std::string>(), name && name->is_string() ? name->get<std::string>() : ""};

    store_refresh_token(entry.id, *token);
    {
        std::lock_guard lock(ACCOUNTS);
        // A sign-in that wrote accounts.json meanwhile has the say.
        if (fs::exists(accounts_file(), ec) || ec) return;
        // Unsaved, the account would be lost with the legacy token: keep that for the next try.
        if (write_accounts({entry.id, {entry}})) return;
    }
    forget_legacy_token();
    paths::log("Moved the signed-in account to accounts.json");
}

}  // namespace auth
