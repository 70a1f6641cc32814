// Resume files: the plan of a running download kept beside its local file, and a later control
// that goes on from it only while it still fits the resource.

#include "engine/multi_downloader.h"
#include "engine/resume_file.h"

#include "inet/resource_info.h"
#include "tests/engine/download_checks.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/process.h"
#include "util/file_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace qn::test {
namespace {

TqnResumePlan PlanOf(int64_t Size, std::vector<TqnResumePlan::Segment> Segments) {
    TqnResumePlan Plan;
    Plan.Url = "http://host/file";
    Plan.Size = Size;
    Plan.ETag = "\"v1\"";
    Plan.LastModified = "Wed, 01 Jan 2025 00:00:00 GMT";
    Plan.Segments = std::move(Segments);
    return Plan;
}

TEST(ResumePlanTest, OnlyAPlanThatCoversTheResourceExactlyIsSound) {
    struct Case {
        const char* Name;
        std::vector<TqnResumePlan::Segment> Segments;
        bool Sound;
    };
    const Case Cases[] = {
        {"two halves", {{0, 50, 10}, {50, 50, 50}}, true},
        {"in any order", {{50, 50, 0}, {0, 50, 50}}, true},
        {"none", {}, false},
        {"a gap", {{0, 40, 0}, {50, 50, 0}}, false},
        {"an overlap", {{0, 60, 0}, {50, 50, 0}}, false},
        {"short of the end", {{0, 50, 0}, {50, 40, 0}}, false},
        {"past the end", {{0, 50, 0}, {50, 60, 0}}, false},
        {"more stored than the segment", {{0, 50, 51}, {50, 50, 0}}, false},
        {"stored below zero", {{0, 50, -1}, {50, 50, 0}}, false},
        {"an empty segment", {{0, 0, 0}, {0, 100, 0}}, false},
        {"a size that overflows", {{0, 50, 0}, {50, INT64_MAX, 0}}, false},
    };
    for (const Case& C : Cases) EXPECT_EQ(PlanOf(100, C.Segments).IsSound(), C.Sound) << C.Name;
}

TEST(ResumePlanTest, ItFitsOnlyAResourceWithTheSameSizeCodingAndValidators) {
    const TqnResumePlan Plan = PlanOf(100, {{0, 100, 0}});
    auto Fill = [](TqnResourceInfo& I) {
        I.SetSize(100);
        I.SetAllowsRanges(true);
        I.SetETag("\"v1\"");
        I.SetLastModifiedText("Wed, 01 Jan 2025 00:00:00 GMT");
    };
    TqnResourceInfo Same;
    Fill(Same);
    EXPECT_TRUE(Plan.Fits(Same));
    struct Case {
        const char* Name;
        void (*Change)(TqnResourceInfo&);
    };
    const Case Changes[] = {
        {"another size", [](TqnResourceInfo& I) { I.SetSize(101); }},
        {"no ranges", [](TqnResourceInfo& I) { I.SetAllowsRanges(false); }},
        {"gzip-coded now", [](TqnResourceInfo& I) { I.SetCompressed(true); }},
        {"another ETag", [](TqnResourceInfo& I) { I.SetETag("\"v2\""); }},
        {"the ETag gone", [](TqnResourceInfo& I) { I.SetETag(""); }},
        {"another date",
         [](TqnResourceInfo& I) { I.SetLastModifiedText("Thu, 02 Jan 2025 00:00:00 GMT"); }},
    };
    for (const Case& C : Changes) {
        TqnResourceInfo Changed;
        Fill(Changed);
        C.Change(Changed);
        EXPECT_FALSE(Plan.Fits(Changed)) << C.Name;
    }
    // A validator the plan never had cannot differ.
    TqnResumePlan Bare = Plan;
    Bare.ETag.clear();
    TqnResourceInfo NewTag;
    Fill(NewTag);
    NewTag.SetETag("\"v9\"");
    EXPECT_TRUE(Bare.Fits(NewTag));
}

TEST(ResumePlanTest, TextRoundTripsAndAnythingElseIsNoPlan) {
    const TqnResumePlan Plan =
        PlanOf(5000000000, {{0, 3000000000, 7}, {3000000000, 2000000000, 0}});
    const std::optional<TqnResumePlan> Back = TqnResumePlan::FromText(Plan.ToText());
    ASSERT_TRUE(Back);
    EXPECT_EQ(Back->ToText(), Plan.ToText());
    EXPECT_EQ(Back->Segments[1].Pos, 3000000000);
    // Other servers' validators go with the plan, each its own.
    TqnResumePlan Mirrored = Plan;
    Mirrored.Sources = {{"http://b/x", "\"b1\"", ""}, {"http://c/x", "", "Wed, 01 Jan 2025"}};
    const std::optional<TqnResumePlan> MirroredBack = TqnResumePlan::FromText(Mirrored.ToText());
    ASSERT_TRUE(MirroredBack);
    ASSERT_EQ(MirroredBack->Sources.size(), 2u);
    EXPECT_EQ(MirroredBack->Sources[0].ETag, "\"b1\"");
    EXPECT_EQ(MirroredBack->Sources[1].LastModified, "Wed, 01 Jan 2025");
    EXPECT_EQ(MirroredBack->ToText(), Mirrored.ToText());
    // Plans of the first format carry no checksums, and no byte of theirs is trusted.
    for (const char* Text : {"", "{", "[]", "{\"version\":2}", "{\"version\":2,\"url\":3}",
                             "{\"version\":2,\"url\":\"u\",\"size\":1,\"etag\":\"\","
                             "\"lastModified\":\"\",\"compressed\":false,\"segments\":[{}]}",
                             "{\"version\":1,\"url\":\"u\",\"size\":1,\"etag\":\"\","
                             "\"lastModified\":\"\",\"compressed\":false,\"segments\":"
                             "[{\"pos\":0,\"size\":1,\"stored\":1}]}"})
        EXPECT_FALSE(TqnResumePlan::FromText(Text)) << Text;
    // Numbers that are no whole 64-bit numbers.
    for (const char* Size : {"1.5", "7.8e23", "-1e300", "18446744073709551615"}) {
        const std::string Text = "{\"version\":2,\"url\":\"u\",\"size\":" + std::string(Size) +
                                 ",\"etag\":\"\",\"lastModified\":\"\",\"compressed\":false,"
                                 "\"segments\":[{\"pos\":0,\"size\":" +
                                 Size + ",\"stored\":0,\"crc\":0}]}";
        EXPECT_FALSE(TqnResumePlan::FromText(Text)) << Text;
    }
}

class ResumeFileTest : public ::testing::Test {
protected:
    static constexpr uint64_t Size = 600000;

    ResumeFileTest() {
        Control.SetLocalFolder(Folder.Path());
        Control.SetReconnectAfter(50);
    }
    TqnDownLoadItem* Add(const std::string& Path) {
        TqnDownLoadItem* Item = Control.DownLoadList()->Add();
        Item->SetURL(Faults.Url(Path));
        Item->SetLocalFile(Local);
        Item->SetThreadCount(3);
        return Item;
    }
    // Starts a download and stops it once a third of it is stored.
    void StopAThirdIn(const std::string& Path) {
        TqnDownLoadItem* Item = Add(Path);
        Control.OnDataItemProceed = [](TqnMultiInternetControl*, TqnInternetItem* I,
                                       TqnResourceInfo*, TqnResourceStateItem*, const char*,
                                       int32_t) {
            if (I->ResourceState()->BytesProceed() >= static_cast<int64_t>(Size / 3)) I->Stop();
        };
        Item->Start(false);
        Control.OnDataItemProceed = nullptr;
        ASSERT_EQ(Item->Status(), psTerminated) << Item->Errors()->Text();
        Control.DownLoadList()->Delete(0);
        std::optional<TqnResumePlan> Plan = ReadResumeFile(ResumeFileName(Local));
        ASSERT_TRUE(Plan);
        Stopped = *Plan;
    }
    // The first bytes of the ranges asked for after the first Before requests, in order.
    std::set<long long> RangeStarts(size_t Before) const {
        const std::vector<std::string> Requests = Faults.RequestHeaders();
        std::set<long long> Starts;
        for (size_t I = Before; I < Requests.size(); ++I)
            if (const size_t At = Requests[I].find("Range: bytes="); At != std::string::npos)
                Starts.insert(std::atoll(Requests[I].c_str() + At + 13));
        return Starts;
    }
    // The first bytes a download that starts over asks for: its second and third segments (the
    // first comes with the answer to its information request).
    static std::set<long long> FreshStarts() { return {Size / 3, 2 * Size / 3}; }

    FaultServer Faults;
    TempFolder Folder{"qn-resume"};
    TqnZovazAzidEdadaz Control;
    const std::string Local = Folder / "file.bin";
    TqnResumePlan Stopped; // the plan the stopped download left
};

TEST_F(ResumeFileTest, ANewItemGoesOnFromTheFileAndRemovesItWhenDone) {
    Control.SetResumeFiles(rfResume);
    const std::string Path = "/size/" + std::to_string(Size) + "?rate=2000000";
    StopAThirdIn(Path);
    const size_t Before = Faults.RequestHeaders().size();
    TqnDownLoadItem* Item = Add(Path);
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_TRUE(HoldsContent(Local, Size));
    // Each incomplete segment went on at its first missing byte, and complete ones were left.
    std::set<long long> Expected;
    for (const TqnResumePlan::Segment& Part : Stopped.Segments)
        if (Part.Stored < Part.Size) Expected.insert(Part.Pos + Part.Stored);
    EXPECT_EQ(RangeStarts(Before), Expected);
    EXPECT_FALSE(FileExists(ResumeFileName(Local)));
    EXPECT_FALSE(FileExists(Local + "~"));
}

TEST_F(ResumeFileTest, AResourceThatChangedStartsOver) {
    Control.SetResumeFiles(rfResume);
    const std::string Path = "/versioned/" + std::to_string(Size) + "?rate=2000000";
    StopAThirdIn(Path);
    Faults.SetVersion(3);
    const size_t Before = Faults.RequestHeaders().size();
    TqnDownLoadItem* Item = Add(Path);
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_EQ(RangeStarts(Before), FreshStarts());
    EXPECT_TRUE(ReadWholeFile(Local) == FaultServer::VersionContent(0, Size, 3));
}

TEST_F(ResumeFileTest, WithoutResumingAFileFoundIsRemovedAndTheDownloadStartsOver) {
    Control.SetResumeFiles(rfResume);
    const std::string Path = "/size/" + std::to_string(Size) + "?rate=2000000";
    StopAThirdIn(Path);
    Control.SetResumeFiles(rfWrite);
    const size_t Before = Faults.RequestHeaders().size();
    TqnDownLoadItem* Item = Add(Path);
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_EQ(RangeStarts(Before), FreshStarts());
    EXPECT_TRUE(HoldsContent(Local, Size));
    EXPECT_FALSE(FileExists(ResumeFileName(Local)));
}

TEST_F(ResumeFileTest, AFileThatDoesNotFitItsSiblingIsNotBelieved) {
    Control.SetResumeFiles(rfResume);
    const std::string Path = "/size/" + std::to_string(Size);
    // A plan that claims everything, beside a sibling of the right size holding nothing.
    TqnResumePlan Lie;
    Lie.Url = Faults.Url(Path);
    Lie.Size = Size;
    Lie.ETag = ""; // the fault server's tag is not known here: a plan without one
    Lie.LastModified = FaultServer::LastModified;
    Lie.Segments = {{0, static_cast<int64_t>(Size), static_cast<int64_t>(Size) + 1}};
    WriteFile(ResumeFileName(Local), Lie.ToText());
    WriteFile(Local + "~", std::string(Size, '\0'));
    TqnDownLoadItem* Item = Add(Path);
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psSuccess) << Item->Errors()->Text();
    EXPECT_TRUE(HoldsContent(Local, Size));
}

TEST_F(ResumeFileTest, NoPasswordIsWrittenAndOnlyTheUserCanReadTheFile) {
    Control.SetResumeFiles(rfResume);
    TqnDownLoadItem* Item = Control.DownLoadList()->Add();
    const std::string Url = Faults.Url("/auth-basic/" + std::to_string(Size) + "?rate=2000000");
    Item->SetURL("http://alice:wonder%20land@" + Url.substr(7));
    Item->SetLocalFile(Local);
    Control.OnDataItemProceed = [](TqnMultiInternetControl*, TqnInternetItem* I, TqnResourceInfo*,
                                   TqnResourceStateItem*, const char*, int32_t) {
        if (I->ResourceState()->BytesProceed() >= static_cast<int64_t>(Size / 3)) I->Stop();
    };
    Item->Start(false);
    ASSERT_EQ(Item->Status(), psTerminated) << Item->Errors()->Text();
    const std::string Text = ReadWholeFile(ResumeFileName(Local));
    ASSERT_FALSE(Text.empty());
    EXPECT_EQ(Text.find("wonder"), std::string::npos);
    EXPECT_NE(Text.find("alice@"), std::string::npos);
    struct stat Status {};
    ASSERT_EQ(stat(ResumeFileName(Local).c_str(), &Status), 0);
    EXPECT_EQ(Status.st_mode & 0777, 0600u);
}

} // namespace
} // namespace qn::test
