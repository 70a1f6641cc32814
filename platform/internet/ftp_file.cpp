#include "platform/internet/ftp_file.h"

#include <cstring>

namespace qn::internet {

namespace {

// How long a server may take to confirm a transfer whose bytes have all arrived. Some never do;
// their file is complete all the same.
constexpr auto LastReplyGrace = std::chrono::seconds(2);

} // namespace

FtpFile::FtpFile(HandleKind Kind, std::shared_ptr<InternetObject> Parent, uintptr_t Context)
    : Transfer(Kind, std::move(Parent), Context) {}

bool FtpFile::OnHeaderLine(const std::string& Line) {
    // 150 or 125: the server opens (or has open) the data connection for the transfer.
    if (Line.rfind("150", 0) == 0 || Line.rfind("125", 0) == 0) FStarted = true;
    // Before a transfer libcurl asks for the size; a 213 is its answer (a look, Kind Find, asks
    // for the date as well, whose answer is a 213 too, and reads the size from libcurl).
    if (Kind() == HandleKind::FtpFile && Line.size() > 4 && Line.rfind("213 ", 0) == 0) {
        int64_t Value = 0;
        size_t I = 4;
        for (; I < Line.size() && Line[I] >= '0' && Line[I] <= '9' && Value < INT64_MAX / 10; ++I)
            Value = Value * 10 + (Line[I] - '0');
        if (I > 4 && (I == Line.size() || Line[I] == '\r' || Line[I] == ' ')) FServerSize = Value;
    }
    return true;
}

std::string FtpFile::UrlPathOf(const std::string& Path) {
    // A path from the root goes to the server as it is ("%2F" keeps the leading "/"); any other
    // is relative to the login folder.
    if (!Path.empty() && Path.front() == '/') return "/%2F" + EscapeFilePath(Path.substr(1));
    return "/" + EscapeFilePath(Path);
}

bool FtpFile::BeginFtp(const std::string& UrlPath, uint32_t Flags) {
    const Connect& Server = OwningConnect();
    if (!Begin("ftp://" + Authority(Server.Host(), Server.Port()) + UrlPath, "ftp")) return false;
    FStarted = false;

    const Credentials Login = OwningConnect().CurrentLogin();
    if (!Login.UserName.empty()) {
        curl_easy_setopt(FEasy, CURLOPT_USERNAME, Login.UserName.c_str());
        curl_easy_setopt(FEasy, CURLOPT_PASSWORD, Login.Password.c_str());
    }
    curl_easy_setopt(FEasy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    if (!((Server.Flags() | Flags) & INTERNET_FLAG_PASSIVE))
        curl_easy_setopt(FEasy, CURLOPT_FTPPORT, "-"); // active: the server connects to us
    if ((Flags & 3) == 1) curl_easy_setopt(FEasy, CURLOPT_TRANSFERTEXT, 1L);
    return true;
}

bool FtpFile::Open(const std::string& Path, uint32_t Flags, uint64_t Start, int64_t Last) {
    if (!PlainHost(OwningConnect().Host()) || Path.empty()) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return false;
    }
    FPath = Path;
    FFlags = Flags;
    FStart = Start; // a file opened further on keeps the size learnt at its first open
    FLast = Last >= 0 && static_cast<uint64_t>(Last) >= Start ? Last : -1;
    FLastReplyDeadline = {};
    if (!BeginFtp(UrlPathOf(Path), Flags)) return false;

    if (Kind() == HandleKind::Find) {
        curl_easy_setopt(FEasy, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(FEasy, CURLOPT_FILETIME, 1L);
        return RunUntil([] { return false; });
    }
    if (FLast >= 0) {
        // libcurl sends REST only for a part that begins past byte 0.
        const std::string Range = std::to_string(Start) + "-" + std::to_string(FLast);
        curl_easy_setopt(FEasy, CURLOPT_RANGE, Range.c_str());
    } else if (Start > 0) {
        curl_easy_setopt(FEasy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(Start));
    }
    return RunUntil([this] { return FStarted || !FPending.empty(); });
}

int64_t FtpFile::Size() const {
    if (FServerSize >= 0) return FServerSize;
    // libcurl's length is that of what is sent, the whole file only from byte 0 to the end.
    if (FStart > 0 || FLast >= 0 || !FEasy) return FSize;
    curl_off_t Announced = -1;
    curl_easy_getinfo(FEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Announced);
    return Announced;
}

bool FtpFile::ReachesTheEnd(uint64_t Count) const {
    if (Kind() == HandleKind::FtpFile && FLast >= 0)
        return FStart + Count > static_cast<uint64_t>(FLast);
    const int64_t Whole = Size();
    return Kind() == HandleKind::FtpFile && Whole >= 0 &&
           FStart + Count >= static_cast<uint64_t>(Whole);
}

bool FtpFile::BodyComplete() const {
    return ReachesTheEnd(FReadCount);
}

bool FtpFile::GiveUp() {
    if (Cancelled()) return true;
    if (FLastReplyDeadline == std::chrono::steady_clock::time_point{}) {
        if (!ReachesTheEnd(FReceivedCount)) return false;
        FLastReplyDeadline = std::chrono::steady_clock::now() + LastReplyGrace;
    }
    return std::chrono::steady_clock::now() >= FLastReplyDeadline;
}

uint32_t FtpFile::SetFilePointer(int32_t Distance, int32_t* DistanceHigh, uint32_t MoveMethod) {
    const int64_t Move = DistanceHigh
                             ? static_cast<int64_t>((static_cast<uint64_t>(*DistanceHigh) << 32) |
                                                    static_cast<uint32_t>(Distance))
                             : Distance;
    const int64_t Current = static_cast<int64_t>(FStart + FReadCount);
    int64_t Target = -1;
    if (MoveMethod == FILE_BEGIN) Target = Move;
    if (MoveMethod == FILE_CURRENT) Target = Current + Move;
    if (MoveMethod == FILE_END && Size() >= 0) Target = Size() + Move;
    if (Target < 0 || (Size() >= 0 && Target > Size())) {
        SetLastError(ERROR_INTERNET_INVALID_OPERATION);
        return INVALID_SET_FILE_POINTER;
    }
    if (Target != Current) {
        if (FStart == 0) FSize = Size();
        if (!Open(FPath, FFlags, static_cast<uint64_t>(Target))) return INVALID_SET_FILE_POINTER;
    }
    if (DistanceHigh) *DistanceHigh = static_cast<int32_t>(static_cast<uint64_t>(Target) >> 32);
    return static_cast<uint32_t>(Target);
}

WIN32_FIND_DATA FtpFile::Entry(const std::string& Path) const {
    WIN32_FIND_DATA Data;
    Data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    const int64_t Bytes = Size() < 0 ? 0 : Size();
    Data.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(Bytes) >> 32);
    Data.nFileSizeLow = static_cast<uint32_t>(Bytes);
    curl_off_t Seconds = -1;
    curl_easy_getinfo(FEasy, CURLINFO_FILETIME_T, &Seconds);
    if (Seconds >= 0) Data.ftLastWriteTime = UnixTimeToFileTime(Seconds, 0);
    const std::string Name = Path.substr(Path.find_last_of('/') + 1);
    std::strncpy(Data.cFileName, Name.c_str(), sizeof Data.cFileName - 1);
    return Data;
}

} // namespace qn::internet
