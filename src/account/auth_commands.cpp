// The account commands of the page: sign-in status, the stored accounts, switching, removing
// and signing out; and the start and cancel of a device-code sign-in.
#include "account/auth.hpp"
#include "account/auth_device.hpp"
#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "launch/state.hpp"

namespace auth {
namespace {

AuthStatus signed_in_as(const Profile& profile) {
    return {.loggedIn = true, .profile = profile};
}

AuthStatus not_signed_in(std::optional<std::string> why) {
    // Without `why` the page gets a plain signed-out state; with it, a sentence to show.
    return {.loggedIn = false, .error = std::move(why)};
}

// account_remove with the session lock held.
AccountList remove_locked(SessionSlot& slot, const std::string& id) {
    if (slot.session && slot.session->profile.id == id) slot.session.reset();
    forget_refresh_token(id);
    bool moved = false;
    // Takes ACCOUNTS while the session lock is held. That order must stay: `change` callbacks may
    // not lock the session.
    AccountList list = change_accounts([&](AccountList& l) {
        std::erase_if(l.accounts, [&](const AccountEntry& e) { return e.id == id; });
        // With A and B listed and A active, removing A makes B active, and removing B changes
        // nothing here. Removing the last account leaves none active.
        if (!l.active || *l.active == id) {
            l.active = l.accounts.empty() ? std::nullopt : std::optional(l.accounts.front().id);
            moved = true;
        }
    });
    // The active account is another one now, so a cached session goes even if it wasn't the
    // removed account's.
    if (moved) slot.session.reset();
    return list;
}

const commands::Arg<std::string> ACCOUNT_ID{"id"};

void register_commands(commands::Table& table) {
    table.task("auth_start", commands::page::api("authStart"), [] { return auth_start(); });
    // Raising the number is all a cancel does here; account_switch and auth_logout raise it too.
    table.task("auth_cancel", commands::page::api("authCancel"), [] { ++FLOW_GEN; });
    table.task("auth_status", commands::page::api("authStatus"), [] { return auth_status(); });
    table.task("accounts_list", commands::page::api("accountsList"), [] {
        // Comes first, so that an account from the single-account storage is already in the list.
        migrate_legacy();
        return load_accounts();
    });
    table.task("account_switch", commands::page::api("accountSwitch"), ACCOUNT_ID,
               [](const std::string& id) { return account_switch(id); });
    table.task("account_remove", commands::page::api("accountRemove"), ACCOUNT_ID,
               [](const std::string& id) { return account_remove(id); });
    table.task("auth_logout", commands::page::api("authLogout"), [] { auth_logout(); });
}

const commands::Registration REG_AUTH_COMMANDS(register_commands);

}  // namespace

AuthStatus auth_status() {
    migrate_legacy();
    // Without a stored token a session in memory still counts as signed in. The lock ends with
    // this block, before ensure_session is called.
    if (!has_stored_token()) {
        SessionSlot& slot = session_lock();
        std::lock_guard lock(slot.lock);
        if (!slot.session) return not_signed_in(std::nullopt);
    }
    try {
        return signed_in_as(ensure_session().profile);
    } catch (const errors::UserError& e) {
        // Being signed out is a normal state and carries no error; other sentences are passed on.
        if (e.what() == NOT_SIGNED_IN) return not_signed_in(std::nullopt);
        return not_signed_in(e.what());
    }
}

AuthStatus account_switch(const std::string& id) {
    if (launch::RUNNING.load()) throw errors::UserError("Close the game before switching accounts.");
    {
        SessionSlot& slot = session_lock();
        std::lock_guard lock(slot.lock);
        // Looked up under the session lock, which account_remove also holds, so the account can't
        // be removed between this test and the change below.
        const AccountList list = load_accounts();
        if (std::none_of(list.accounts.begin(), list.accounts.end(), [&](const AccountEntry& e) { return e.id == id; }))
            throw errors::UserError("That account isn't in the list anymore.");
        // Raised only after the test, so a refused switch leaves a running sign-in alone.
        ++FLOW_GEN;
        change_accounts([&](AccountList& l) { l.active = id; });
        slot.session.reset();
    }
    try {
        return signed_in_as(ensure_session().profile);
    } catch (const errors::UserError& e) {
        // Unlike in auth_status this gets a sentence, as the player has just picked the account.
        // It stays the active one.
        if (e.what() == NOT_SIGNED_IN) return not_signed_in("This account needs to sign in again.");
        return not_signed_in(e.what());
    }
}

AccountList account_remove(const std::string& id) {
    SessionSlot& slot = session_lock();
    std::lock_guard lock(slot.lock);
    return remove_locked(slot, id);
}

void auth_logout() {
    ++FLOW_GEN;
    SessionSlot& slot = session_lock();
    std::lock_guard lock(slot.lock);
    // The active account; with none named, the cached session's. An empty id is no account.
    const AccountList list = load_accounts();
    std::string target = list.active ? *list.active : slot.session ? slot.session->profile.id : std::string();
    if (!target.empty()) remove_locked(slot, target);
    // Also covers a session that belongs to no listed account, and the case where there was no
    // target.
    slot.session.reset();
    // With no account active, has_stored_token falls back to this token, so leaving it would make
    // the player count as signed in.
    forget_legacy_token();
}

}  // namespace auth
