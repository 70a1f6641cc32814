#include "util/special_streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace qn;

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
        EXPECT_EQ(Back, Position == 5 ? std::string("a") + std::string(5, 'd') : std::string(6, Fill))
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
