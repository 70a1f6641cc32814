/*
 * Feeds listing lines of IBM i servers to the AS/400 parser and checks the record it fills. The
 * usual path is CanParse, which decides whether a line has the right form, then ParseLine, which
 * fills a TqnFtpFileInfo. The fixture stops the parser's clock, because two-digit years are read
 * relative to the current date. Other tests cover the length limit for names and lines that must
 * be refused.
 */
#include "ftp/as400_file_info_parser.h"

#include "tests/ftp/listing_test_support.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

class As400Parser : public testing::Test {
protected:
    // Runs before each test, so that years such as 99 and 26 give 1999 and 2026 whatever the day
    // the tests run on.
    void SetUp() override { Parser.SetClock(StoppedAt(At(2026, 3, 10, 12))); }
    TqnAs400FileInfoParser Parser;
};

// Lines of IBM i servers: objects of the integrated file system and of libraries with owner,
// size, date (in the job's date format) and time, and members of a file with owner and type only.
TEST_F(As400Parser, ReadsServersLines) {
    struct Case {
        const char* Line;
        // *DIR, *FILE and a bare DIR count as folders; *FLR, *STMF and *MEM do not.
        bool Directory;
        int64_t Size;
        // The order of the parts is found from their values. 04/03/18 is read day first, as 4
        // March, but 02/23/00 must be 23 February, since there is no month 23. 2004/12/31 and
        // 99-12-31 start with the year. 31/13/26 fits no order and gives 0, while size and name
        // are still read.
        TDateTime Date;
        const char* Name;
    } Cases[] = {
        {"QSYS           77824 02/23/00 15:09:55 *DIR       QSYS/", true, 77824,
         At(2000, 2, 23, 15, 9, 55), "QSYS/"},
        {"QDOC           45056 05/18/01 09:12:03 *FLR       QDOC/", false, 45056,
         At(2001, 5, 18, 9, 12, 3), "QDOC/"},
        {"QPGMR         123456 11/15/01 10:56:13 *FILE      QGPL/QCLSRC.FILE", true, 123456,
         At(2001, 11, 15, 10, 56, 13), "QGPL/QCLSRC.FILE"},
        {"QPGMR                *MEM       QGPL/QCLSRC.FILE/MYPGM.MBR", false, 0, 0,
         "QGPL/QCLSRC.FILE/MYPGM.MBR"},
        {"PEP              4019 04/03/18 13:03:22 *STMF      PEP.xml", false, 4019,
         At(2018, 3, 4, 13, 3, 22), "PEP.xml"},
        {"QTCP           18560 15.11.01 10:56:13 *STMF      read me.txt", false, 18560,
         At(2001, 11, 15, 10, 56, 13), "read me.txt"},
        {"QTCP      5368709120 2004/12/31 23:59:59 *STMF      big.sav", false, 5368709120,
         At(2004, 12, 31, 23, 59, 59), "big.sav"},
        {"QTCP            4096 99-12-31 08:00:00 DIR        old", true, 4096, At(1999, 12, 31, 8),
         "old"},
        {"QTCP             100 31/13/26 08:00:00 *STMF      no such month", false, 100, 0,
         "no such month"},
        {"QTCP             100 12/05/26 08:00:00 *STMF      names keep their spaces  \r\n", false,
         100, At(2026, 5, 12, 8), "names keep their spaces  "},
        {"QSYS       *FILE      PAYROLL", true, 0, 0, "PAYROLL"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Line);
        EXPECT_TRUE(Parser.CanParse(C.Line));
        TqnFtpFileInfo Info;
        Parser.ParseLine(Info, C.Line);
        EXPECT_EQ(Info.IsDirectory(), C.Directory);
        EXPECT_EQ(Info.Size(), C.Size);
        EXPECT_EQ(DateText(Info.ModifiedDate()), DateText(C.Date));
        // Only the line break is cut from the end of a name; trailing spaces stay, unlike in the
        // MS-DOS parser.
        EXPECT_EQ(Info.FileName(), C.Name);
    }
    EXPECT_EQ(Parser.FormatLine(TqnFtpFileInfo()), "");
}

TEST_F(As400Parser, KeepsLongNamesToTheirLimit) {
    // The length has to stay above MaxFileName, or substr would return the whole name and the cut
    // would go untested.
    std::string Name(12000, 'n');
    TqnFtpFileInfo Info;
    Parser.ParseLine(Info, "QTCP 1 01/02/03 04:05:06 *STMF " + Name);
    EXPECT_EQ(Info.FileName(), Name.substr(0, TqnAs400FileInfoParser::MaxFileName));
}

TEST_F(As400Parser, RefusesOtherLines) {
    // The type needs its asterisk here: STMF without it is refused, although a bare DIR is
    // accepted above. QSYS *MEM has a type but no name.
    for (const char* Line : {"", "QSYS", "QSYS *MEM", "QTCP 1 01/02/03 04:05:06 STMF name",
                             "-rw-r--r--   1 user group 1024 Jan 15 10:30 a.txt",
                             "10-16-05  03:04PM       <DIR>          docs"}) {
        SCOPED_TRACE(Line);
        EXPECT_FALSE(Parser.CanParse(Line));
    }
}

} // namespace
} // namespace qn::test
