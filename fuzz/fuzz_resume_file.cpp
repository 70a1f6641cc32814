// Any text read as a resume file is either refused or gives a plan that is written back the same
// way; a plan that is sound and fits its resource becomes segments that stay inside the resource,
// as a download that goes on from it makes them.
#include "engine/resource_state.h"
#include "engine/resume_file.h"
#include "inet/resource_info.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Require(bool Condition) {
    if (!Condition) std::abort();
}

bool Same(const qn::TqnResumePlan& A, const qn::TqnResumePlan& B) {
    if (A.Url != B.Url || A.Size != B.Size || A.ETag != B.ETag ||
        A.LastModified != B.LastModified || A.Compressed != B.Compressed ||
        A.Segments.size() != B.Segments.size())
        return false;
    for (size_t I = 0; I < A.Segments.size(); ++I)
        if (A.Segments[I].Pos != B.Segments[I].Pos || A.Segments[I].Size != B.Segments[I].Size ||
            A.Segments[I].Stored != B.Segments[I].Stored || A.Segments[I].Crc != B.Segments[I].Crc)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    const std::optional<qn::TqnResumePlan> Plan = qn::TqnResumePlan::FromText(Text);
    if (!Plan) return 0;
    const std::optional<qn::TqnResumePlan> Again = qn::TqnResumePlan::FromText(Plan->ToText());
    Require(Again && Same(*Plan, *Again));

    // The resource as the plan describes it, served with ranges.
    qn::TqnResourceInfo Info;
    Info.SetSize(Plan->Size);
    Info.SetETag(Plan->ETag);
    Info.SetLastModifiedText(Plan->LastModified);
    Info.SetCompressed(Plan->Compressed);
    Info.SetAllowsRanges(Plan->Size > 0);
    if (!Plan->Fits(Info) || !Plan->IsSound()) return 0;
    Require(Plan->Size > 0 && !Plan->Segments.empty());

    qn::TqnResourceStateList State;
    int64_t Covered = 0, Stored = 0;
    for (const qn::TqnResumePlan::Segment& Part : Plan->Segments) {
        qn::TqnResourceStateItem* Segment = State.Add();
        Segment->SetResourcePos(Part.Pos);
        Segment->SetResourceSize(Part.Size);
        Segment->SetBytesProceed(Part.Stored);
        Require(Part.Pos >= 0 && Part.Size > 0 && Part.Pos + Part.Size <= Plan->Size);
        Require(Part.Stored >= 0 && Part.Stored <= Part.Size);
        Covered += Part.Size;
        Stored += Part.Stored;
    }
    State.SetResourceSize(Plan->Size);
    State.Reset();
    Require(State.RemainingTime() >= 0);
    Require(Covered == Plan->Size);
    Require(State.BytesProceed() == Stored && Stored <= Plan->Size);
    return 0;
}
