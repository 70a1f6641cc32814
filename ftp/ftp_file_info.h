#pragma once

#include "platform/date_time.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qn {

// One entry of an FTP folder listing.
class TqnFtpFileInfo {
public:
    TqnFtpFileInfo() = default;
    virtual ~TqnFtpFileInfo() = default;

    // Copies every field; a null source clears them.
    void Assign(const TqnFtpFileInfo* Source);
    void Clear() { *this = TqnFtpFileInfo(); }

    // No write permission.
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool IsDirectory() const { return FIsDirectory; }
    void SetIsDirectory(bool Value) { FIsDirectory = Value; }
    int64_t Size() const { return FSize; }
    void SetSize(int64_t Value) { FSize = Value; }
    // As the listing shows it: not checked for "/", "..", or control characters (see
    // IsPlainListingName before using it as a file name).
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& Value) { FFileName = Value; }
    // Local date and time of the last change; 0 when unknown.
    TDateTime ModifiedDate() const { return FModifiedDate; }
    void SetModifiedDate(TDateTime Value) { FModifiedDate = Value; }
    bool IsLink() const { return FIsLink; }
    void SetIsLink(bool Value) { FIsLink = Value; }
    // Bit 0 read, bit 1 write, bit 2 execute.
    uint8_t OwnerRights() const { return FOwnerRights; }
    void SetOwnerRights(uint8_t Value) { FOwnerRights = Value; }
    uint8_t OtherRights() const { return FOtherRights; }
    void SetOtherRights(uint8_t Value) { FOtherRights = Value; }
    uint8_t GroupRights() const { return FGroupRights; }
    void SetGroupRights(uint8_t Value) { FGroupRights = Value; }

    static constexpr uint8_t RightRead = 1;
    static constexpr uint8_t RightWrite = 2;
    static constexpr uint8_t RightExecute = 4;

private:
    bool FReadOnly = false;
    bool FIsDirectory = false;
    int64_t FSize = 0;
    std::string FFileName;
    TDateTime FModifiedDate = 0;
    bool FIsLink = false;
    uint8_t FOwnerRights = 0;
    uint8_t FOtherRights = 0;
    uint8_t FGroupRights = 0;
};

// Where a parser learns the current local date-time. Listings leave out the year of recent
// entries and write two-digit years, so what a line means depends on the day it is read; tests
// and callers that read listings of another time zone give their own.
using TqnListingClock = std::function<TDateTime()>;

// Reads one line of a folder listing into a record, and writes a record as such a line.
class TqnFtpFileInfoParser {
public:
    virtual ~TqnFtpFileInfoParser() = default;

    // Clears Info, then fills what the line tells. A line break at the end of Line is ignored.
    virtual void ParseLine(TqnFtpFileInfo& Info, std::string_view Line) const = 0;
    virtual std::string FormatLine(const TqnFtpFileInfo& Info) const = 0;
    // Whether the line has this parser's form.
    virtual bool CanParse(std::string_view Line) const = 0;

    // An empty clock means the system's.
    void SetClock(TqnListingClock Clock) { FClock = std::move(Clock); }
    TDateTime Now() const;
    // Now without its time of day.
    TDateTime Today() const;

private:
    TqnListingClock FClock;
};

} // namespace qn
