#include "html/css_references.h"

#include "platform/code_page.h"
#include "platform/strings.h"

#include <cstdint>
#include <cstring>

namespace qn {

namespace {

bool IsNewline(char C) {
    return C == '\n' || C == '\r' || C == '\f';
}

bool IsCssBlank(char C) {
    return C == ' ' || C == '\t' || IsNewline(C);
}

bool IsHexDigit(char C) {
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return C - 'A' + 10;
}

// A character that may be part of a name: a "url(" right after one is another function's name.
bool IsNameChar(char C) {
    const unsigned char Byte = static_cast<unsigned char>(C);
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
           C == '-' || C == '_' || C == '\\' || Byte >= 0x80;
}

bool StartsWithNoCase(std::string_view Text, size_t At, std::string_view Word) {
    return SameTextAscii(Text.substr(At, Word.size()), Word);
}

// Decodes the escape whose backslash is at At (not before a line break, and not the last
// byte); returns where the text goes on.
size_t DecodeEscape(std::string_view Css, size_t At, std::string& Out) {
    size_t I = At + 1;
    if (!IsHexDigit(Css[I])) {
        Out += Css[I];
        return I + 1;
    }
    uint32_t Code = 0;
    for (int Digits = 0; Digits < 6 && I < Css.size() && IsHexDigit(Css[I]); ++Digits, ++I)
        Code = Code * 16 + static_cast<uint32_t>(HexValue(Css[I]));
    // One blank after the digits belongs to the escape ("\r\n" counts as one).
    if (I < Css.size() && IsCssBlank(Css[I])) {
        if (Css[I] == '\r' && I + 1 < Css.size() && Css[I + 1] == '\n') ++I;
        ++I;
    }
    if (Code == 0 || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) Code = 0xFFFD;
    AppendUtf8(Out, Code);
    return I;
}

// The string whose quote is at At: its decoded text into Out; returns the position of the
// closing quote, or npos for a string a line break or the end cuts off.
size_t ReadString(std::string_view Css, size_t At, std::string* Out) {
    const char Quote = Css[At];
    std::string Ignored;
    std::string& Text = Out ? *Out : Ignored;
    for (size_t I = At + 1; I < Css.size();) {
        const char C = Css[I];
        if (C == Quote) return I;
        if (IsNewline(C)) return std::string_view::npos;
        if (C == '\\') {
            if (I + 1 >= Css.size()) return std::string_view::npos;
            if (IsNewline(Css[I + 1])) { // a continued line
                I += Css[I + 1] == '\r' && I + 2 < Css.size() && Css[I + 2] == '\n' ? 3 : 2;
                continue;
            }
            I = DecodeEscape(Css, I, Text);
            continue;
        }
        Text += C;
        ++I;
    }
    return std::string_view::npos;
}

size_t SkipBlanks(std::string_view Css, size_t I) {
    while (I < Css.size() && IsCssBlank(Css[I])) ++I;
    return I;
}

// Past the ")" that ends a url( that cannot be read, escapes kept whole; npos at the end.
size_t SkipBadUrl(std::string_view Css, size_t I) {
    for (; I < Css.size(); ++I) {
        if (Css[I] == ')') return I + 1;
        if (Css[I] == '\\') ++I;
    }
    return std::string_view::npos;
}

// The url( whose "u" is at At; returns where the search goes on (npos: at the end).
size_t ReadUrl(std::string_view Css, size_t At, bool Import, std::vector<TqnCssReference>& Out) {
    size_t I = SkipBlanks(Css, At + 4);
    if (I >= Css.size()) return std::string_view::npos;
    TqnCssReference Found;
    Found.Import = Import;
    if (Css[I] == '"' || Css[I] == '\'') {
        const size_t Close = ReadString(Css, I, &Found.Url);
        if (Close == std::string_view::npos) return SkipBadUrl(Css, I + 1);
        Found.Offset = I + 1;
        Found.Length = Close - I - 1;
        Found.Quoted = true;
        const size_t End = SkipBlanks(Css, Close + 1);
        if (End >= Css.size() || Css[End] != ')') return SkipBadUrl(Css, End);
        Out.push_back(std::move(Found));
        return End + 1;
    }
    Found.Offset = I;
    for (; I < Css.size(); ++I) {
        const char C = Css[I];
        const unsigned char Byte = static_cast<unsigned char>(C);
        if (C == ')') break;
        if (IsCssBlank(C)) {
            const size_t End = SkipBlanks(Css, I);
            if (End < Css.size() && Css[End] == ')') {
                Found.Length = I - Found.Offset;
                Out.push_back(std::move(Found));
                return End + 1;
            }
            return SkipBadUrl(Css, End);
        }
        if (C == '"' || C == '\'' || C == '(' || Byte < 0x20 || Byte == 0x7F)
            return SkipBadUrl(Css, I);
        if (C == '\\') {
            if (I + 1 >= Css.size() || IsNewline(Css[I + 1])) return SkipBadUrl(Css, I + 1);
            I = DecodeEscape(Css, I, Found.Url) - 1;
            continue;
        }
        Found.Url += C;
    }
    if (I >= Css.size()) return std::string_view::npos;
    Found.Length = I - Found.Offset;
    Out.push_back(std::move(Found));
    return I + 1;
}

} // namespace

std::vector<TqnCssReference> FindCssReferences(std::string_view Css) {
    std::vector<TqnCssReference> Found;
    size_t I = 0;
    while (I < Css.size()) {
        const char C = Css[I];
        if (C == '/' && I + 1 < Css.size() && Css[I + 1] == '*') {
            const size_t End = Css.find("*/", I + 2);
            if (End == std::string_view::npos) break;
            I = End + 2;
        } else if (C == '"' || C == '\'') {
            const size_t Close = ReadString(Css, I, nullptr);
            if (Close != std::string_view::npos) {
                I = Close + 1;
            } else {
                // A string cut off by a line break ends there; at the end, so does the text.
                const size_t Break = Css.find_first_of("\n\r\f", I + 1);
                if (Break == std::string_view::npos) break;
                I = Break + 1;
            }
        } else if (C == '\\') {
            I += 2;
        } else if (C == '@' && StartsWithNoCase(Css, I + 1, "import") &&
                   (I + 7 >= Css.size() || !IsNameChar(Css[I + 7]))) {
            size_t Next = I + 7;
            // Comments may stand between @import and its URL.
            for (;;) {
                Next = SkipBlanks(Css, Next);
                if (Next + 1 < Css.size() && Css[Next] == '/' && Css[Next + 1] == '*') {
                    const size_t End = Css.find("*/", Next + 2);
                    Next = End == std::string_view::npos ? Css.size() : End + 2;
                    continue;
                }
                break;
            }
            if (Next >= Css.size()) break;
            if (Css[Next] == '"' || Css[Next] == '\'') {
                TqnCssReference Import;
                const size_t Close = ReadString(Css, Next, &Import.Url);
                if (Close == std::string_view::npos) {
                    I = Next + 1;
                    continue;
                }
                Import.Offset = Next + 1;
                Import.Length = Close - Next - 1;
                Import.Import = true;
                Import.Quoted = true;
                Found.push_back(std::move(Import));
                I = Close + 1;
            } else if (StartsWithNoCase(Css, Next, "url(")) {
                I = ReadUrl(Css, Next, true, Found);
            } else {
                I = Next;
            }
        } else if ((C == 'u' || C == 'U') && StartsWithNoCase(Css, I, "url(") &&
                   (I == 0 || !IsNameChar(Css[I - 1]))) {
            I = ReadUrl(Css, I, false, Found);
        } else {
            ++I;
        }
    }
    return Found;
}

std::string CssUrlText(std::string_view Url) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string Out;
    for (char C : Url) {
        const unsigned char Byte = static_cast<unsigned char>(C);
        if (Byte <= 32 || Byte == 127 || std::strchr("\"'()\\", C)) {
            Out += '%';
            Out += Hex[Byte >> 4];
            Out += Hex[Byte & 15];
        } else {
            Out += C;
        }
    }
    return Out;
}

} // namespace qn
