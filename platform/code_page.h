#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qn {

// Code pages by their Windows numbers, which the suite's tables and callers use.
constexpr uint32_t CP_ACP = 0; // the system code page
constexpr uint32_t CP_UTF8 = 65001;

// The system code page: the one of the locale (nl_langinfo(CODESET)), UTF-8 where the locale is
// plain ASCII. Texts handed around the suite are in this code page.
uint32_t GetACP();
// Pins the system code page (tests do this); 0 goes back to the locale's.
void SetSystemCodePage(uint32_t CodePage);

// The iconv name of a code page, or empty when it is not one we know.
std::string CodePageName(uint32_t CodePage);
// The code page of a charset or iconv name ("UTF-8", "CP1251", "ISO-8859-5"), or 0.
uint32_t CodePageFromName(std::string_view Name);

// Between a code page's bytes and UTF-16. Bytes that do not decode become U+FFFD, characters the
// target cannot hold become DefaultChar. An unknown code page gives an empty result.
std::u16string MultiByteToWide(uint32_t CodePage, std::string_view Text);
std::string WideToMultiByte(uint32_t CodePage, std::u16string_view Text, char DefaultChar = '?');

// Appends the UTF-8 bytes of a character.
void AppendUtf8(std::string& Out, char32_t C);

// Between two code pages through UTF-16; the same code page on both sides returns the text as is.
std::string ConvertCodePage(std::string_view Text, uint32_t From, uint32_t To);

} // namespace qn
