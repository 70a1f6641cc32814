#pragma once

// How the internet client reads FTP folder listings. MLSD answers have one standard form, which
// the client reads itself; LIST lines have as many forms as there are servers, so the parsers for
// them live in a layer above this one and are registered here.

#include "platform/internet/internet_client.h"

#include <memory>
#include <string>
#include <string_view>

namespace qn {

// Reads LIST lines into find-data entries.
class TqnFtpListingParser {
public:
    virtual ~TqnFtpListingParser() = default;

    // Whether the line (without its line break) has a form this parser reads.
    virtual bool CanParse(std::string_view Line) const = 0;
    // Fills the attributes, size and last-write time (UTC) of Entry and the entry's name as the
    // line gives it, from a line that CanParse accepted; false when the line names no entry
    // after all. The client checks the name and copies it into the entry.
    virtual bool ParseLine(std::string_view Line, WIN32_FIND_DATA& Entry,
                           std::string& FileName) const = 0;
};

// Adds a parser after those registered before; each LIST line goes to the first whose CanParse
// accepts it. A listing under way keeps the parsers it started with.
void RegisterFtpListingParser(std::shared_ptr<TqnFtpListingParser> Parser);
// Takes a parser out again; listings started later go without it.
void UnregisterFtpListingParser(const TqnFtpListingParser* Parser);

// Reads one line of an MLSD answer (facts, a space, the name) the same way: type, size and the
// UTC modify time; false for a line without a name and for the folder itself and its parent
// (types cdir and pdir).
bool ParseMachineListingLine(std::string_view Line, WIN32_FIND_DATA& Entry, std::string& FileName);

} // namespace qn
