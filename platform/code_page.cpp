#include "platform/code_page.h"

#include "platform/strings.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qn {

namespace {

std::atomic<uint32_t> PinnedCodePage{0};

struct NamedCodePage {
    uint32_t Number;
    const char* Name;
};

const NamedCodePage KnownCodePages[] = {
    {65001, "UTF-8"},      {20127, "ASCII"},        {437, "CP437"},         {850, "CP850"},
    {852, "CP852"},        {866, "CP866"},          {874, "CP874"},         {932, "SHIFT_JIS"},
    {936, "GBK"},          {949, "CP949"},          {950, "BIG5"},          {1250, "CP1250"},
    {1251, "CP1251"},      {1252, "CP1252"},        {1253, "CP1253"},       {1254, "CP1254"},
    {1255, "CP1255"},      {1256, "CP1256"},        {1257, "CP1257"},       {1258, "CP1258"},
    {10000, "MACINTOSH"},  {10007, "MAC-CYRILLIC"}, {20866, "KOI8-R"},      {21866, "KOI8-U"},
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},   {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},   {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"},  {28605, "ISO-8859-15"}, {54936, "GB18030"},
    {51932, "EUC-JP"},     {51949, "EUC-KR"},
};

uint32_t LocaleCodePage() {
    std::string Codeset = nl_langinfo(CODESET);
    // A plain C locale says ASCII; its texts are taken as UTF-8, as current tools do.
    if (SameTextAscii(Codeset, "ANSI_X3.4-1968") || SameTextAscii(Codeset, "ASCII")) return CP_UTF8;
    uint32_t Result = CodePageFromName(Codeset);
    return Result ? Result : CP_UTF8;
}

// --- UTF-8, coded here so that the common case needs no iconv ---


void AppendUtf16(std::u16string& Out, char32_t C) {
    if (C < 0x10000) {
        Out += static_cast<char16_t>(C);
    } else {
        C -= 0x10000;
        Out += static_cast<char16_t>(0xD800 | (C >> 10));
        Out += static_cast<char16_t>(0xDC00 | (C & 0x3FF));
    }
}

std::u16string Utf8ToUtf16(std::string_view Text) {
    std::u16string Out;
    Out.reserve(Text.size());
    size_t I = 0;
    while (I < Text.size()) {
        auto B = static_cast<unsigned char>(Text[I]);
        int Length = B < 0x80                 ? 1
                     : B >= 0xC2 && B <= 0xDF ? 2
                     : B >= 0xE0 && B <= 0xEF ? 3
                     : B >= 0xF0 && B <= 0xF4 ? 4
                                              : 0;
        char32_t C = Length == 1 ? B : Length == 2 ? B & 0x1F : Length == 3 ? B & 0x0F : B & 0x07;
        int Taken = 1;
        while (Taken < Length && I + static_cast<size_t>(Taken) < Text.size()) {
            auto Next = static_cast<unsigned char>(Text[I + static_cast<size_t>(Taken)]);
            if ((Next & 0xC0) != 0x80) break;
            C = (C << 6) | (Next & 0x3F);
            ++Taken;
        }
        bool Valid = Length > 0 && Taken == Length &&
                     !(Length == 3 && (C < 0x800 || (C >= 0xD800 && C <= 0xDFFF))) &&
                     !(Length == 4 && (C < 0x10000 || C > 0x10FFFF));
        AppendUtf16(Out, Valid ? C : U'\uFFFD');
        I += static_cast<size_t>(Taken);
    }
    return Out;
}

std::string Utf16ToUtf8(std::u16string_view Text, char DefaultChar) {
    std::string Out;
    Out.reserve(Text.size());
    for (size_t I = 0; I < Text.size(); ++I) {
        char32_t C = Text[I];
        if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 &&
            Text[I + 1] <= 0xDFFF) {
            C = 0x10000 + ((C - 0xD800) << 10) + (Text[++I] - 0xDC00);
        } else if (C >= 0xD800 && C <= 0xDFFF) {
            Out += DefaultChar; // a lone surrogate has no UTF-8 form
            continue;
        }
        AppendUtf8(Out, C);
    }
    return Out;
}

// --- other code pages through iconv; single-byte ones through a table made once ---

struct SingleByteTable {
    std::array<char16_t, 256> ToWide{};
    std::unordered_map<char16_t, uint8_t> FromWide;
};

class Iconv {
public:
    Iconv(const std::string& To, const std::string& From)
        : FHandle(iconv_open(To.c_str(), From.c_str())) {}
    ~Iconv() {
        if (Valid()) iconv_close(FHandle);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool Valid() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
    // Converts as much as it can; returns the error of the first stop (0 at the end).
    int Convert(const char*& In, size_t& InLeft, std::string& Out) {
        while (InLeft > 0) {
            char Buffer[1024];
            char* OutPtr = Buffer;
            size_t OutLeft = sizeof Buffer;
            size_t R = iconv(FHandle, const_cast<char**>(&In), &InLeft, &OutPtr, &OutLeft);
            Out.append(Buffer, static_cast<size_t>(OutPtr - Buffer));
            if (R == static_cast<size_t>(-1) && errno != E2BIG) return errno;
        }
        return 0;
    }
    void Reset() { iconv(FHandle, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t FHandle;
};

// The table of a single-byte code page, or null for a multi-byte or unknown one.
const SingleByteTable* TableOf(uint32_t CodePage) {
    static std::mutex Lock;
    static std::map<uint32_t, std::unique_ptr<SingleByteTable>> Tables;
    std::lock_guard<std::mutex> Guard(Lock);
    auto Found = Tables.find(CodePage);
    if (Found != Tables.end()) return Found->second.get();
    std::unique_ptr<SingleByteTable> Table;
    std::string Name = CodePageName(CodePage);
    Iconv Decoder("UTF-16LE", Name);
    if (!Name.empty() && Decoder.Valid()) {
        Table = std::make_unique<SingleByteTable>();
        for (int B = 0; B < 256 && Table; ++B) {
            char Byte = static_cast<char>(B);
            const char* In = &Byte;
            size_t Left = 1;
            std::string Out;
            Decoder.Reset();
            int Error = Decoder.Convert(In, Left, Out);
            if (Error == EINVAL || Out.size() > 2) {
                Table.reset(); // a lead byte: this code page is not single-byte
            } else if (Out.size() == 2) {
                Table->ToWide[static_cast<size_t>(B)] = static_cast<char16_t>(
                    static_cast<unsigned char>(Out[0]) | static_cast<unsigned char>(Out[1]) << 8);
            } else {
                // An unassigned byte stands for the control character of its own value.
                Table->ToWide[static_cast<size_t>(B)] = static_cast<char16_t>(B);
            }
        }
        if (Table)
            for (int B = 255; B >= 0; --B)
                Table->FromWide[Table->ToWide[static_cast<size_t>(B)]] = static_cast<uint8_t>(B);
    }
    return (Tables[CodePage] = std::move(Table)).get();
}

std::u16string IconvToWide(const std::string& Name, std::string_view Text) {
    Iconv Decoder("UTF-16LE", Name);
    if (!Decoder.Valid()) return {};
    std::string Raw;
    const char* In = Text.data();
    size_t Left = Text.size();
    while (Left > 0) {
        if (Decoder.Convert(In, Left, Raw) == 0) break;
        Raw.append("\xFD\xFF", 2); // U+FFFD for a byte that does not decode
        ++In;
        --Left;
        Decoder.Reset();
    }
    std::u16string Out(Raw.size() / 2, u'\0');
    for (size_t I = 0; I < Out.size(); ++I)
        Out[I] = static_cast<char16_t>(static_cast<unsigned char>(Raw[2 * I]) |
                                       static_cast<unsigned char>(Raw[2 * I + 1]) << 8);
    return Out;
}

std::string IconvFromWide(const std::string& Name, std::u16string_view Text, char DefaultChar) {
    Iconv Encoder(Name, "UTF-16LE");
    if (!Encoder.Valid()) return {};
    std::string Raw(Text.size() * 2, '\0');
    for (size_t I = 0; I < Text.size(); ++I) {
        Raw[2 * I] = static_cast<char>(Text[I] & 0xFF);
        Raw[2 * I + 1] = static_cast<char>(Text[I] >> 8);
    }
    std::string Out;
    const char* In = Raw.data();
    size_t Left = Raw.size();
    while (Left > 0) {
        if (Encoder.Convert(In, Left, Out) == 0) break;
        Out += DefaultChar;
        auto Unit = static_cast<char16_t>(static_cast<unsigned char>(In[0]) |
                                          static_cast<unsigned char>(In[1]) << 8);
        size_t Skip = Unit >= 0xD800 && Unit <= 0xDBFF && Left >= 4 ? 4 : 2;
        Skip = std::min(Skip, Left);
        In += Skip;
        Left -= Skip;
        Encoder.Reset();
    }
    return Out;
}

uint32_t Resolve(uint32_t CodePage) {
    return CodePage == CP_ACP ? GetACP() : CodePage;
}

} // namespace

void AppendUtf8(std::string& Out, char32_t C) {
    if (C < 0x80) {
        Out += static_cast<char>(C);
    } else if (C < 0x800) {
        Out += static_cast<char>(0xC0 | (C >> 6));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        Out += static_cast<char>(0xE0 | (C >> 12));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (C >> 18));
        Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    }
}

uint32_t GetACP() {
    uint32_t Pinned = PinnedCodePage.load();
    return Pinned ? Pinned : LocaleCodePage();
}

void SetSystemCodePage(uint32_t CodePage) {
    PinnedCodePage = CodePage;
}

std::string CodePageName(uint32_t CodePage) {
    CodePage = Resolve(CodePage);
    for (const auto& Known : KnownCodePages)
        if (Known.Number == CodePage) return Known.Name;
    return {};
}

uint32_t CodePageFromName(std::string_view Name) {
    static const NamedCodePage Aliases[] = {
        {65001, "UTF8"},        {28591, "LATIN1"},      {28591, "ISO8859-1"},
        {28592, "ISO8859-2"},   {28595, "ISO8859-5"},   {28605, "ISO8859-15"},
        {1251, "WINDOWS-1251"}, {1252, "WINDOWS-1252"}, {1250, "WINDOWS-1250"},
        {866, "IBM866"},        {20866, "KOI8R"},       {21866, "KOI8U"},
        {20127, "US-ASCII"},    {932, "SJIS"},          {51932, "EUCJP"},
    };
    for (const auto& Known : KnownCodePages)
        if (SameTextAscii(Name, Known.Name)) return Known.Number;
    for (const auto& Alias : Aliases)
        if (SameTextAscii(Name, Alias.Name)) return Alias.Number;
    return 0;
}

std::u16string MultiByteToWide(uint32_t CodePage, std::string_view Text) {
    CodePage = Resolve(CodePage);
    if (Text.empty()) return {};
    if (CodePage == CP_UTF8) return Utf8ToUtf16(Text);
    if (const SingleByteTable* Table = TableOf(CodePage)) {
        std::u16string Out(Text.size(), u'\0');
        for (size_t I = 0; I < Text.size(); ++I)
            Out[I] = Table->ToWide[static_cast<unsigned char>(Text[I])];
        return Out;
    }
    std::string Name = CodePageName(CodePage);
    return Name.empty() ? std::u16string() : IconvToWide(Name, Text);
}

std::string WideToMultiByte(uint32_t CodePage, std::u16string_view Text, char DefaultChar) {
    CodePage = Resolve(CodePage);
    if (Text.empty()) return {};
    if (CodePage == CP_UTF8) return Utf16ToUtf8(Text, DefaultChar);
    if (const SingleByteTable* Table = TableOf(CodePage)) {
        std::string Out(Text.size(), '\0');
        size_t N = 0;
        for (size_t I = 0; I < Text.size(); ++I) {
            auto Found = Table->FromWide.find(Text[I]);
            Out[N++] =
                Found != Table->FromWide.end() ? static_cast<char>(Found->second) : DefaultChar;
            // A surrogate pair is one character: one default character for both halves.
            if (Found == Table->FromWide.end() && Text[I] >= 0xD800 && Text[I] <= 0xDBFF &&
                I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF)
                ++I;
        }
        Out.resize(N);
        return Out;
    }
    std::string Name = CodePageName(CodePage);
    return Name.empty() ? std::string() : IconvFromWide(Name, Text, DefaultChar);
}

std::string ConvertCodePage(std::string_view Text, uint32_t From, uint32_t To) {
    From = Resolve(From);
    To = Resolve(To);
    if (From == To) return std::string(Text);
    return WideToMultiByte(To, MultiByteToWide(From, Text));
}

} // namespace qn
