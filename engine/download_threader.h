#pragma once

#include "engine/custom_threader.h"

#include <vector>

namespace qn {

// The worker that fetches one segment of a resource (or all of it when its size is unknown) and
// writes it into the item's stream at the segment's place, under the item's DataLock. Only bytes
// that are provably the resource's own are written: a ranged answer must be the range asked for
// of the same resource, and a retry goes on at the first missing byte or, where the server cannot
// start there, begins the segment anew.
class TqnDownLoadThreader : public TqnCustomThreader {
public:
    TqnDownLoadThreader(const std::string& Url, bool GetResourceInfoOnly, TqnStream* DataStream);
    ~TqnDownLoadThreader() override;

    void Start() override;

    bool GetResourceInfoOnly() const { return FGetResourceInfoOnly; }
    // Bytes this worker has stored of its segment.
    int64_t SegmentProceed() const { return FSegmentProceed; }

protected:
    void ProcessHttp(TqnConnectAction* Action) override;
    void ProcessFtp(TqnConnectAction* Action) override;
    void BeforeRetry() override;

private:
    // The request lines that ask for the rest of the segment of the same resource.
    std::string RangeLines() const;
    // Raises unless the answer of Request carries exactly the bytes asked for.
    void CheckDataAnswer(bool Ranged);
    void ReadData(TqnInternetResourceAction* Source);
    // Back to the segment's first byte, the stream cut there when the size is unknown.
    void RestartSegment();

    const bool FGetResourceInfoOnly;
    std::vector<char> FBuffer;
    int32_t FBytesRead = 0;
    int64_t FSegmentProceed = 0;
    int64_t FSegmentStart = 0;
    bool FFtpCannotStartLater = false;
    // The validators of the plan, taken before the data request is answered.
    int64_t FKeptSize = 0;
    std::string FKeptETag, FKeptLastModified;
};

} // namespace qn
