#include "platform/exception.h"
#include "platform/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace qn;

namespace {

std::string TempName(const std::string& Leaf) {
    auto Dir = std::filesystem::temp_directory_path() / ("qn-stream-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    return (Dir / Leaf).string();
}

// The same behaviour is expected of every stream kind.
void ExerciseStream(TqnStream& S) {
    EXPECT_EQ(S.Write("hello world", 11), 11);
    EXPECT_EQ(S.Size(), 11);
    EXPECT_EQ(S.Position(), 11);
    EXPECT_EQ(S.Seek(-5, soEnd), 6);
    char Buffer[16] = {};
    EXPECT_EQ(S.Read(Buffer, 16), 5);
    EXPECT_STREQ(Buffer, "world");
    EXPECT_EQ(S.Read(Buffer, 16), 0);
    S.SetPosition(20); // beyond the end: writing there fills the gap
    EXPECT_EQ(S.Write("!", 1), 1);
    EXPECT_EQ(S.Size(), 21);
    S.SetSize(5);
    EXPECT_EQ(S.Size(), 5);
    S.SetPosition(0);
    EXPECT_THROW(S.ReadBuffer(Buffer, 6), EqnFileStreamError);
    EXPECT_EQ(S.Seek32(2, soBeginning), 2);
    EXPECT_EQ(S.Seek(1, soCurrent), 3);
}

} // namespace

TEST(Streams, MemoryStringAndFileStreamsBehaveAlike) {
    TqnMemoryStream Memory;
    ExerciseStream(Memory);
    TqnStringStream Text;
    ExerciseStream(Text);
    TqnFileStream File(TempName("alike"), fmCreate);
    ExerciseStream(File);
}

TEST(Streams, CopyFromWithZeroCopiesTheWholeSourceFromItsStart) {
    TqnStringStream Source(std::string(200'000, 'x') + "end");
    Source.SetPosition(100);
    TqnMemoryStream Dest;
    EXPECT_EQ(Dest.CopyFrom(Source, 0), 200'003);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Dest.Memory()) + 200'000, 3), "end");

    Source.SetPosition(200'000);
    TqnStringStream Part;
    EXPECT_EQ(Part.CopyFrom(Source, 3), 3);
    EXPECT_EQ(Part.DataString(), "end");
    Source.SetPosition(200'001);
    EXPECT_THROW(Part.CopyFrom(Source, 3), EqnFileStreamError);
}

TEST(FileStream, OpenModesAndSharing) {
    std::string Name = TempName("modes");
    {
        TqnFileStream Create(Name, fmCreate);
        Create.WriteBuffer("abc", 3);
    }
    {
        TqnFileStream Reader(Name, fmOpenRead | fmShareDenyWrite);
        char Buffer[3];
        Reader.ReadBuffer(Buffer, 3);
        EXPECT_EQ(Reader.Write("x", 1), 0); // opened for reading only
        // A second reader that shares is fine; an exclusive opener is refused.
        TqnFileStream Second(Name, fmOpenRead | fmShareDenyWrite);
        EXPECT_THROW(TqnFileStream(Name, fmOpenReadWrite | fmShareExclusive), EqnFileStreamError);
        TqnFileStream Unshared(Name, fmOpenRead | fmShareDenyNone);
    }
    {
        TqnFileStream Writer(Name, fmOpenWrite | fmShareExclusive);
        Writer.Seek(0, soEnd);
        Writer.WriteBuffer("d", 1);
    }
    TqnMemoryStream Check;
    Check.LoadFromFile(Name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Check.Memory()), 4), "abcd");

    try {
        TqnFileStream Missing(Name + ".missing", fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EqnFileStreamError& E) {
        EXPECT_NE(std::string(E.what()).find("Cannot open file \"" + Name + ".missing\""),
                  std::string::npos);
    }
    EXPECT_THROW(TqnFileStream("/nonexistent-dir/x", fmCreate), EqnFileStreamError);
}

namespace {

// Read past the suite's locks.
std::string FileContent(const std::string& Name) {
    std::ifstream In(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), {}};
}

// The code of the refusal, or 0 when the stream opened.
int RefusalOf(const std::string& Name, uint16_t Mode, TqnFileOpenOptions Options = {}) {
    try {
        TqnFileStream(Name, Mode, Options);
    } catch (const EqnFileStreamError& E) {
        return E.Code();
    }
    return 0;
}

} // namespace

TEST(FileStream, AWriterHoldsItsFileAgainstOtherStreamsOfTheProcess) {
    const std::string Name = TempName("writer");
    struct Case {
        uint16_t Holder;
        uint16_t Other;
        int Refusal;
    };
    const Case Cases[] = {
        {fmCreate, fmCreate, EACCES},
        {fmCreate, fmOpenReadWrite, EACCES},
        {fmCreate, fmOpenRead | fmShareDenyWrite, EACCES},
        {fmCreate, fmOpenRead | fmShareDenyNone, 0}, // a reader that asks for nothing
        {fmOpenWrite, fmCreate, EACCES},             // a writer that does not share writing
        {fmOpenReadWrite | fmShareDenyWrite, fmOpenWrite | fmShareDenyWrite, EACCES},
        {fmOpenReadWrite | fmShareDenyNone, fmCreate, 0}, // one that shares, knowingly
        {fmOpenRead, fmCreate, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << std::hex << C.Holder << " then " << C.Other);
        { TqnFileStream(Name, fmCreate).WriteBuffer("first", 5); }
        {
            TqnFileStream Holder(Name, C.Holder);
            if (C.Holder == fmCreate || (C.Holder & 3) != fmOpenRead)
                Holder.WriteBuffer("first", 5);
            EXPECT_EQ(RefusalOf(Name, C.Other), C.Refusal);
            if (C.Refusal) {
                EXPECT_EQ(FileContent(Name), "first"); // nothing truncated
            }
        }
        EXPECT_EQ(RefusalOf(Name, C.Other), 0); // free once the holder is gone
    }
    TqnFileStream Holder(Name, fmCreate);
    try {
        TqnFileStream Second(Name, fmCreate);
        FAIL() << "created a file another stream holds";
    } catch (const EqnFileStreamError& E) {
        EXPECT_EQ(std::string(E.what()),
                  "Cannot create file \"" + Name + "\". " + std::strerror(EACCES));
    }
}

TEST(FileStream, NoFollowRefusesASymbolicLinkAndLeavesItsTargetAlone) {
    const std::string Target = TempName("link-target"), Link = TempName("link"),
                      Dangling = TempName("dangling");
    { TqnFileStream(Target, fmCreate).WriteBuffer("precious", 8); }
    std::filesystem::remove(Link);
    std::filesystem::remove(Dangling);
    std::filesystem::create_symlink(Target, Link);
    std::filesystem::create_symlink(Target + ".new", Dangling);
    for (uint16_t Mode : {fmCreate, fmOpenWrite, fmOpenReadWrite, fmOpenRead}) {
        SCOPED_TRACE(Mode);
        EXPECT_EQ(RefusalOf(Link, Mode, {foNoFollow}), ELOOP);
        EXPECT_EQ(RefusalOf(Dangling, Mode, {foNoFollow}), ELOOP);
    }
    EXPECT_EQ(FileContent(Target), "precious");
    EXPECT_FALSE(std::filesystem::exists(Target + ".new"));
    // Without the option a link is followed, and a plain name opens with it.
    EXPECT_EQ(RefusalOf(Link, fmOpenRead), 0);
    EXPECT_EQ(RefusalOf(Target, fmOpenRead, {foNoFollow}), 0);
}

TEST(FileStream, PositionsAndSizesBeyondFourGiB) {
    constexpr int64_t Gi = int64_t(1) << 30, Size = 5 * Gi + 3;
    const std::string Name = TempName("large");
    {
        TqnFileStream File(Name, fmCreate);
        File.SetSize(Size); // sparse
        EXPECT_EQ(File.Size(), Size);
        for (int64_t At : {2 * Gi - 2, 4 * Gi - 2, Size - 4}) {
            EXPECT_EQ(File.Seek(At, soBeginning), At);
            File.WriteBuffer("abcd", 4);
            EXPECT_EQ(File.Position(), At + 4);
        }
        File.Flush();
        EXPECT_EQ(File.Seek(-2, soEnd), Size - 2);
    }
    TqnFileStream File(Name, fmOpenRead);
    EXPECT_EQ(File.Size(), Size);
    for (int64_t At : {2 * Gi - 2, 4 * Gi - 2, Size - 4}) {
        char Back[4];
        File.SetPosition(At);
        File.ReadBuffer(Back, 4);
        EXPECT_EQ(std::string(Back, 4), "abcd") << At;
    }
    std::filesystem::remove(Name);
}
