#pragma once

#include "platform/date_time.h"

#include <cstdint>
#include <string>

namespace qn {

// What is known of a remote resource before or while it is fetched.
class TqnResourceInfo {
public:
    TqnResourceInfo();
    virtual ~TqnResourceInfo() = default;
    TqnResourceInfo(const TqnResourceInfo&) = delete;
    TqnResourceInfo& operator=(const TqnResourceInfo&) = delete;

    // Copies every field from the source, the range flag as the source's AllowsRanges, so a copy
    // of an object of unknown size never allows ranges. Without a source every field is emptied,
    // Date included.
    virtual void Assign(const TqnResourceInfo* Source);

    int64_t Size() const { return FSize; }
    void SetSize(int64_t Value) { FSize = Value; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    TDateTime Date() const { return FDate; }
    void SetDate(TDateTime Value) { FDate = Value; }
    const std::string& ContentType() const { return FContentType; }
    void SetContentType(const std::string& Value) { FContentType = Value; }
    int32_t StatusCode() const { return FStatusCode; }
    const std::string& StatusText() const { return FStatusText; }
    void SetStatus(int32_t Code, const std::string& Text) {
        FStatusCode = Code;
        FStatusText = Text;
    }
    const std::string& ContentDisposition() const { return FContentDisposition; }
    void SetContentDisposition(const std::string& Value) { FContentDisposition = Value; }
    bool Compressed() const { return FCompressed; }
    void SetCompressed(bool Value) { FCompressed = Value; }

    // The validators the information was read with: the entity tag as the server sent it (a weak
    // one begins with "W/") and the raw Last-Modified text. A ranged request is made only if they
    // still hold, so that a resource that changed is never stitched to its old bytes.
    const std::string& ETag() const { return FETag; }
    void SetETag(const std::string& Value) { FETag = Value; }
    const std::string& LastModifiedText() const { return FLastModifiedText; }
    void SetLastModifiedText(const std::string& Value) { FLastModifiedText = Value; }

    // The URL the answer came from after the redirects that were followed; empty when unknown.
    // A page's relative links resolve against it.
    const std::string& Url() const { return FUrl; }
    void SetUrl(const std::string& Value) { FUrl = Value; }

    // True only for a known size and a server that can seek in the resource.
    bool AllowsRanges() const { return FSize > 0 && FAllowsRanges; }
    void SetAllowsRanges(bool Value) { FAllowsRanges = Value; }

private:
    int64_t FSize = 0;
    std::string FName;
    TDateTime FDate;
    std::string FContentType;
    int32_t FStatusCode = 0;
    bool FAllowsRanges = false;
    std::string FContentDisposition;
    bool FCompressed = false;
    std::string FStatusText;
    std::string FETag;
    std::string FLastModifiedText;
    std::string FUrl;
};

// Whether an entity tag is a strong one: only a strong tag promises the same bytes, so only it
// may decide whether parts of a resource fit together.
inline bool IsStrongETag(const std::string& ETag) {
    return !ETag.empty() && ETag.rfind("W/", 0) != 0;
}

} // namespace qn
