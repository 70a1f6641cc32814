#include "platform/internet/ftp_file.h"

#include <cstring>

namespace qn::internet {

FtpFile::FtpFile(HandleKind Kind, std::shared_ptr<InternetObject> Parent, uintptr_t Context)
    : Transfer(Kind, std::move(Parent), Context) {}

void FtpFile::OnHeaderLine(const std::string& Line) {
    // 150 or 125: the server opens (or has open) the data connection for the transfer.
    if (Line.rfind("150", 0) == 0 || Line.rfind("125", 0) == 0) FStarted = true;
}

bool FtpFile::Open(const std::string& Path, uint32_t Flags) {
    const Connect& Server = OwningConnect();
    if (!PlainHost(Server.Host()) || Path.empty()) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return false;
    }
    // A path from the root goes to the server as it is ("%2F" keeps the leading "/"); any other
    // is relative to the login folder.
    const std::string UrlPath =
        Path.front() == '/' ? "/%2F" + EscapeFilePath(Path.substr(1)) : "/" + EscapeFilePath(Path);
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

    if (Kind() == HandleKind::Find) {
        curl_easy_setopt(FEasy, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(FEasy, CURLOPT_FILETIME, 1L);
        return RunUntil([] { return false; });
    }
    return RunUntil([this] { return FStarted || !FPending.empty(); });
}

int64_t FtpFile::Size() const {
    curl_off_t Size = -1;
    if (FEasy) curl_easy_getinfo(FEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Size);
    return Size;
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
