// The version screen's list: the service's supported versions with the user's extra instances.
// It joins the service's list with the instances, so it sits with them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "account/api.hpp"
#include "core/jsonutil_fields.hpp"
#include "instance/instances.hpp"

namespace instances {

struct VersionList {
    std::vector<std::string> recommended;
    std::string quarvenVersion;
    std::vector<api::VersionEntry> versions;
    std::vector<instances::InstanceEntry> instances;
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("recommended", &VersionList::recommended),
        jsonutil::field("quarvenVersion", &VersionList::quarvenVersion),
        jsonutil::field("versions", &VersionList::versions), jsonutil::field("instances", &VersionList::instances));
};

inline constexpr std::string_view LIST_UNAVAILABLE =
    "Couldn't load the version list from the Quarven website. Check your internet connection.";

// The compiled-in recommendations, latest()'s rows and the extra instances (none when listing
// them fails). Throws UserError LIST_UNAVAILABLE, logged with the cause, when api::latest() fails.
VersionList list_versions();

}  // namespace instances
