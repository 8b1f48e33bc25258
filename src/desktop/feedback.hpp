// Ideas and bug reports sent to the launcher service from the settings page. A bug report
// carries the launcher's version, the system's and, for the installation it names, the
// Minecraft and client mod versions; an idea carries none of them. The player's service token
// goes along when one can be had, only to a secure address, and never reaches the log.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsonutil_fields.hpp"
#include "core/jsonutil_value.hpp"

namespace commands {
class Table;
}

namespace feedback {

// The report body: its keys stand in byte order on the wire.
using Sorted = nlohmann::json;

// The `feedback` argument of feedback_send.
struct FeedbackInput {
    std::string kind;
    std::string title;
    std::string text;
    std::optional<std::string> contact;
    std::optional<std::string> instance;
    static constexpr std::string_view NAME = "FeedbackInput";
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("kind", &FeedbackInput::kind, jsonutil::Rule::required),
        jsonutil::field("title", &FeedbackInput::title, jsonutil::Rule::required),
        jsonutil::field("text", &FeedbackInput::text, jsonutil::Rule::required),
        jsonutil::field("contact", &FeedbackInput::contact), jsonutil::field("instance", &FeedbackInput::instance));
};

// The answer of feedback_info, and the details a bug report carries.
struct FeedbackInfo {
    std::string launcherVersion;
    std::string os;
    std::optional<std::string> modVersion;
    std::optional<std::string> mc;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("launcherVersion", &FeedbackInfo::launcherVersion),
                                                    jsonutil::field("os", &FeedbackInfo::os),
                                                    jsonutil::field("modVersion", &FeedbackInfo::modVersion),
                                                    jsonutil::field("mc", &FeedbackInfo::mc));
    bool operator==(const FeedbackInfo&) const = default;
};

// The answer of feedback_send once the service took the report.
struct FeedbackSent {
    Json id;  // the service's own id for it, passed on as it came; null when it sent none
    bool ok = true;
    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("id", &FeedbackSent::id), jsonutil::field("ok", &FeedbackSent::ok));
};

// The system's long name as a report carries it: its first 40 characters, trimmed.
std::string os_text(std::string_view long_name);
// The client mod's version in a managed file's name ("quarven-1.4.2+mc1.21.1.jar" gives
// "1.4.2"); nothing when the name carries no usable one.
std::optional<std::string> mod_version_of(std::string_view file_name);
// The details for an installation key (none, blank or over 80 bytes: no mc or modVersion).
// Never fails. Blocking: reads the instance's managed-content list.
FeedbackInfo info_for(const std::optional<std::string>& instance);
// The report body, the details added when given. Throws UserError with the first form error.
Sorted body_for(const FeedbackInput& input, const std::optional<FeedbackInfo>& info);
// The sentence for a refused report.
std::string refused(std::uint16_t status, const Json& answer);
// Sends the report (a bug with its details). Throws UserError. Blocking.
FeedbackSent send(const FeedbackInput& input);

void register_commands(commands::Table& table);

}  // namespace feedback

// Read from an object (other keys ignored) or from an array of its five values in the order
// kind, title, text, contact, instance.
template <>
struct jsonutil::Read<feedback::FeedbackInput> {
    static feedback::FeedbackInput from(const Json& j);
};
