#pragma once

#include <cstdint>
#include <string>

namespace qn {

class TqnInternetItem;

// What kind of thing went wrong, as a user fixes it (and a program's exit code tells it).
enum TqnFailureCause : uint8_t {
    fcGeneric,        // none of the others (a size limit, a body that does not decode)
    fcLocalFile,      // a file or folder here: no permission, no space
    fcNetwork,        // a name that does not resolve, a connection refused, lost or silent
    fcTls,            // a certificate not trusted, a handshake that failed
    fcAuthentication, // credentials refused (HTTP 401 and 407, an FTP login)
    fcProtocol, // an answer that breaks the rules: unreadable, too many redirects, a lying range
    fcServerAnswer, // an error answer of the server: HTTP 4xx and 5xx, FTP 4xx and 5xx replies
};

// A failure in a user's words: "404 Not Found", "Could not resolve host: example.org",
// "No space left on device: /data/file~". No client error number appears in it.
struct TqnFailure {
    TqnFailureCause Cause = fcGeneric;
    std::string Text;
};

// What an error's text and code do not carry.
struct TqnFailureFacts {
    std::string Host;       // of the URL
    std::string LocalFile;  // the file the download writes
    std::string StatusText; // the server's reason phrase of its last answer
    std::string Detail;     // the client's or system's own words (TqnInternetItem::LastErrorDetail)
    // Said after a certificate that is not trusted: how this program accepts one.
    std::string UntrustedHint;
};

// An error as the engine reports it (its text and code, as an item's Errors keep them) described
// for a user.
TqnFailure DescribeFailure(const std::string& Text, int32_t Code, const TqnFailureFacts& Facts);

// An error of Item (its text, code and detail) described with what the item knows: its URL's host,
// its local file, and the reason phrase of its answer when that answer is the error's.
TqnFailure DescribeItemFailure(const TqnInternetItem& Item, const std::string& Text, int32_t Code,
                               const std::string& Detail, const std::string& UntrustedHint = {});

// The last error of Item described; fcGeneric with "failed" when it has none.
TqnFailure DescribeLastError(const TqnInternetItem& Item, const std::string& UntrustedHint = {});

// The reason phrase of an HTTP status code ("Not Found"); empty for one not registered.
const char* HttpReasonPhrase(int32_t Status);

} // namespace qn
