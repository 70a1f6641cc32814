/*
 * Places a file directly under the server's root, then fetches it and lists its directory with
 * curl, checking the protocol log as well.
 */
#include "tests/servers/vsftpd_server.h"

#include "tests/servers/content.h"
#include "tests/servers/selftest/curl.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

TEST(VsftpdServer, ServesAndListsFilesAnonymously) {
    VsftpdServer Server;
    WriteContentFile(Server.Root() + "/pub/data.bin", 70000);
    CurlResult File = Curl({Server.Url("/pub/data.bin")});
    EXPECT_EQ(File.Exit, 0);
    EXPECT_EQ(File.Body, MakeContent(70000));
    // The trailing slash makes curl list the directory instead of retrieving a file.
    CurlResult Listing = Curl({Server.Url("/pub/")});
    EXPECT_EQ(Listing.Exit, 0);
    // The blanks keep 70000 from matching inside a longer number.
    EXPECT_NE(Listing.Body.find(" 70000 "), std::string::npos) << Listing.Body;
    EXPECT_NE(Server.Log().find("\"LIST\""), std::string::npos) << Server.Log();
}

} // namespace
} // namespace qn::test
