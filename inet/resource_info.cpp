/*
 * Fills and copies the record of a remote resource: a new one carries the current time, whereas
 * assigning null leaves a zero date.
 */
#include "inet/resource_info.h"

namespace qn {

TqnResourceInfo::TqnResourceInfo() : FDate(Now()) {}

void TqnResourceInfo::Assign(const TqnResourceInfo* Source) {
    if (Source == this) return;
    if (!Source) {
        FSize = 0;
        FName.clear();
        FDate = 0;
        FContentType.clear();
        FStatusCode = 0;
        FStatusText.clear();
        FAllowsRanges = false;
        FContentDisposition.clear();
        FCompressed = false;
        FETag.clear();
        FLastModifiedText.clear();
        FUrl.clear();
        return;
    }
    FSize = Source->FSize;
    FName = Source->FName;
    FDate = Source->FDate;
    FContentType = Source->FContentType;
    FStatusCode = Source->FStatusCode;
    FStatusText = Source->FStatusText;
    FContentDisposition = Source->FContentDisposition;
    FCompressed = Source->FCompressed;
    // Goes through the getter: with the flag set but a size of 0 the copy gets false, and a later
    // SetSize on it does not restore the flag.
    FAllowsRanges = Source->AllowsRanges();
    FETag = Source->FETag;
    FLastModifiedText = Source->FLastModifiedText;
    FUrl = Source->FUrl;
}

} // namespace qn
