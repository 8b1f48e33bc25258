// Build tool: writes the field lists of the records the page reads and sends, as JSON, so the
// page's tests can hold its hand-written types to them: a key renamed on either side fails a
// test instead of reaching a player.
//
//   quarven-record-fields <out.json>
//
// Each record maps to its fields in list order (a flat member's fields stand in its place):
//   {"key": "...", "type": T, "read": R, "written": W, "null": bool}
// T is "string", "number", "boolean" or "json" (any value), or {"nullable": T}, {"array": T},
// {"map": T}, {"enum": [texts]} or {"record": "<a name in this list>"}. R, whether the back end
// reads the key from the page: "required", "optional" or "never". W, whether it writes it:
// "always", "sometimes" (left out when empty, zero or when the record says so) or "never".
// "null": whether it may write null there.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "account/auth.hpp"
#include "account/auth_device.hpp"
#include "account/cloud.hpp"
#include "account/skins.hpp"
#include "app/reports.hpp"
#include "app/storage.hpp"
#include "app/sysinfo.hpp"
#include "catalog/modrinth.hpp"
#include "catalog/picks.hpp"
#include "community/social.hpp"
#include "content/curseforge.hpp"
#include "content/modcheck.hpp"
#include "content/moddetails.hpp"
#include "content/updates.hpp"
#include "core/jsonutil.hpp"
#include "core/jsonutil_shape.hpp"
#include "core/settings.hpp"
#include "desktop/discord.hpp"
#include "desktop/feedback.hpp"
#include "desktop/selfupdate.hpp"
#include "desktop/shortcut.hpp"
#include "desktop/usage.hpp"
#include "game/crash.hpp"
#include "game/logs.hpp"
#include "hosting/hostadmin/hostadmin.hpp"
#include "hosting/hostcontent/hostcontent.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_create.hpp"
#include "hosting/hosting_info.hpp"
#include "hosting/hosting_props.hpp"
#include "hosting/hosting_templates.hpp"
#include "hosting/hoststats/hoststats.hpp"
#include "hosting/playit/playit_agent.hpp"
#include "importer/import.hpp"
#include "importer/instance_import.hpp"
#include "instance/api_versions.hpp"
#include "instance/instances.hpp"
#include "instance/mods.hpp"
#include "instance/mods_record.hpp"
#include "instance/packs.hpp"
#include "instance/settingscopy.hpp"
#include "launch/launch.hpp"
#include "launch/launch_progress.hpp"
#include "launch/modtest.hpp"
#include "launch/repair.hpp"
#include "loader/loaders_lists.hpp"
#include "pack/instance_import_run.hpp"
#include "pack/instance_import_sources.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_export.hpp"
#include "pack/instance_pack_import.hpp"
#include "pack/instance_pack_inspect.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_manual.hpp"
#include "pack/instance_pack_rules.hpp"
#include "pack/instance_pack_scan.hpp"
#include "pack/modpacks.hpp"
#include "shell/bridge.hpp"
#include "shell/folder_list.hpp"
#include "shell/page_link.hpp"
#include "shell/page_store.hpp"
#include "shell/window.hpp"
#include "world/serverlist.hpp"
#include "world/shots.hpp"
#include "world/worlds.hpp"

// The records, each under its own name. A record nested in one of them must be listed too.
#define QUARVEN_RECORDS(X)                                                                     \
    X(api::VersionEntry)                                                                       \
    X(auth::AccountEntry)                                                                      \
    X(auth::AccountList)                                                                       \
    X(auth::AuthDone)                                                                          \
    X(auth::AuthStatus)                                                                        \
    X(auth::AuthStep)                                                                          \
    X(auth::DeviceCode)                                                                        \
    X(auth::Profile)                                                                           \
    X(cloud::BackupInfo)                                                                       \
    X(crash::CrashInfo)                                                                        \
    X(curseforge::CfHit)                                                                       \
    X(curseforge::CfInstall)                                                                   \
    X(curseforge::CfManual)                                                                    \
    X(curseforge::CfSearch)                                                                    \
    X(discord::DiscordSettings)                                                                \
    X(discord::Presence)                                                                       \
    X(feedback::FeedbackInfo)                                                                  \
    X(feedback::FeedbackInput)                                                                 \
    X(feedback::FeedbackSent)                                                                  \
    X(hostadmin::Backup)                                                                       \
    X(hostadmin::NewBackup)                                                                    \
    X(hostadmin::PlayerLists)                                                                  \
    X(hostadmin::ServerFile)                                                                   \
    X(hostcontent::ContentItem)                                                                \
    X(hosting::ConsoleEvent)                                                                   \
    X(hosting::CreateRequest)                                                                  \
    X(hosting::ExtraPort)                                                                      \
    X(hosting::ProgressEvent)                                                                  \
    X(hosting::Prop)                                                                           \
    X(hosting::Schedule)                                                                       \
    X(hosting::ServerConfig)                                                                   \
    X(hosting::ServerInfo)                                                                     \
    X(hosting::SettingsUpdate)                                                                 \
    X(hosting::StateEvent)                                                                     \
    X(hosting::TemplateDownload)                                                               \
    X(hosting::TemplateListing)                                                                \
    X(hosting::TemplateMeta)                                                                   \
    X(hosting::TemplateRef)                                                                    \
    X(hoststats::Sample)                                                                       \
    X(hoststats::ServerStats)                                                                  \
    X(import::ImportConflicts)                                                                 \
    X(import::ImportItems)                                                                     \
    X(import::ImportProgress)                                                                  \
    X(import::ImportResult)                                                                    \
    X(import::ImportSource)                                                                    \
    X(import::SourceWorld)                                                                     \
    X(instance_import::ItemReport)                                                             \
    X(instance_import::Progress)                                                               \
    X(instance_import::Report)                                                                 \
    X(instance_import::Scan)                                                                   \
    X(instance_import::ScanItem)                                                               \
    X(instance_import::SourceEntry)                                                            \
    X(instance_pack::CustomFile)                                                               \
    X(instance_pack::ExportDone)                                                               \
    X(instance_pack::ExportItem)                                                               \
    X(instance_pack::ExportPlan)                                                               \
    X(instance_pack::ExportProgress)                                                           \
    X(instance_pack::ExportScan)                                                               \
    X(instance_pack::ImportDone)                                                               \
    X(instance_pack::ImportProgress)                                                           \
    X(instance_pack::ManualFile)                                                               \
    X(instance_pack::ManualPlaced)                                                             \
    X(instance_pack::PackInfo)                                                                 \
    X(instance_pack::WorldInfo)                                                                \
    X(instances::InstanceEntry)                                                                \
    X(instances::VersionList)                                                                  \
    X(launch::GameStateEvent)                                                                  \
    X(launch::LogLine)                                                                         \
    X(launch::Progress)                                                                        \
    X(launch::RunningGame)                                                                     \
    X(loaders::GameVersion)                                                                    \
    X(loaders::LoaderVersion)                                                                  \
    X(logs::LogFile)                                                                           \
    X(logs::LogText)                                                                           \
    X(modcheck::ModIssue)                                                                      \
    X(moddetails::FileDetails)                                                                 \
    X(modpacks::ModpackDownload)                                                               \
    X(modpacks::ModpackHit)                                                                    \
    X(modpacks::ModpackSearch)                                                                 \
    X(modpacks::ModpackVersion)                                                                \
    X(modrinth::Extra)                                                                         \
    X(modrinth::Extras)                                                                        \
    X(modrinth::OptMod)                                                                        \
    X(mods::Instance)                                                                          \
    X(mods::InstanceOptions)                                                                   \
    X(mods::ModEntry)                                                                          \
    X(mods::SearchHit)                                                                         \
    X(modtest::ModTestView)                                                                    \
    X(packs::PackEntry)                                                                        \
    X(packs::PackList)                                                                         \
    X(packs::ShaderSupport)                                                                    \
    X(picks::Listed)                                                                           \
    X(picks::Pick)                                                                             \
    X(picks::PicksView)                                                                        \
    X(playit::PlayitStatus)                                                                    \
    X(repair::RepairProgress)                                                                  \
    X(repair::RepairSummary)                                                                   \
    X(reports::ReportSettings)                                                                 \
    X(selfupdate::UpdateBlock)                                                                 \
    X(serverlist::CustomServer)                                                                \
    X(serverlist::ServerStatus)                                                                \
    X(settings::Settings)                                                                      \
    X(settingscopy::SettingsSource)                                                            \
    X(settingscopy::SettingsSources)                                                           \
    X(shell::FolderEntry)                                                                      \
    X(shell::FolderListing)                                                                    \
    X(shell::InnerSize)                                                                        \
    X(shell::OfferedFile)                                                                      \
    X(shell::UpdateOffer)                                                                      \
    X(shell::UploadStarted)                                                                    \
    X(shell::page_store::Loaded)                                                               \
    X(shortcut::PlayRequest)                                                                   \
    X(shots::Screenshot)                                                                       \
    X(skins::Cape)                                                                             \
    X(skins::LibraryEntry)                                                                     \
    X(skins::Skin)                                                                             \
    X(skins::SkinProfile)                                                                      \
    X(social::BuyResult)                                                                       \
    X(social::BuySetResult)                                                                    \
    X(social::EquipResult)                                                                     \
    X(social::Friend)                                                                          \
    X(social::FriendLists)                                                                     \
    X(social::FriendRequestResult)                                                             \
    X(social::ServerInvite)                                                                    \
    X(social::SocialSettings)                                                                  \
    X(storage::InstanceUsage)                                                                  \
    X(storage::ServerUsage)                                                                    \
    X(storage::StorageUsage)                                                                   \
    X(sysinfo::SystemInfo)                                                                     \
    X(updates::UpdateItem)                                                                     \
    X(updates::UpdateResult)                                                                   \
    X(usage::UsageSettings)                                                                    \
    X(worlds::Backup)                                                                          \
    X(worlds::World)                                                                           \
    X(worlds::WorldProgress)

namespace {

// Declared ahead of its body because the two templates call each other: the Flat form of add_one
// below asks for add_fields<M>, while add_fields calls add_one for each entry of a list. Without
// this line the name add_fields would be unknown where the Flat form uses it, since Json's own
// namespace gives the compiler no way to find a function of this unnamed one.
template <typename R>
void add_fields(Json& out);

// Turns one entry of a record's field list into one row of the output. It works from the
// descriptor alone: the key, the rule and the written hook come from f, the type from M, so no
// instance of the record is ever built. B is there to let the descriptor's type be matched and has
// no part in the row.
template <typename B, typename M>
void add_one(Json& out, const jsonutil::Field<B, M>& f) {
    using jsonutil::Rule;
    // Three separate things can make a key absent from what is written: a written hook on the
    // field, or one of the two skipping rules. The hook counts whatever the rule is, so a required
    // field that has one is still "required" for reading and "sometimes" for writing. What the
    // hook would decide for a given record isn't asked here; its presence is enough.
    const bool sometimes = f.written != nullptr || f.rule == Rule::skip_none || f.rule == Rule::skip_zero;
    // The one-way rules are tested first, so they win: a read_only field is "never" written even
    // if it has a hook. An optional member under Rule::required gives read "required", written
    // "always", null true. The same member under skip_none gives "optional", "sometimes", false,
    // because an empty value is then left out instead of being written as null. Under skip_zero
    // null stays true, as that rule isn't one of the two that clear it. A rule not named in these
    // tests reads as "optional" and is written "always" unless there is a hook.
    out.push_back({{"key", std::string(f.key)},
                   {"type", jsonutil::shape<M>()},
                   {"read", f.rule == Rule::write_only ? "never" : f.rule == Rule::required ? "required" : "optional"},
                   {"written", f.rule == Rule::read_only ? "never" : sometimes ? "sometimes" : "always"},
                   {"null", jsonutil::is_optional<M>::value && f.rule != Rule::skip_none && f.rule != Rule::read_only}});
}

// Overload resolution picks this form for a flat member, so add_fields needs no test of its own.
// The descriptor is left unnamed because its type says it all: M is the record whose fields are to
// stand here, and the flat member itself gets no row.
template <typename B, typename M>
void add_one(Json& out, const jsonutil::Flat<B, M>&) {
    // Passes on the same array instead of a new one, which is what keeps the fields in place: a
    // list of a, a flat record with b and c, then d comes out as a, b, c, d. A flat record inside
    // a flat record works the same way, one call deeper. M has to be spelled out, as it can't be
    // deduced from out.
    add_fields<M>(out);
}

// Appends the rows of R to out and leaves what is already there, which the Flat form of add_one
// relies on. R must have a static FIELDS tuple whose entries are Field or Flat descriptors; any
// other entry matches neither add_one and stops the build.
template <typename R>
void add_fields(Json& out) {
    // std::apply spreads the tuple into separate arguments, since its entries differ in type and
    // no ordinary loop could go over them. The fold on the comma runs the calls from left to
    // right, so the rows follow the order of the list, and an empty tuple simply adds nothing.
    std::apply([&](const auto&... f) { (add_one(out, f), ...); }, R::FIELDS);
}

// One line a field, so that a renamed key shows as one changed line.
template <typename R>
void add_record(std::string& text) {
    // The rows are gathered before any text is written, so flat members are already spread out by
    // the time the loop below sets commas by index.
    Json fields = Json::array();
    add_fields<R>(fields);
    // Tells the first record from the later ones by length: main starts the text with the single
    // character "{", so size 1 means nothing has been added and no comma is due. Any longer
    // opening text would put a comma before the first record, and the parse in main would reject
    // it.
    text += text.size() > 1 ? ",\n  " : "\n  ";
    // The key is what type_name gives for R, not the spelling in the list above. unlisted looks up
    // the names found under "record" among these keys, so both must be formed alike. The names
    // must also differ between records, for example for hostadmin::Backup and worlds::Backup, or
    // one key would stand twice in the object. dump adds the quotes and any escapes.
    text += Json(jsonutil::type_name(typeid(R))).dump() + ": [";
    // Each row is dumped by itself, which keeps it on one line however deep its type goes. The
    // first takes no comma; a record without fields skips the loop and still closes as a valid
    // empty list.
    for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? ",\n    " : "\n    ") + fields[i].dump();
    text += "\n  ]";
}

// The records a field names that the list doesn't hold.
void unlisted(const Json& all, const Json& type, std::set<std::string>& out) {
    // Ends the recursion. Plain types such as "string" are bare text, and the texts of an enum are
    // an array, so neither is searched and an enum text can't be mistaken for a record's name.
    if (!type.is_object()) return;
    // A wrapped type is an object whose key tells the kind, so going through its items reaches the
    // inner type without a case for each wrapper. For {"array": {"nullable": {"record": "X"}}} the
    // calls go through "array" and "nullable" and then meet "record" with the name X.
    for (const auto& [kind, inner] : type.items()) {
        // Only a name missing from the keys of all is kept. Because out is a set, a record named
        // by many fields is reported once, and the report comes out sorted.
        if (kind == "record" && !all.contains(inner.get<std::string>())) out.insert(inner.get<std::string>());
        else unlisted(all, inner, out);
    }
}

}  // namespace

// Builds the whole text in memory, checks it, and opens the output after that. The exit status is
// 2 for a wrong call, 1 for an unlisted nested record or a file that can't be written, and 0 once
// the text has been flushed.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quarven-record-fields <out.json>\n";
        return 2;
    }
    // Must stay exactly one character long, as add_record takes a longer text to mean that a
    // record is already in it.
    std::string text = "{";
// Turns each X(T) of the list into one call, so the records appear in the order of the list. The
// semicolon belongs to the macro because the list puts nothing between its entries.
#define QUARVEN_ADD(T) add_record<T>(text);
    QUARVEN_RECORDS(QUARVEN_ADD)
#undef QUARVEN_ADD
    text += "\n}\n";
    // Reading the text back gives the lookup by name that unlisted needs, and shows that the
    // pieces joined by hand form valid JSON. The parsed copy serves the check alone: the file gets
    // the text itself, which keeps its order and its one line a field.
    const Json all = Json::parse(text);
    // Collected over all records before anything is reported, so one run names every gap in the
    // list.
    std::set<std::string> missing;
    // Flat members are already spread out here, so their fields are checked as the outer record's
    // own. The flat record itself needs no entry in the list unless some field names it.
    for (const auto& [name, fields] : all.items())
        for (const auto& f : fields) unlisted(all, f["type"], missing);
    for (const auto& name : missing) std::cerr << "a nested record the list doesn't name: " << name << "\n";
    // Returns before the output is opened, so a failed check leaves a file from an earlier run as
    // it was.
    if (!missing.empty()) return 1;
    // Taking an error code keeps create_directories from throwing. The code isn't looked at,
    // because a bare file name has an empty parent path and nothing to create, and a folder that
    // is really missing makes the open below fail, which is reported there.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path(), ec);
    // Binary mode keeps each "\n" as one byte on Windows too, so the same records give the same
    // bytes on every platform.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the test because text still in the buffer hasn't met the disk: a full disk
    // might not show until now. The stream keeps its failed state, so this one test also covers an
    // open or a write that failed above.
    if (!out.flush()) {
        std::cerr << "can't write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
