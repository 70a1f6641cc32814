// The gzip stream: header fields, members and trailers cut anywhere, its checks and its stream
// behaviour.

#include "tests/decompress/deflate_test_support.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

const std::string& Sample() {
    static const std::string Text = [] {
        std::string T;
        for (int I = 0; T.size() < 3000; ++I)
            T += "line " + std::to_string(I * 37 % 101) + " of the body\n";
        return T;
    }();
    return Text;
}

// Writes the data in two pieces at every split point.
void ExpectEverySplitDecodesTo(const std::string& Data, const std::string& Expected) {
    for (size_t Split = 0; Split <= Data.size(); ++Split) {
        SCOPED_TRACE(Split);
        TqnMemoryStream Destination;
        TqnGZipInflateStream Stream(Destination);
        Stream.WriteBuffer(Data.data(), static_cast<int32_t>(Split));
        Stream.WriteBuffer(Data.data() + Split, static_cast<int32_t>(Data.size() - Split));
        ASSERT_EQ(Destination.Size(), static_cast<int64_t>(Expected.size()));
        ASSERT_EQ(std::string(reinterpret_cast<char*>(Destination.Memory()), Expected.size()),
                  Expected);
        Stream.Finish();
    }
}

TEST(GZipStream, HeaderFieldsAndSplitsAnywhere) {
    // Extra field, name, comment and header CRC in every combination.
    for (uint8_t Flags : {0x00, 0x02, 0x04, 0x08, 0x10, 0x1E}) {
        SCOPED_TRACE(static_cast<int>(Flags));
        std::string Member = GZipMember(Sample(), Flags);
        ExpectEverySplitDecodesTo(Member, Sample());
        for (size_t Piece : {1, 2, 3, 5, 11}) {
            Decoded R = GunzipPieces(Member, Piece);
            EXPECT_FALSE(R.Failed) << R.Message;
            EXPECT_EQ(R.FinishCode, 0) << R.FinishMessage;
            EXPECT_EQ(R.Output, Sample());
        }
    }
}

TEST(GZipStream, EmptyExtraFieldAtTheEndOfAWrite) {
    std::string Member = GZipMember("abc", 0);
    Member[3] = 0x04;
    Member.insert(10, std::string("\0\0", 2));
    ExpectEverySplitDecodesTo(Member, "abc");
}

TEST(GZipStream, DecodesEveryMemberOfAMultiMemberFile) {
    std::string Second = "second member\n";
    std::string Data = GZipMember(Sample(), 0x08) + GZipMember("", 0) + GZipMember(Second, 0x10, 1);
    ExpectEverySplitDecodesTo(Data, Sample() + Second);
    for (size_t Piece : {1, 3, 4096}) {
        Decoded R = GunzipPieces(Data, Piece);
        EXPECT_FALSE(R.Failed);
        EXPECT_EQ(R.FinishCode, 0);
        EXPECT_EQ(R.Output, Sample() + Second);
    }
}

TEST(GZipStream, IgnoresBytesAfterAMemberThatAreNoMember) {
    for (const std::string& Tail :
         {std::string(512, '\0'), std::string("trailing garbage"), std::string("\x1F\x00", 2)}) {
        std::string Data = GZipMember(Sample(), 0) + Tail;
        for (size_t Piece : {size_t(1), Data.size()}) {
            Decoded R = GunzipPieces(Data, Piece);
            EXPECT_FALSE(R.Failed) << R.Message;
            EXPECT_EQ(R.FinishCode, 0);
            EXPECT_EQ(R.Output, Sample());
        }
    }
}

struct TrailerCase {
    int Offset; // from the end of the member
    int32_t Code;
    const char* Message;
};

TEST(GZipStream, ChecksTheTrailerAndKeepsWhatWasDecoded) {
    for (TrailerCase C : {TrailerCase{8, -103, "Uncompressing error - invalid crc"},
                          TrailerCase{1, -104, "Uncompressing error - invalid data size"}}) {
        std::string Data = GZipMember(Sample(), 0x08);
        Data[Data.size() - C.Offset] ^= 0x10;
        for (size_t Piece : {size_t(1), size_t(7), Data.size()}) {
            Decoded R = GunzipPieces(Data, Piece);
            EXPECT_TRUE(R.Failed);
            EXPECT_EQ(R.Code, C.Code);
            EXPECT_EQ(R.Message, C.Message);
            EXPECT_EQ(R.Output, Sample());
        }
    }
}

TEST(GZipStream, AFailedStreamKeepsFailing) {
    std::string Data = GZipMember(Sample(), 0);
    Data[Data.size() - 8] ^= 1;
    TqnMemoryStream Destination;
    TqnGZipInflateStream Stream(Destination);
    EXPECT_THROW(Stream.Write(Data.data(), static_cast<int32_t>(Data.size())), EqnZLibError);
    std::string More = GZipMember("more", 0);
    try {
        Stream.Write(More.data(), static_cast<int32_t>(More.size()));
        FAIL();
    } catch (const EqnZLibError& E) {
        EXPECT_EQ(E.ErrorCode(), -103);
    }
    // The end-of-input check names the failure too, for a caller that let the write's go by.
    try {
        Stream.Finish();
        FAIL();
    } catch (const EqnZLibError& E) {
        EXPECT_EQ(E.ErrorCode(), -103);
    }
    EXPECT_EQ(Destination.Size(), static_cast<int64_t>(Sample().size()));
}

TEST(GZipStream, DamagedDataFailsWithTheInflaterErrorAfterItsOutput) {
    std::string Data = GZipMember(Sample(), 0);
    // A stored-block header with a broken length complement after the first member's body.
    std::string Broken = GZipMember("x", 0);
    Broken.replace(10, Broken.size() - 18, std::string("\x01\x05\x00\x00\x00hello", 10));
    Decoded R = GunzipPieces(Data + Broken, 5);
    EXPECT_EQ(R.Code, -121);
    EXPECT_EQ(R.Output, Sample());
}

TEST(GZipStream, TruncatedDataKeepsTheOutputSoFarAndFailsOnlyAtTheEndCheck) {
    std::string Data = GZipMember(Sample(), 0);
    // Without its last trailer bytes: everything is decoded, and the writes raise nothing.
    Decoded Whole = GunzipPieces(Data.substr(0, Data.size() - 3), 1);
    EXPECT_FALSE(Whole.Failed);
    EXPECT_EQ(Whole.Output, Sample());
    EXPECT_EQ(Whole.FinishCode, -123);
    EXPECT_EQ(Whole.FinishMessage, "Unexpected end of gzip data");
    // Cut in the middle of the compressed data: a prefix of the original.
    Decoded Half = GunzipPieces(Data.substr(0, Data.size() / 2), 3);
    EXPECT_FALSE(Half.Failed);
    EXPECT_FALSE(Half.Output.empty());
    EXPECT_EQ(Half.Output, Sample().substr(0, Half.Output.size()));
    EXPECT_EQ(Half.FinishCode, -123);
}

TEST(GZipStream, TheEndCheckChangesNothingAndMayBeAskedAgain) {
    std::string Data = GZipMember(Sample(), 0x08) + GZipMember("second", 0);
    TqnMemoryStream Destination;
    TqnGZipInflateStream Stream(Destination);
    EXPECT_THROW(Stream.Finish(), EqnZLibError);
    size_t Written = 0;
    for (size_t Cut : {size_t(5), Data.size() / 3, Data.size() - 20, Data.size() - 1}) {
        Stream.WriteBuffer(Data.data() + Written, static_cast<int32_t>(Cut - Written));
        Written = Cut;
        try {
            Stream.Finish();
            FAIL() << Cut;
        } catch (const EqnZLibError& E) {
            EXPECT_EQ(E.ErrorCode(), -123);
        }
    }
    Stream.WriteBuffer(Data.data() + Written, static_cast<int32_t>(Data.size() - Written));
    Stream.Finish();
    Stream.Finish();
    EXPECT_EQ(Destination.Size(), static_cast<int64_t>(Sample().size() + 6));
}

TEST(GZipStream, PositionAndSizeAreTheBytesWrittenAndOnlyTheEndIsASeekTarget) {
    TqnMemoryStream Destination;
    TqnGZipInflateStream Stream(Destination);
    std::string Data = GZipMember(Sample(), 0);
    Stream.WriteBuffer(Data.data(), 5);
    EXPECT_EQ(Stream.Seek(0, soCurrent), 5);
    EXPECT_EQ(Stream.Seek(0, soEnd), 5);
    EXPECT_EQ(Stream.Seek(5, soBeginning), 5);
    EXPECT_EQ(Stream.Seek32(0, soCurrent), 5);
    EXPECT_EQ(Stream.Position(), 5);
    EXPECT_EQ(Stream.Size(), 5);
    for (auto [Offset, Origin] : {std::pair<int64_t, TqnSeekOrigin>{0, soBeginning},
                                  {-1, soCurrent},
                                  {1, soEnd},
                                  {5, static_cast<TqnSeekOrigin>(7)}}) {
        try {
            Stream.Seek(Offset, Origin);
            FAIL() << Offset;
        } catch (const EqnZLibError& E) {
            EXPECT_EQ(E.ErrorCode(), -102);
            EXPECT_STREQ(E.what(), "Invalid Stream operation");
        }
    }
    char Buffer[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(Stream.Read(Buffer, 4), 0);
    EXPECT_EQ(Buffer[0], 'a');
    // A seek that failed changed nothing: the rest still decodes.
    Stream.WriteBuffer(Data.data() + 5, static_cast<int32_t>(Data.size() - 5));
    EXPECT_EQ(Stream.Seek(0, soCurrent), static_cast<int64_t>(Data.size()));
    EXPECT_EQ(Destination.Size(), static_cast<int64_t>(Sample().size()));
}

TEST(GZipStream, TakesAWholeStreamCopiedIntoIt) {
    TqnMemoryStream Source;
    std::string Data = GZipMember(Sample(), 0x1E);
    Source.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
    TqnMemoryStream Destination;
    TqnGZipInflateStream Stream(Destination);
    EXPECT_EQ(Stream.CopyFrom(Source, 0), static_cast<int64_t>(Data.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Destination.Memory()),
                          static_cast<size_t>(Destination.Size())),
              Sample());
    Stream.Finish();
}

TEST(GZipStream, RefusesANegativeCount) {
    TqnMemoryStream Destination;
    TqnGZipInflateStream Stream(Destination);
    EXPECT_THROW(Stream.Write("", -1), EqnZLibError);
    EXPECT_EQ(Stream.Size(), 0);
}

} // namespace
} // namespace qn::test
