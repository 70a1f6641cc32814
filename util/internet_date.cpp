#include "util/internet_date.h"

#include "platform/exception.h"
#include "platform/strings.h"

#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qn {

namespace {

bool IsBlank(char C) {
    return static_cast<unsigned char>(C) <= ' ';
}

std::string_view Trim(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
    return Text;
}

// Takes the text before the first space as the next field; without a space there is no field
// and the text stays as it is.
bool NextField(std::string& Text, std::string& Field) {
    Text = std::string(Trim(Text));
    auto Space = Text.find(' ');
    if (Space == std::string::npos) return false;
    Field = Text.substr(0, Space);
    Text.erase(0, Space + 1);
    return true;
}

bool TryReadInt(std::string_view Text, int& Value) {
    if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
    auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return !Text.empty() && Error == std::errc() && End == Text.data() + Text.size();
}

int ReadInt(std::string_view Text) {
    int Value;
    if (!TryReadInt(Text, Value))
        throw EqnConvertError(Format("'%.*s' is not a valid integer value",
                                     static_cast<int>(Text.size()), Text.data()));
    return Value;
}

int ReadIntOrZero(std::string_view Text) {
    int Value;
    return TryReadInt(Text, Value) ? Value : 0;
}

TDateTime ReadTimeOfDay(const std::string& Field) {
    const std::string Upper = UpperCaseAscii(Field);
    std::string Text = Upper;
    const auto PmAt = Upper.find("PM"), AmAt = Upper.find("AM");
    const bool Pm = PmAt != std::string::npos, Am = AmAt != std::string::npos;
    if (Pm) Text.erase(PmAt);
    if (Am && AmAt < Text.size()) Text.erase(AmAt);
    std::string_view Rest = Trim(Text);
    int Parts[3] = {0, 0, 0};
    for (int& Part : Parts) {
        while (!Rest.empty() && Rest.front() == ':') Rest.remove_prefix(1);
        auto Colon = Rest.find(':');
        Part = ReadIntOrZero(Rest.substr(0, Colon));
        Rest = Colon == std::string_view::npos ? std::string_view() : Rest.substr(Colon);
    }
    if (Pm && Parts[0] < 12) Parts[0] += 12;
    if (Am && Parts[0] == 12) Parts[0] = 0;
    return EncodeTime(Parts[0], Parts[1], Parts[2], 0); // out of range: conversion error
}

// "+hhmm" or "-hhmm" as a fraction of a day; every other zone is UTC.
TDateTime ZoneOffset(std::string_view Zone) {
    if (Zone.size() < 5 || (Zone[0] != '+' && Zone[0] != '-')) return 0;
    int Hours = ReadIntOrZero(Zone.substr(1, 2));
    int Minutes = ReadIntOrZero(Zone.substr(3, 2));
    if (Hours < 0 || Hours > 23 || Minutes < 0 || Minutes > 59) return 0;
    TDateTime Offset = (Hours * 60 + Minutes) / 1440.0;
    return Zone[0] == '-' ? -Offset : Offset;
}

int MonthOf(std::string_view Name) {
    static const char* const Names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int I = 0; I < 12; ++I)
        if (SameTextAscii(Name, Names[I])) return I + 1;
    return 0;
}

} // namespace

TDateTime ParseInternetDate(std::string_view Input) {
    std::string Text(Trim(Input));
    if (auto Comma = Text.find(','); Comma != std::string::npos)
        Text.erase(0, std::min(Comma + 2, Text.size()));

    std::string Field;
    int Day = 0, Month = 0, Year = 0;
    TDateTime Time = 0;
    if (NextField(Text, Field)) Day = ReadInt(Field);
    if (NextField(Text, Field)) {
        Month = MonthOf(Field);
        if (Month == 0) {
            // Not a month: this month is taken and the field is read again as the year.
            int Y, D;
            DecodeDate(Date(), Y, Month, D);
            Text = Field + " " + Text;
        }
    }
    if (NextField(Text, Field)) {
        Year = ReadInt(Field);
        if (Year >= 0 && Year <= 10)
            Year += 2000;
        else if (Year >= 11 && Year <= 99)
            Year += 1900;
    }
    if (NextField(Text, Field)) Time = ReadTimeOfDay(Field);
    if (Day == 0 || Month == 0 || Year == 0) return 0;

    std::string_view Zone = Text;
    Zone = Zone.substr(0, Zone.find(' '));
    TDateTime Utc = EncodeDate(Year, Month, Day) + Time - ZoneOffset(Zone);

    TqnFileTime UtcFileTime, LocalFileTime;
    TqnSystemTime Local;
    if (!SystemTimeToFileTime(DateTimeToSystemTime(Utc), UtcFileTime) ||
        !FileTimeToLocalFileTime(UtcFileTime, LocalFileTime) ||
        !FileTimeToSystemTime(LocalFileTime, Local))
        throw EqnConvertError(
            Format("Date out of range: '%.*s'", static_cast<int>(Input.size()), Input.data()));
    return SystemTimeToDateTime(Local);
}

TDateTime FileTimeToLocalDateTime(TqnFileTime FileTime) {
    TqnFileTime Local;
    TqnSystemTime Time;
    if (!FileTimeToLocalFileTime(FileTime, Local) || !FileTimeToSystemTime(Local, Time)) return 0;
    return SystemTimeToDateTime(Time);
}

std::string InternetDateText(TqnFileTime FileTime) {
    static constexpr const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    TqnSystemTime Time;
    if (!FileTimeToSystemTime(FileTime, Time) || Time.Month < 1 || Time.Month > 12 ||
        Time.DayOfWeek > 6)
        return "";
    char Text[40];
    std::snprintf(Text, sizeof Text, "%s, %02u %s %04u %02u:%02u:%02u GMT", Days[Time.DayOfWeek],
                  unsigned(Time.Day), Months[Time.Month - 1], unsigned(Time.Year),
                  unsigned(Time.Hour), unsigned(Time.Minute), unsigned(Time.Second));
    return Text;
}

bool SetHandleDateTime(int Handle, TDateTime LocalDateTime) {
    TqnFileTime Local, Utc;
    return SystemTimeToFileTime(DateTimeToSystemTime(LocalDateTime), Local) &&
           LocalFileTimeToFileTime(Local, Utc) && SetFileTime(Handle, Utc, Utc);
}

void SetFileDateTime(const std::string& FileName, TDateTime LocalDateTime) {
    int Handle = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (Handle < 0) return;
    SetHandleDateTime(Handle, LocalDateTime);
    ::close(Handle);
}

} // namespace qn
