// Chat between players. The messages live in the launcher service; these commands sign the
// page's requests and pass the service's answers back without reading inside them.
#include "account/cloud.hpp"
#include "community/social.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "net/net_hash.hpp"

namespace social {
namespace {

// The partner in dashed lower-case form; refused before anything is signed or sent.
std::string chat_partner(std::string_view given) {
    const auto uuid = cloud::dashed_uuid(given);
    if (!uuid) throw errors::UserError("That player isn't known.");
    return *uuid;
}

// A copy of the answer's member, null when it has none.
Json chat_member(const Json& answer, std::string_view key) {
    // A copy is needed because the callers' answer is a local that is gone once their lambda
    // returns.
    const Json* found = jsonutil::find_member(&answer, key);
    return found ? *found : Json(nullptr);
}

// Hashes the bytes exactly as given, with no trimming or change of case, so the digest fits the
// text sent beside it.
std::string chat_digest(std::string_view text) {
    net::Hasher hasher(net::HashKind::Sha256);
    hasher.update(text);
    return hasher.finish().value();
}

const commands::Arg<std::string> CHAT_OTHER{"other"};

// The answers are the service's messages, passed through unread.
void register_chat_commands(commands::Table& table) {
    table.task("chat_sync", commands::page::social_api("chatSync"), commands::Arg<std::int64_t>{"after"},
               [](std::int64_t after) {
        // The number goes out twice, as a JSON number in the fields and as decimal text in the
        // signed extras: 120 and "120". Here the page gets the whole answer, not one member of it.
        return signed_post({{"after", after}}, "Chat", "/v1/chat/sync", "quarven-chat-sync-v1", {std::to_string(after)});
    });
    table.task("chat_history", commands::page::social_api("chatHistory"), CHAT_OTHER,
               commands::Arg<std::int64_t>{"before"},
               [](const std::string& given, std::int64_t before) {
                   const std::string other = chat_partner(given);
                   // The normalised id serves both the field and the extras, so what is signed
                   // can't differ from what is sent.
                   const Json answer = signed_post({{"with", other}, {"before", before}}, "Chat", "/v1/chat/history",
                                                   "quarven-chat-history-v1", {other, std::to_string(before)});
                   return chat_member(answer, "messages");
               });
    table.task("chat_send", commands::page::social_api("chatSend"), commands::Arg<std::string>{"to"},
               commands::Arg<std::string>{"text"},
               [](const std::string& given, const std::string& text) {
                   const std::string to = chat_partner(given);
                   // The full text travels as a field, while the signed extras hold its SHA-256
                   // digest in its place.
                   const Json answer = signed_post({{"to", to}, {"text", text}}, "Message", "/v1/chat/send",
                                                   "quarven-chat-send-v1", {to, chat_digest(text)});
                   return chat_member(answer, "message");
               });
    table.task("chat_read", commands::page::social_api("chatRead"), CHAT_OTHER, [](const std::string& given) {
        const std::string other = chat_partner(given);
        // The answer is dropped, but a refusal still reaches the page because signed_post throws.
        signed_post({{"with", other}}, "Chat", "/v1/chat/read", "quarven-chat-read-v1", {other});
    });
    table.task("chat_block", commands::page::social_api("chatBlock"), CHAT_OTHER, commands::Arg<bool>{"blocked"},
               [](const std::string& given, bool block) {
        // Sent as text and not as a JSON boolean, so the field and the signed extra are the same
        // string.
        const std::string blocked = block ? "true" : "false";
        const std::string other = chat_partner(given);
        signed_post({{"other", other}, {"blocked", blocked}}, "Block", "/v1/chat/block", "quarven-chat-block-v1",
                    {other, blocked});
    });
    table.task("chat_report", commands::page::social_api("chatReport"), commands::Arg<std::int64_t>{"message"},
               [](std::int64_t message) {
        // The message is named by its number alone; its text isn't sent along.
        signed_post({{"message", message}}, "Report", "/v1/chat/report", "quarven-chat-report-v1",
                    {std::to_string(message)});
    });
}

// The chat commands hang on this object, built at program start: nothing else here uses
// register_chat_commands.
const commands::Registration REG_SOCIAL_CHAT(register_chat_commands);

}  // namespace

}  // namespace social
