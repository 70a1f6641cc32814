#pragma once

#include <string>
#include <string_view>

namespace qn {

// Whether a name from a listing may be fetched as a file of the folder listed: a plain last
// component, never "." or "..", without "/" and without control characters (a server could
// otherwise lead a download out of the folder, or into a name that lies on the screen).
bool IsPlainListingName(std::string_view Name);

// The URL of an entry of the listed folder: FolderUrl (with or without its final "/") and the
// name percent-encoded, so that no character of it is read as URL syntax ("%", "?", "#", ";").
// Empty when the name is not plain.
std::string ListingEntryUrl(std::string_view FolderUrl, std::string_view Name);

} // namespace qn
