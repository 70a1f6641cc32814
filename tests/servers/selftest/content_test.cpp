/*
 * Checks the generated content that the server tests compare against: a part can be made without
 * the whole, misplaced bytes are noticed, and the file writer agrees with the in-memory generator.
 */
#include "tests/servers/content.h"

#include "tests/servers/process.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

TEST(Content, AnyPartEqualsTheSameBytesOfTheWhole) {
    std::string Whole = MakeContent(100000);
    EXPECT_EQ(MakeContent(70001, 2999), Whole.substr(70001, 2999));
    for (uint64_t Offset : {0u, 250u, 251u, 99999u})
        EXPECT_EQ(static_cast<unsigned char>(Whole[Offset]), ExpectedByte(Offset));
}

// Data stored at a wrong offset, such as one block too far, must not compare equal by chance.
TEST(Content, DiffersWhenShiftedByOneOrByAPowerOfTwo) {
    std::string Whole = MakeContent(70000);
    for (uint64_t Shift : {1u, 256u, 4096u, 65536u})
        EXPECT_NE(Whole.substr(0, 1000), Whole.substr(Shift, 1000)) << Shift;
}

TEST(Content, WrittenFileHoldsTheContent) {
    TempFolder Folder("qn-content");
    // The folder "a" does not exist yet, so the writer has to create it.
    WriteContentFile(Folder / "a/b.bin", 3 * 1024 * 1024 + 5);
    EXPECT_EQ(ReadWholeFile(Folder / "a/b.bin"), MakeContent(3 * 1024 * 1024 + 5));
}

} // namespace
} // namespace qn::test
