#include "engine/resume_file.h"

#include "engine/target_file.h"
#include "inet/resource_info.h"
#include "platform/stream.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <algorithm>

namespace qn {

using nlohmann::json;

namespace {

// 2: each segment carries the checksum of its stored bytes; a plan without one is not trusted.
constexpr int FormatVersion = 2;

// A whole number of the plan; a fraction, or one beyond 64 bits, makes no plan (converting it
// would not be defined).
int64_t Whole(const json& Plan, const char* Name) {
    const json& Value = Plan.at(Name);
    if (!Value.is_number_integer() ||
        (Value.is_number_unsigned() && Value.get<uint64_t>() > INT64_MAX))
        throw json::type_error::create(302, std::string(Name) + " is no whole number", &Value);
    return Value.get<int64_t>();
}

// A validator the plan keeps must still be there, and the same.
bool SameValidator(const std::string& Kept, const std::string& Now) {
    return Kept.empty() || Kept == Now;
}

} // namespace

void TqnResumePlan::TakeValidators(const TqnResourceInfo& Info) {
    Size = Info.Size();
    ETag = IsStrongETag(Info.ETag()) ? Info.ETag() : "";
    LastModified = Info.LastModifiedText();
    Compressed = Info.Compressed();
}

bool TqnResumePlan::Fits(const TqnResourceInfo& Info) const {
    return Size > 0 && Info.Size() == Size && Info.AllowsRanges() &&
           Info.Compressed() == Compressed && SameValidator(ETag, Info.ETag()) &&
           SameValidator(LastModified, Info.LastModifiedText());
}

bool TqnResumePlan::IsSound() const {
    std::vector<Segment> Sorted = Segments;
    std::sort(Sorted.begin(), Sorted.end(),
              [](const Segment& A, const Segment& B) { return A.Pos < B.Pos; });
    int64_t Next = 0;
    for (const Segment& Part : Sorted) {
        if (Part.Pos != Next || Part.Size <= 0 || Part.Stored < 0 || Part.Stored > Part.Size ||
            Part.Size > Size - Part.Pos)
            return false;
        Next = Part.Pos + Part.Size;
    }
    return !Sorted.empty() && Next == Size;
}

std::string TqnResumePlan::ToText() const {
    json Parts = json::array();
    for (const Segment& Part : Segments)
        Parts.push_back(
            {{"pos", Part.Pos}, {"size", Part.Size}, {"stored", Part.Stored}, {"crc", Part.Crc}});
    json Plan = {{"version", FormatVersion},
                 {"url", Url},
                 {"size", Size},
                 {"etag", ETag},
                 {"lastModified", LastModified},
                 {"compressed", Compressed},
                 {"segments", Parts}};
    for (const SourceValidators& Source : Sources)
        Plan["sources"].push_back({{"url", Source.Url},
                                   {"etag", Source.ETag},
                                   {"lastModified", Source.LastModified}});
    return Plan.dump(1) + "\n";
}

std::optional<TqnResumePlan> TqnResumePlan::FromText(const std::string& Text) {
    try {
        const json Plan = json::parse(Text);
        if (Whole(Plan, "version") != FormatVersion) return std::nullopt;
        TqnResumePlan Result;
        Result.Url = Plan.at("url").get<std::string>();
        Result.Size = Whole(Plan, "size");
        Result.ETag = Plan.at("etag").get<std::string>();
        Result.LastModified = Plan.at("lastModified").get<std::string>();
        Result.Compressed = Plan.at("compressed").get<bool>();
        if (Plan.contains("sources"))
            for (const json& Source : Plan.at("sources"))
                Result.Sources.push_back({Source.at("url").get<std::string>(),
                                          Source.at("etag").get<std::string>(),
                                          Source.at("lastModified").get<std::string>()});
        for (const json& Part : Plan.at("segments")) {
            const int64_t Crc = Whole(Part, "crc");
            if (Crc < 0 || Crc > UINT32_MAX)
                throw json::type_error::create(302, "crc is no 32-bit checksum", &Part);
            Result.Segments.push_back({Whole(Part, "pos"), Whole(Part, "size"), Whole(Part, "stored"),
                                       static_cast<uint32_t>(Crc)});
        }
        return Result;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::string ResumeFileName(const std::string& LocalFile) {
    return LocalFile + ".qnresume";
}

std::optional<TqnResumePlan> ReadResumeFile(const std::string& Name) {
    const std::optional<std::string> Text = ReadSmallFile(AT_FDCWD, Name, MaxResumeFileSize);
    return Text ? TqnResumePlan::FromText(*Text) : std::nullopt;
}

// The writer

TqnResumeFileWriter::TqnResumeFileWriter(const TqnTargetFile& Target,
                                         std::function<void()> FlushData)
    : FTarget(Target), FFlushData(std::move(FlushData)) {}

TqnResumeFileWriter::~TqnResumeFileWriter() {
    Finish();
}

void TqnResumeFileWriter::Save(TqnResumePlan Plan) {
    {
        std::lock_guard<std::mutex> Guard(FLock);
        if (FFinishing) return;
        FPending = std::move(Plan);
    }
    // The thread begins with the first plan: a download that never needs one costs none.
    if (!FThread.joinable())
        FThread = std::thread([this] { Run(); });
    else
        FWake.notify_one();
}

void TqnResumeFileWriter::Finish() {
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FFinishing = true;
    }
    FWake.notify_one();
    if (FThread.joinable()) FThread.join();
}

void TqnResumeFileWriter::Run() {
    for (;;) {
        TqnResumePlan Plan;
        {
            std::unique_lock<std::mutex> Guard(FLock);
            FWake.wait(Guard, [this] { return FPending || FFinishing; });
            if (!FPending) return;
            Plan = std::move(*FPending);
            FPending.reset();
        }
        // The plan was taken after its bytes were written; flushed now, they are on the storage
        // before the file says so. A disk that fails leaves the last plan that held.
        try {
            FFlushData();
        } catch (...) {
            continue;
        }
        if (AddChecksums(Plan)) FTarget.WriteResumePlan(Plan.ToText());
    }
}

bool TqnResumeFileWriter::AddChecksums(TqnResumePlan& Plan) {
    std::map<int64_t, Checked> Now;
    for (TqnResumePlan::Segment& Part : Plan.Segments) {
        Checked Sum = FChecked.count(Part.Pos) ? FChecked[Part.Pos] : Checked{};
        // Fewer bytes than were read back: the segment began again.
        if (Part.Stored < Sum.Length) Sum = {};
        const std::optional<uint32_t> Crc =
            FTarget.SiblingChecksum(Sum.Crc, Part.Pos + Sum.Length, Part.Stored - Sum.Length);
        if (!Crc) return false;
        Sum = {Part.Stored, *Crc};
        Part.Crc = Sum.Crc;
        Now[Part.Pos] = Sum;
    }
    FChecked = std::move(Now);
    return true;
}

} // namespace qn
