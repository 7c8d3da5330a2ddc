// The release that the stand-in hosting offers: this program's libraries linked with the version
// unit of the offered version, by the same recipe as the hosted program (kvo_link_offered_release in
// tools/standin-servers). It must report that version wherever the program tells its own, or
// "update & restart" looks as if it had failed.
#include <string>

#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "lib/hub.hpp"

namespace kvo {
namespace {

TEST(OfferedRelease, ReportsTheOfferedVersionToThePageTheServiceAndTheHosting) {
    EXPECT_EQ(std::string(VERSION), KVO_STANDIN_RELEASE_VERSION);
    EXPECT_EQ(std::string(USER_AGENT), std::string("KVO-Hub/") + KVO_STANDIN_RELEASE_VERSION);
    EXPECT_EQ(to_json(HubState{})["hub_version"], KVO_STANDIN_RELEASE_VERSION);
}

} // namespace
} // namespace kvo
