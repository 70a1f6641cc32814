#pragma once

#include "platform/internet/internet_objects.h"

namespace qn::internet {

// A file on an FTP server: either being read (FtpOpenFile), or looked at for its size and
// last-write time without its contents (FtpFindFirstFile).
class FtpFile : public Transfer {
public:
    FtpFile(HandleKind Kind, std::shared_ptr<InternetObject> Parent, uintptr_t Context);

    // Starts the transfer and returns once the server has accepted it; a look at the entry
    // (Kind Find) runs to its end.
    bool Open(const std::string& Path, uint32_t Flags);
    // -1 when the server did not tell.
    int64_t Size() const;
    // The entry as a listing gives it; valid after a successful look.
    WIN32_FIND_DATA Entry(const std::string& Path) const;

private:
    void OnHeaderLine(const std::string& Line) override;

    bool FStarted = false;
};

} // namespace qn::internet
