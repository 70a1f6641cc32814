#include "util/special_streams.h"

#include "tests/servers/small_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qn;
using qn::test::InSmallFileSystem;

namespace {

class MappingStream : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = std::filesystem::temp_directory_path() / ("qn-map-" + std::to_string(getpid()));
        std::filesystem::create_directories(FDir);
        FName = (FDir / "target.bin").string();
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::string Content() {
        std::ifstream In(FName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }
    std::filesystem::path FDir;
    std::string FName;
};

std::string ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EqnStreamError& E) {
        return E.what();
    }
    return "no error";
}

} // namespace

TEST_F(MappingStream, CreatedFileHasItsFullLengthAndReplacesTheOldOne) {
    std::ofstream(FName) << std::string(100'000, 'o');
    TqnFileMappingStream Stream(FName, 10'000, fmCreate);
    EXPECT_EQ(std::filesystem::file_size(FName), 10'000u);
    EXPECT_EQ(Content(), std::string(10'000, '\0'));
    EXPECT_EQ(Stream.Size(), 10'000);
}

TEST_F(MappingStream, WritesAcrossKeptViewsAndTheirBordersLandInPlace) {
    // Views are kept 4 MiB apiece: writes in several of them, back and forth, and one across
    // the border of two.
    constexpr int64_t Mi = 1 << 20, Size = 40 * Mi;
    const std::vector<std::pair<int64_t, char>> Writes = {
        {33 * Mi, 'c'}, {5, 'a'}, {4 * Mi - 3, 'x'}, {20 * Mi, 'b'}, {40 * Mi - 6, 'z'}, {6, 'd'}};
    {
        TqnFileMappingStream Stream(FName, Size, fmCreate);
        for (auto [Position, Fill] : Writes) {
            Stream.SetPosition(Position);
            ASSERT_EQ(Stream.Write(std::string(6, Fill).data(), 6), 6) << Position;
        }
    }
    std::ifstream File(FName, std::ios::binary);
    for (auto [Position, Fill] : Writes) {
        File.seekg(Position);
        std::string Back(6, '\0');
        File.read(Back.data(), 6);
        // The write at 5 was overwritten by the one at 6 from its second byte on.
        EXPECT_EQ(Back,
                  Position == 5 ? std::string("a") + std::string(5, 'd') : std::string(6, Fill))
            << Position;
    }
}

TEST_F(MappingStream, RangesWrittenInAnyOrderLandInPlace) {
    const int64_t Size = 3 * 4096 + 123;
    {
        TqnFileMappingStream Stream(FName, Size, fmCreate);
        // Segments written back to front, each crossing page boundaries.
        for (int64_t Start : {int64_t(8000), int64_t(4000), int64_t(0)}) {
            int64_t End = Start == 8000 ? Size : Start + 4000;
            std::string Part(static_cast<size_t>(End - Start),
                             static_cast<char>('a' + Start / 4000));
            Stream.SetPosition(Start);
            ASSERT_EQ(Stream.Write(Part.data(), static_cast<int32_t>(Part.size())),
                      static_cast<int32_t>(Part.size()));
            EXPECT_EQ(Stream.Position(), End);
        }
        Stream.SetPosition(3999);
        char Two[2];
        ASSERT_EQ(Stream.Read(Two, 2), 2);
        EXPECT_EQ(std::string(Two, 2), "ab");
    }
    std::string Expected = std::string(4000, 'a') + std::string(4000, 'b') +
                           std::string(static_cast<size_t>(Size - 8000), 'c');
    EXPECT_EQ(Content(), Expected);

    TqnFileMappingStream Reader(FName, Size, fmOpenRead | fmShareDenyWrite);
    std::string Back(static_cast<size_t>(Size) + 10, '\0');
    EXPECT_EQ(Reader.Read(Back.data(), static_cast<int32_t>(Back.size())), Size);
    EXPECT_EQ(Back.substr(0, static_cast<size_t>(Size)), Expected);
    EXPECT_EQ(Reader.Read(Back.data(), 1), 0); // at the end
    EXPECT_EQ(Reader.Position(), Size);
    EXPECT_EQ(ErrorOf([&] { Reader.SetPosition(0), Reader.Write("x", 1); }),
              "MapViewOfFile error: 13");
}

TEST_F(MappingStream, WritesBeyondTheMappingFailAndKeepThePosition) {
    TqnFileMappingStream Stream(FName, 100, fmCreate);
    Stream.Seek(95, soBeginning);
    EXPECT_EQ(ErrorOf([&] { Stream.Write("0123456789", 10); }), "MapViewOfFile error: 13");
    EXPECT_EQ(Stream.Position(), 95);
    // Seeking past the end is allowed; reading there gives nothing.
    EXPECT_EQ(Stream.Seek(50, soEnd), 150);
    char Byte;
    EXPECT_EQ(Stream.Read(&Byte, 1), 0);
    EXPECT_EQ(Stream.Position(), 150);
    EXPECT_EQ(Stream.Seek(-200, soCurrent), -50);
    EXPECT_EQ(Stream.Write("x", 1), 0);
    // A larger logical size runs into the mapping's limit; a smaller one pulls the position in.
    Stream.SetSize(200);
    Stream.SetPosition(150);
    EXPECT_EQ(ErrorOf([&] { Stream.Read(&Byte, 1); }), "MapViewOfFile error: 13");
    Stream.SetSize(40);
    EXPECT_EQ(Stream.Position(), 40);
    EXPECT_EQ(std::filesystem::file_size(FName), 100u);
}

TEST_F(MappingStream, FailuresNameTheStepAndTheCode) {
    EXPECT_EQ(ErrorOf([&] { TqnFileMappingStream(FName, 10, fmOpenReadWrite); }),
              "FileOpen error: 2");
    EXPECT_EQ(ErrorOf([&] { TqnFileMappingStream((FDir / "no/such").string(), 10, fmCreate); }),
              "FileCreate error: 2");
    std::ofstream(FName) << "short";
    EXPECT_EQ(ErrorOf([&] { TqnFileMappingStream(FName, 10, fmOpenRead); }),
              "CreateFileMapping error: 13");
    {
        TqnFileMappingStream Exclusive(FName, 5, fmOpenReadWrite | fmShareExclusive);
        EXPECT_EQ(ErrorOf([&] { TqnFileMappingStream(FName, 5, fmOpenRead | fmShareDenyWrite); }),
                  "FileOpen error: 13");
    }
    // An existing file opened for writing is extended to the size.
    TqnFileMappingStream Grown(FName, 8192, fmOpenReadWrite);
    EXPECT_EQ(std::filesystem::file_size(FName), 8192u);
}

TEST_F(MappingStream, WorkersWritingTheirOwnRangesUnderALock) {
    const int Workers = 4, Chunk = 1000, Chunks = 50;
    TqnFileMappingStream Stream(FName, int64_t(Workers) * Chunk * Chunks, fmCreate);
    std::mutex Lock;
    std::vector<std::thread> Threads;
    for (int W = 0; W < Workers; ++W)
        Threads.emplace_back([&, W] {
            std::string Data(Chunk, static_cast<char>('A' + W));
            for (int C = 0; C < Chunks; ++C) {
                std::lock_guard<std::mutex> Guard(Lock);
                Stream.SetPosition(int64_t(W) * Chunk * Chunks + int64_t(C) * Chunk);
                Stream.WriteBuffer(Data.data(), Chunk);
            }
        });
    for (auto& T : Threads) T.join();
    std::string All = Content();
    for (int W = 0; W < Workers; ++W)
        EXPECT_EQ(All.substr(size_t(W) * Chunk * Chunks, size_t(Chunk) * Chunks),
                  std::string(size_t(Chunk) * Chunks, static_cast<char>('A' + W)));
}

TEST_F(MappingStream, OneFileHasOneWriter) {
    // Two items of one download list are two streams of one process.
    const auto Mapped = [&](uint16_t Mode) {
        return [this, Mode] { TqnFileMappingStream(FName, 64 << 10, Mode); };
    };
    const auto Plain = [&](uint16_t Mode) { return [this, Mode] { TqnFileStream(FName, Mode); }; };
    struct Case {
        uint16_t HolderMode;
        std::function<void()> Other;
        std::string Refusal;
    };
    const Case Cases[] = {
        {fmCreate, Mapped(fmCreate), "FileCreate error: 13"},
        {fmCreate, Mapped(fmOpenReadWrite), "FileOpen error: 13"},
        {fmOpenReadWrite, Mapped(fmCreate), "FileCreate error: 13"},
        {fmOpenReadWrite, Mapped(fmOpenWrite | fmShareDenyWrite), "FileOpen error: 13"},
        {fmCreate, Mapped(fmOpenRead | fmShareDenyWrite), "FileOpen error: 13"},
        {fmCreate, Plain(fmCreate), "EqnFileStreamError"},
        {fmCreate, Plain(fmOpenWrite), "EqnFileStreamError"},
    };
    const int64_t Size = 64 << 10;
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message()
                     << "holder " << std::hex << C.HolderMode << ", " << C.Refusal);
        { TqnFileStream(FName, fmCreate).SetSize(Size); }
        {
            TqnFileMappingStream Holder(FName, Size, C.HolderMode);
            Holder.SetPosition(Size - 5);
            Holder.WriteBuffer("first", 5);
            try {
                C.Other();
                ADD_FAILURE() << "a second writer was let in";
            } catch (const EqnStreamError& E) {
                EXPECT_EQ(E.what(), C.Refusal);
            } catch (const EqnFileStreamError&) {
                EXPECT_EQ("EqnFileStreamError", C.Refusal);
            }
            // The holder's file keeps its length and its bytes, and the holder writes on.
            EXPECT_EQ(std::filesystem::file_size(FName), uint64_t(Size));
            Holder.SetPosition(0);
            Holder.WriteBuffer("again", 5);
        }
        const std::string After = Content();
        ASSERT_EQ(After.size(), size_t(Size));
        EXPECT_EQ(After.substr(0, 5) + After.substr(After.size() - 5), "againfirst");
        C.Other(); // free once the holder is gone
    }
}

TEST_F(MappingStream, NoFollowRefusesASymbolicLinkAndLeavesItsTargetAlone) {
    const std::string Link = (FDir / "link").string(), Dangling = (FDir / "dangling").string();
    std::ofstream(FName) << "precious";
    std::filesystem::create_symlink(FName, Link);
    std::filesystem::create_symlink(FName + ".new", Dangling);
    for (const std::string& Name : {Link, Dangling}) {
        EXPECT_EQ(ErrorOf([&] { TqnFileMappingStream(Name, 100, fmCreate, {foNoFollow}); }),
                  "FileCreate error: 40");
        EXPECT_EQ(ErrorOf([&] { TqnFileMappingStream(Name, 100, fmOpenReadWrite, {foNoFollow}); }),
                  "FileOpen error: 40");
    }
    EXPECT_EQ(Content(), "precious");
    EXPECT_FALSE(std::filesystem::exists(FName + ".new"));
    TqnFileMappingStream Followed(Link, 8, fmOpenRead); // without the option, as ever
    EXPECT_EQ(Followed.Size(), 8);
}

TEST_F(MappingStream, SizesPositionsAndViewsBeyondFourGiB) {
    constexpr int64_t Gi = int64_t(1) << 30, Size = 5 * Gi + 7;
    { TqnFileStream(FName, fmCreate).SetSize(Size); } // sparse: nothing here needs the blocks
    // Across 2 GiB and 4 GiB (also the border of two views), at 4 GiB and at the very end.
    const int64_t Places[] = {2 * Gi - 3, 4 * Gi - 3, 4 * Gi, Size - 6};
    {
        TqnFileMappingStream Stream(FName, Size, fmOpenReadWrite);
        EXPECT_EQ(Stream.Size(), Size);
        for (int64_t At : Places) {
            EXPECT_EQ(Stream.Seek(At, soBeginning), At);
            Stream.WriteBuffer("abcdef", 6);
            EXPECT_EQ(Stream.Position(), At + 6);
        }
        Stream.Flush();
        EXPECT_EQ(Stream.Seek(-6, soEnd), Size - 6);
    }
    TqnFileMappingStream Reader(FName, Size, fmOpenRead);
    EXPECT_EQ(Reader.Size(), Size);
    std::ifstream File(FName, std::ios::binary);
    for (int64_t At : Places) {
        std::string Mapped(6, '\0'), Read(6, '\0');
        Reader.SetPosition(At);
        Reader.ReadBuffer(Mapped.data(), 6);
        File.seekg(At);
        File.read(Read.data(), 6);
        EXPECT_EQ(Mapped, At == 4 * Gi - 3 ? "abcabc" : "abcdef") << At; // the next one overlaps
        EXPECT_EQ(Read, Mapped) << At;
    }
}

namespace {

std::string FillAndFlush(TqnStream& Stream, int64_t Count) {
    const std::string Block(64 << 10, 'x');
    for (int64_t Done = 0; Done < Count; Done += int64_t(Block.size()))
        Stream.WriteBuffer(Block.data(), static_cast<int32_t>(Block.size()));
    Stream.Flush();
    return "written";
}

} // namespace

TEST_F(MappingStream, AFullDiskIsAnErrorNotACrash) {
    // The 32 bits of the size alone would fit.
    constexpr int64_t Large = (int64_t(4) << 30) + (256 << 10);
    const std::string Dir = (FDir / "small").string(), Target = Dir + "/target";
    const std::string Answer = InSmallFileSystem(Dir, "size=1m", [&] {
        std::string Result;
        try {
            TqnFileMappingStream Stream(Target, Large, fmCreate);
            Result = FillAndFlush(Stream, Large);
        } catch (const EqnStreamError& E) {
            Result = E.what();
        }
        Result += ", left " + std::to_string(std::filesystem::file_size(Target));
        // What fits is written and flushed, and a plain file meets the end of the disk in a write.
        TqnFileMappingStream Fits(Target, 512 << 10, fmCreate);
        Result += ", " + FillAndFlush(Fits, 512 << 10);
        try {
            TqnFileStream Plain(Dir + "/plain", fmCreate);
            Result += ", plain " + FillAndFlush(Plain, 1 << 20);
        } catch (const EqnFileStreamError& E) {
            Result += ", plain " + E.Message();
        }
        return Result;
    });
    if (Answer.starts_with("skip:")) GTEST_SKIP() << Answer;
    EXPECT_EQ(Answer, "CreateFileMapping error: 28, left 0, written, plain Stream write error");
}

TEST_F(MappingStream, FlushReportsWhatTheDeviceCouldNotTake) {
    // An ext4 file system of 64 MiB on a loop device whose image lies on a tmpfs of 3 MiB: the
    // file system takes the data, and the device fails when it is written back.
    const std::string Dir = (FDir / "small").string(), Mounted = Dir + "/mounted";
    for (bool Mapped : {true, false}) {
        SCOPED_TRACE(Mapped ? "mapped" : "plain");
        const std::string Answer = InSmallFileSystem(Dir, "size=3m", [&]() -> std::string {
            const std::string Image = Dir + "/image";
            std::filesystem::create_directory(Mounted);
            { TqnFileStream(Image, fmCreate).SetSize(64 << 20); }
            const std::string Make = "mkfs.ext4 -q -F " + Image +
                                     " >/dev/null 2>&1 && mount -o loop " + Image + " " + Mounted +
                                     " >/dev/null 2>&1";
            if (std::system(Make.c_str()) != 0) return "skip: no loop-mounted ext4";
            std::string Result;
            try {
                const std::string Target = Mounted + "/target";
                std::unique_ptr<TqnStream> Stream;
                if (Mapped)
                    Stream = std::make_unique<TqnFileMappingStream>(Target, 16 << 20, fmCreate);
                else
                    Stream = std::make_unique<TqnFileStream>(Target, fmCreate);
                Result = FillAndFlush(*Stream, 16 << 20);
            } catch (const Exception& E) {
                Result = E.Message().substr(0, E.Message().find(':') + 1);
            }
            ::umount(Mounted.c_str()); // frees the loop device at once
            return Result;
        });
        if (Answer.starts_with("skip:")) GTEST_SKIP() << Answer;
        EXPECT_EQ(Answer, Mapped ? "FlushFileBuffers error:" : "Stream write error:");
    }
}

TEST(MultiStream, ReadsAcrossPartsAndClampsSeeks) {
    TqnMultiStream Empty;
    char Buffer[32] = {};
    EXPECT_EQ(Empty.Size(), 0);
    EXPECT_EQ(Empty.Read(Buffer, 10), 0);

    TqnMultiStream Stream;
    Stream.AddStream(std::make_unique<TqnStringStream>("head-"));
    Stream.AddStream(std::make_unique<TqnStringStream>(""));
    Stream.AddStream(std::make_unique<TqnStringStream>("body-"));
    Stream.AddStream(std::make_unique<TqnStringStream>("tail"));
    EXPECT_EQ(Stream.Size(), 14);
    EXPECT_EQ(Stream.Read(Buffer, 32), 14);
    EXPECT_EQ(std::string(Buffer, 14), "head-body-tail");
    EXPECT_EQ(Stream.Read(Buffer, 32), 0);

    EXPECT_EQ(Stream.Seek(3, soBeginning), 3);
    EXPECT_EQ(Stream.Read(Buffer, 5), 5);
    EXPECT_EQ(std::string(Buffer, 5), "d-bod");
    EXPECT_EQ(Stream.Seek(100, soCurrent), 14);
    EXPECT_EQ(Stream.Seek(-100, soEnd), 0);
    EXPECT_EQ(Stream.Write("x", 1), 0);
    Stream.SetSize(3);
    EXPECT_EQ(Stream.Size(), 14);
}

TEST(NonPersistentStream, KeepsOnlyPositionAndSize) {
    TqnNonPersistentStream Stream;
    EXPECT_EQ(Stream.Write("0123456789", 10), 10);
    EXPECT_EQ(Stream.Size(), 10);
    Stream.SetPosition(0);
    char Buffer[20];
    std::fill(std::begin(Buffer), std::end(Buffer), '#');
    EXPECT_EQ(Stream.Read(Buffer, 20), 10);
    EXPECT_EQ(Buffer[0], '#');
    EXPECT_EQ(Stream.Position(), 10);
    EXPECT_EQ(Stream.Seek(5, soEnd), 15);
    EXPECT_EQ(Stream.Read(Buffer, 1), 0);
    Stream.SetSize(4);
    EXPECT_EQ(Stream.Position(), 4);
    Stream.SetPosition(-3);
    EXPECT_EQ(Stream.Write("ab", 2), 0);
    EXPECT_EQ(Stream.Read(Buffer, 2), 0);
}
