#pragma once

#include "platform/internet/internet_objects.h"

#include <chrono>

namespace qn::internet {

// A file on an FTP server: either being read (FtpOpenFile), or looked at for its size and
// last-write time without its contents (FtpFindFirstFile).
class FtpFile : public Transfer {
public:
    FtpFile(HandleKind Kind, std::shared_ptr<InternetObject> Parent, uintptr_t Context);

    // Starts the transfer at byte Start (REST) and returns once the server has accepted it; a
    // look at the entry (Kind Find) runs to its end. With Last (not -1) the transfer ends after
    // that byte: libcurl aborts it (ABOR) and closes the connection, so the server sends no more
    // than the part asked for.
    bool Open(const std::string& Path, uint32_t Flags, uint64_t Start, int64_t Last = -1);
    // The size of the whole file (the SIZE reply); -1 when the server did not tell.
    int64_t Size() const;
    // The entry as a listing gives it; valid after a successful look.
    WIN32_FIND_DATA Entry(const std::string& Path) const;
    // Moves to another byte of the file by starting the transfer again from there.
    uint32_t SetFilePointer(int32_t Distance, int32_t* DistanceHigh, uint32_t MoveMethod);

protected:
    // A transfer of the URL path (escaped, from the server's root as "/%2F..." or relative to
    // the login folder) with the connection's login and the transfer mode of Flags; nothing is
    // sent yet.
    bool BeginFtp(const std::string& UrlPath, uint32_t Flags);
    // The URL path of a path as callers give it.
    static std::string UrlPathOf(const std::string& Path);
    // Whether the server has started sending the data (150 or 125).
    bool Started() const { return FStarted; }
    bool OnHeaderLine(const std::string& Line) override;

private:
    bool BodyComplete() const override;
    // Whether Count bytes from the start position take the file to its known end.
    bool ReachesTheEnd(uint64_t Count) const;
    bool GiveUp() override;

    bool FStarted = false;
    std::string FPath;
    uint32_t FFlags = 0;
    uint64_t FStart = 0;
    int64_t FLast = -1; // the last byte of a part, -1 up to the end
    int64_t FSize = -1;
    int64_t FServerSize = -1; // as the SIZE reply of a transfer gave it
    // Once every byte is in, the server's "transfer complete" is waited for only until then.
    std::chrono::steady_clock::time_point FLastReplyDeadline{};
};

} // namespace qn::internet
