#pragma once

#include "platform/internet/ftp_file.h"
#include "platform/internet/ftp_listing.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qn::internet {

// A find handle: the entry of one file, or a folder's listing read entry by entry as the caller
// asks for them, so that a large folder is never held whole.
class FtpFind : public FtpFile {
public:
    FtpFind(std::shared_ptr<InternetObject> Parent, uintptr_t Context);

    // The first entry SearchFile names; false with the last error set, ERROR_NO_MORE_FILES when
    // there is none.
    bool First(const std::string& SearchFile, uint32_t Flags, WIN32_FIND_DATA& Found);
    // The next one; false with ERROR_NO_MORE_FILES after the last.
    bool Next(WIN32_FIND_DATA& Found);

private:
    bool OnHeaderLine(const std::string& Line) override;
    // Asks the server once per connection handle whether it offers MLSD.
    bool OffersMachineListing(uint32_t Flags, bool& Offers);
    // Starts the listing of Folder and returns once the server has accepted it.
    bool StartListing(const std::string& Folder, uint32_t Flags);
    // The next line of the listing without its line break; false at the end or on failure.
    bool NextLine(std::string& Line);
    bool ReadEntry(std::string_view Line, WIN32_FIND_DATA& Found, std::string& Name) const;

    bool FListing = false; // otherwise First gave the one entry there is
    bool FMachine = false; // MLSD facts rather than LIST lines
    bool FProbing = false;
    bool FMachineOffered = false;
    std::string FPattern; // entries kept, when not every one
    std::vector<std::shared_ptr<TqnFtpListingParser>> FParsers;
    std::string FText; // received and not yet split into lines, from FTextPos on
    size_t FTextPos = 0;
    bool FTextEnded = false;
    bool FSkippingLine = false; // the rest of a line too long to be a listing line
};

// The LIST parsers registered now, in order.
std::vector<std::shared_ptr<TqnFtpListingParser>> RegisteredListingParsers();

// Whether Name matches Pattern, in which "*" stands for any run of characters and "?" for any
// one; every other character stands for itself. "*.*" matches every name.
bool MatchesFilePattern(std::string_view Pattern, std::string_view Name);

} // namespace qn::internet
