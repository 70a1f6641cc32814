// The settings store: values round-trip, files only the user can read, whole-file writes, and
// files that cannot be read.

#include "platform/settings_store.h"

#include "tests/servers/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace qn::test {
namespace {

namespace fs = std::filesystem;

int ModeOf(const std::string& Path) {
    struct stat Info{};
    stat(Path.c_str(), &Info);
    return static_cast<int>(Info.st_mode & 0777);
}

TEST(SettingsStoreTest, ValuesRoundTripInAFileOnlyTheUserCanRead) {
    TempFolder Root("qn-settings");
    TqnSettingsStore Store(Root / "config");
    EXPECT_FALSE(Store.OpenKey("\\Software\\Maker\\Program", false));
    ASSERT_TRUE(Store.OpenKey("\\Software\\Maker\\Program", true));
    EXPECT_EQ(Store.KeyFolder(), Root / "config/Software/Maker/Program");

    const std::string Text = "{\"TimeOut\":7000,\"Name\":\"d\\u00e9j\\u00e0\"}";
    const std::string Binary("\x00\xff\x80 raw\n", 8);
    Store.WriteBinaryData("Data", Text);
    Store.WriteBinaryData("Raw", Binary);
    Store.WriteInteger("News", -7);
    EXPECT_EQ(Store.ReadBinaryData("Data"), Text);
    EXPECT_EQ(Store.ReadBinaryData("Raw"), Binary);
    EXPECT_EQ(Store.GetDataSize("Raw"), 8);
    EXPECT_EQ(Store.ReadInteger("News"), -7);
    // A value of another kind is no value of this one.
    EXPECT_EQ(Store.ReadInteger("Data"), std::nullopt);
    EXPECT_EQ(Store.GetDataSize("News"), -1);
    EXPECT_FALSE(Store.ValueExists("Missing"));
    Store.DeleteValue("Raw");
    EXPECT_FALSE(Store.ValueExists("Raw"));

    // A text value stays readable in the file; nothing but the file is left in the folder.
    const std::string File = Store.KeyFolder() + "/values.json";
    EXPECT_NE(ReadWholeFile(File).find("TimeOut"), std::string::npos);
    EXPECT_EQ(ModeOf(File), 0600);
    EXPECT_EQ(ModeOf(Store.KeyFolder()), 0700);
    EXPECT_EQ(std::distance(fs::directory_iterator(Store.KeyFolder()), fs::directory_iterator()), 1);

    // Another store on the same root sees the same key.
    TqnSettingsStore Other(Root / "config");
    ASSERT_TRUE(Other.OpenKey("Software/Maker/Program", false));
    EXPECT_EQ(Other.ReadInteger("News"), -7);
}

TEST(SettingsStoreTest, KeysThatLeaveTheRootAreRefused) {
    TempFolder Root("qn-settings");
    TqnSettingsStore Store(Root.Path());
    for (const char* Key : {"\\Software\\..\\..\\etc", "a/./b", ".."})
        EXPECT_THROW(Store.OpenKey(Key, true), EqnSettingsError) << Key;
    EXPECT_THROW(Store.ReadBinaryData("Data"), EqnSettingsError); // no key open
}

TEST(SettingsStoreTest, AFileThatCannotBeReadCountsAsEmptyAndIsKeptAside) {
    TempFolder Root("qn-settings");
    TqnSettingsStore Store(Root.Path());
    ASSERT_TRUE(Store.OpenKey("Program", true));
    const std::string File = Store.KeyFolder() + "/values.json";
    for (const std::string Broken : {"{\"Data\": {\"text\": \"cut", "[1,2]", "\x01\x02"}) {
        std::ofstream(File) << Broken;
        EXPECT_FALSE(Store.ValueExists("Data"));
        EXPECT_EQ(Store.ReadBinaryData("Data"), std::nullopt);
        Store.WriteInteger("News", 1);
        EXPECT_EQ(Store.ReadInteger("News"), 1);
        EXPECT_EQ(ReadWholeFile(File + ".broken"), Broken);
    }
    // Values of the wrong shape are absent, not a crash.
    std::ofstream(File) << R"({"Data": {"hex": "zz"}, "News": {"dword": 99999999999}, "X": 3})";
    EXPECT_EQ(Store.ReadBinaryData("Data"), std::nullopt);
    EXPECT_EQ(Store.ReadInteger("News"), std::nullopt);
    EXPECT_EQ(Store.ReadBinaryData("X"), std::nullopt);
}

TEST(SettingsStoreTest, TheUsersRootFollowsXdgConfigHome) {
    {
        ScopedEnvironmentVariable Config("XDG_CONFIG_HOME", "/tmp/qn-config-home");
        EXPECT_EQ(TqnSettingsStore::UserRoot(), "/tmp/qn-config-home");
    }
    ScopedEnvironmentVariable Relative("XDG_CONFIG_HOME", "relative/path");
    ScopedEnvironmentVariable Home("HOME", "/home/someone");
    EXPECT_EQ(TqnSettingsStore::UserRoot(), "/home/someone/.config");
}

} // namespace
} // namespace qn::test
