/*
 * Vets names taken from a listing and builds entry URLs from them; a name that IsPlainListingName
 * refuses yields an empty URL.
 */
#include "ftp/listing_names.h"

namespace qn {

namespace {

bool IsUnreserved(unsigned char C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' ||
           C == '.' || C == '_' || C == '~';
}

} // namespace

bool IsPlainListingName(std::string_view Name) {
    if (Name.empty() || Name == "." || Name == "..") return false;
    for (char C : Name) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without this cast.
        auto Byte = static_cast<unsigned char>(C);
        if (C == '/' || Byte < 0x20 || Byte == 0x7F) return false;
    }
    return true;
}

std::string ListingEntryUrl(std::string_view FolderUrl, std::string_view Name) {
    if (!IsPlainListingName(Name)) return {};
    std::string Url(FolderUrl);
    if (Url.empty() || Url.back() != '/') Url += '/';
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (char C : Name) {
        auto Byte = static_cast<unsigned char>(C);
        if (IsUnreserved(Byte)) {
            Url += C;
        } else {
            Url += '%';
            // High half first: a space, 0x20, becomes "%20".
            Url += Hex[Byte >> 4];
            Url += Hex[Byte & 15];
        }
    }
    return Url;
}

} // namespace qn
