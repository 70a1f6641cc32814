#pragma once

// The URLs a style sheet names: in url(...) and after @import, as a browser reads them, with
// where each stands so that it can be replaced in place.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

struct TqnCssReference {
    // The URL as written, between its quotes or its url( and ): Offset (0 is the first byte of
    // the text) and Length. Replacing those bytes leaves every other byte of the text as it was.
    size_t Offset = 0;
    size_t Length = 0;
    // The URL with the escapes of CSS decoded ("\\28" is "(", a backslash before a line break
    // in a string is nothing).
    std::string Url;
    bool Import = false; // named by @import
    bool Quoted = false;
};

// The references of a style sheet or a style attribute, in order. Comments and strings outside
// url() and @import are read past, never searched; a url( that is not closed ends the search as a
// browser would drop it. data: URLs are reported like any other: whether one is followed is the
// caller's choice. Never fails: what is not a reference is left alone.
std::vector<TqnCssReference> FindCssReferences(std::string_view Css);

// A URL as it may stand in url(...) with or without quotes: blanks, quotes, parentheses,
// backslashes and controls percent-encoded.
std::string CssUrlText(std::string_view Url);

} // namespace qn
