// gzip files made by the compressors people use, whole and cut short: a complete file decodes
// and passes the end-of-input check; a file that stops anywhere before the end of a member's
// trailer keeps what was decoded and fails that check, whichever tool made it.

#include "tests/decompress/deflate_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qn::test {
namespace {

struct Tool {
    const char* Name;
    const char* Program;
    const char* Options;
};

const Tool Tools[] = {
    {"gzip", "gzip", "-c"},
    // 32 KB blocks, each closed by an empty stored block, so that cuts meet those too.
    {"pigz", "pigz", "-c -p 2 -b 32"},
    // One iteration: the format is the same as with more, at a fraction of the time.
    {"zopfli", "zopfli", "-c --i1"},
    {"libdeflate", "libdeflate-gzip", "-c"},
};

void PrintTo(const Tool& T, std::ostream* Out) {
    *Out << T.Name;
}

bool Installed(const char* Program) {
    const char* Path = std::getenv("PATH");
    std::stringstream Folders(Path ? Path : "/usr/bin:/bin");
    std::string Folder;
    while (std::getline(Folders, Folder, ':'))
        if (!Folder.empty() && ::access((Folder + "/" + Program).c_str(), X_OK) == 0) return true;
    return false;
}

// The tool's output for a file holding Data; the tools store the file's name, so the headers
// carry a name field too.
std::string Compressed(const Tool& T, const std::string& Data) {
    static int Serial = 0;
    auto File = std::filesystem::temp_directory_path() /
                ("qn-gztool-" + std::to_string(::getpid()) + "-" + std::to_string(++Serial));
    std::ofstream(File, std::ios::binary) << Data;
    std::string Command = std::string(T.Program) + " " + T.Options + " '" + File.string() + "'";
    std::string Out;
    FILE* Pipe = ::popen(Command.c_str(), "r");
    if (Pipe) {
        char Buffer[65536];
        size_t Got;
        while ((Got = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Out.append(Buffer, Got);
        if (::pclose(Pipe) != 0) Out.clear();
    }
    std::filesystem::remove(File);
    if (Out.empty()) throw std::runtime_error(Command + " failed");
    return Out;
}

// Text, then bytes that do not compress (stored or poorly coded blocks), then text again: about
// 100 KB, several blocks for every tool.
const std::string& Body() {
    static const std::string Text = [] {
        std::string Lines;
        for (int I = 0; I < 3000; ++I)
            Lines += "line " + std::to_string(I * 37 % 101) + " of the body\n";
        return Lines + RandomBytes(8000, 7) + Lines.substr(0, 30000);
    }();
    return Text;
}

// Where the member's header ends: after the fixed part and the fields its flags announce.
size_t HeaderEnd(const std::string& Member) {
    auto Flags = static_cast<uint8_t>(Member.at(3));
    size_t End = 10;
    if (Flags & 0x04)
        End += 2 + (static_cast<uint8_t>(Member.at(End)) | static_cast<uint8_t>(Member.at(End + 1))
                                                               << 8);
    for (uint8_t Field : {0x08, 0x10})
        if (Flags & Field) End = Member.find('\0', End) + 1;
    if (Flags & 0x02) End += 2;
    return End;
}

struct Cut {
    size_t Length;
    const char* Where;
};

// Every cut in the header and the trailer, the first and last bytes of the compressed data and
// about fifty points between them.
std::vector<Cut> CutsOf(const std::string& Member) {
    size_t Header = HeaderEnd(Member), Trailer = Member.size() - 8;
    std::vector<Cut> Cuts;
    for (size_t L = 0; L < Header; ++L) Cuts.push_back({L, L == 0 ? "empty" : "header"});
    size_t Step = std::max<size_t>(1, (Trailer - Header) / 50);
    for (size_t L = Header; L < Trailer; L += (L < Header + 16 || L + 16 >= Trailer) ? 1 : Step)
        Cuts.push_back({L, "data"});
    for (size_t L = Trailer; L < Member.size(); ++L) Cuts.push_back({L, "trailer"});
    return Cuts;
}

class GZipToolFile : public testing::TestWithParam<Tool> {
protected:
    void SetUp() override {
        if (!Installed(GetParam().Program))
            GTEST_SKIP() << GetParam().Program << " is not installed";
    }
};

TEST_P(GZipToolFile, ACompleteFileDecodesAndPassesTheEndCheck) {
    for (const std::string& Data : {Body(), std::string()}) {
        std::string File = Compressed(GetParam(), Data);
        for (size_t Piece : {File.size(), size_t(1), size_t(4093)}) {
            SCOPED_TRACE(testing::Message() << Data.size() << " bytes in pieces of " << Piece);
            Decoded R = GunzipPieces(File, Piece);
            EXPECT_FALSE(R.Failed) << R.Message;
            EXPECT_EQ(R.FinishCode, 0) << R.FinishMessage;
            EXPECT_TRUE(R.Output == Data);
        }
    }
}

TEST_P(GZipToolFile, AFileCutAnywhereFailsTheEndCheckAndKeepsItsOutput) {
    std::string File = Compressed(GetParam(), Body());
    size_t Trailer = File.size() - 8;
    for (Cut C : CutsOf(File)) {
        // Whole, and in pieces that cut the header, the data and the trailer once more.
        for (size_t Piece : {std::max<size_t>(C.Length, 1), size_t(3)}) {
            SCOPED_TRACE(testing::Message()
                         << C.Where << " cut after " << C.Length << " bytes, pieces of " << Piece);
            Decoded R = GunzipPieces(File.substr(0, C.Length), Piece);
            // Running out of input is no decoding error: the writes raise nothing.
            ASSERT_FALSE(R.Failed) << R.Message;
            ASSERT_EQ(R.FinishCode, -123);
            ASSERT_EQ(R.FinishMessage, "Unexpected end of gzip data");
            ASSERT_TRUE(Body().compare(0, R.Output.size(), R.Output) == 0);
            // Once the compressed data is complete, so is the output; only the check is missing.
            if (C.Length >= Trailer) {
                ASSERT_EQ(R.Output.size(), Body().size());
            }
        }
    }
}

TEST_P(GZipToolFile, MembersInARowPassOnlyWhenTheLastIsComplete) {
    std::string First = Compressed(GetParam(), Body().substr(0, 40000));
    std::string Second = Compressed(GetParam(), "the second member\n");
    std::string Expected = Body().substr(0, 40000) + "the second member\n";
    for (size_t Piece : {size_t(1), size_t(1000), First.size() + Second.size()}) {
        Decoded R = GunzipPieces(First + Second, Piece);
        EXPECT_FALSE(R.Failed) << R.Message;
        EXPECT_EQ(R.FinishCode, 0) << Piece;
        EXPECT_TRUE(R.Output == Expected) << Piece;
    }
    for (Cut C : CutsOf(Second)) {
        if (C.Length == 0) continue; // the first member alone is a complete file
        SCOPED_TRACE(testing::Message()
                     << C.Where << " of the second member cut after " << C.Length << " bytes");
        Decoded R = GunzipPieces(First + Second.substr(0, C.Length), 777);
        EXPECT_FALSE(R.Failed) << R.Message;
        EXPECT_EQ(R.FinishCode, -123);
        EXPECT_TRUE(Expected.compare(0, R.Output.size(), R.Output) == 0);
        EXPECT_GE(R.Output.size(), 40000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, GZipToolFile, testing::ValuesIn(Tools),
                         [](const testing::TestParamInfo<Tool>& Info) {
                             return std::string(Info.param.Name);
                         });

TEST(GZipToolFiles, MembersOfEveryToolInOneFile) {
    std::string File, Expected;
    for (const Tool& T : Tools) {
        if (!Installed(T.Program)) GTEST_SKIP() << T.Program << " is not installed";
        std::string Data = Body().substr(Expected.size() % 5000, 20000);
        File += Compressed(T, Data);
        Expected += Data;
    }
    Decoded R = GunzipPieces(File, 4096);
    EXPECT_FALSE(R.Failed) << R.Message;
    EXPECT_EQ(R.FinishCode, 0);
    EXPECT_TRUE(R.Output == Expected);
}

} // namespace
} // namespace qn::test
