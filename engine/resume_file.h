#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qn {

class TqnResourceInfo;
class TqnTargetFile;

// What a download has stored so far, with the validators of the resource it belongs to: enough
// for another process to go on where this one stopped.
struct TqnResumePlan {
    struct Segment {
        int64_t Pos = 0;
        int64_t Size = 0;
        int64_t Stored = 0; // bytes on disk from Pos on
        uint32_t Crc = 0;   // CRC-32C of those bytes as they were flushed
    };
    std::string Url; // never with a password
    int64_t Size = 0;
    std::string ETag; // strong entity tags only
    std::string LastModified;
    bool Compressed = false;
    std::vector<Segment> Segments;
    // The validators of the other servers the bytes came from (see TqnDownloadSources), each
    // server's own; absent from plans of one server.
    struct SourceValidators {
        std::string Url; // never with a password
        std::string ETag, LastModified;
    };
    std::vector<SourceValidators> Sources;

    // The validators of a resource as a plan keeps them.
    void TakeValidators(const TqnResourceInfo& Info);
    // Whether the plan's bytes can be of the resource the information describes: same size and
    // coding, and no validator the plan holds is missing or different now.
    bool Fits(const TqnResourceInfo& Info) const;
    // Whether the segments cover the resource exactly, each within its bounds.
    bool IsSound() const;

    std::string ToText() const;
    // None when the text is not a plan of this kind.
    static std::optional<TqnResumePlan> FromText(const std::string& Text);
};

// A plan of a few thousand segments is some hundred KiB; a larger file is not a plan of ours.
constexpr int64_t MaxResumeFileSize = 4 << 20;

// "<LocalFile>.qnresume": the resume file of a download to LocalFile.
std::string ResumeFileName(const std::string& LocalFile);
// None when there is no such file or it cannot be read as a plan (read as a download reads it:
// a regular file of a bounded size).
std::optional<TqnResumePlan> ReadResumeFile(const std::string& Name);

// Keeps the resume file of a running download up to date from a thread of its own, so that
// neither the workers nor the item's thread wait for the disk. Each plan handed to Save is
// written only after the download's data has been flushed (FlushData) and the stored bytes of
// each segment have been read back into its checksum, so the file never claims a byte that is
// not on the storage, and a later run can tell bytes that changed since. Only the latest plan is
// written; older ones are dropped.
class TqnResumeFileWriter {
public:
    TqnResumeFileWriter(const TqnTargetFile& Target, std::function<void()> FlushData);
    // Finishes writing the plan in hand, if any.
    ~TqnResumeFileWriter();
    TqnResumeFileWriter(const TqnResumeFileWriter&) = delete;
    TqnResumeFileWriter& operator=(const TqnResumeFileWriter&) = delete;

    // Hands the plan to the writer's thread, which is started by the first plan. From one
    // thread only.
    void Save(TqnResumePlan Plan);
    // Waits until the plan in hand, if any, is written, and ends the thread.
    void Finish();

private:
    void Run();

    // The checksum of each segment so far, by its position, so that a byte is read back once.
    struct Checked {
        int64_t Length = 0;
        uint32_t Crc = 0;
    };
    bool AddChecksums(TqnResumePlan& Plan);

    const TqnTargetFile& FTarget;
    std::function<void()> FFlushData;
    std::map<int64_t, Checked> FChecked;
    std::mutex FLock;
    std::condition_variable FWake;
    std::optional<TqnResumePlan> FPending;
    bool FFinishing = false;
    std::thread FThread;
};

} // namespace qn
