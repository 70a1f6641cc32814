#include "util/text_utils.h"

#include "platform/last_error.h"

#include <algorithm>
#include <cstring>

namespace qn {

std::string QuoteText(const std::string& Text) {
    if (!Text.empty() && (Text.front() == '"' || Text.back() == '"')) return Text;
    return '"' + Text + '"';
}

std::string BytesToHex(const std::vector<uint8_t>& Bytes, const std::string& Separator) {
    static const char Digits[] = "0123456789ABCDEF";
    std::string Result;
    for (size_t I = 0; I < Bytes.size(); ++I) {
        if (I > 0) Result += Separator;
        Result += Digits[Bytes[I] >> 4];
        Result += Digits[Bytes[I] & 0x0F];
    }
    return Result;
}

std::string StreamToDisplayText(TqnStream& Stream, int64_t MaxBytes, char Replacement) {
    int64_t Size = Stream.Size();
    int64_t Count = MaxBytes <= 0 || MaxBytes > Size ? Size : MaxBytes;
    if (Count <= 0) return {};
    int64_t Saved = Stream.Position();
    std::string Text(static_cast<size_t>(Count), '\0');
    Stream.SetPosition(0);
    size_t Got = 0;
    while (Got < Text.size()) {
        int32_t N = Stream.Read(Text.data() + Got,
                                static_cast<int32_t>(std::min<size_t>(Text.size() - Got, 1 << 20)));
        if (N <= 0) break;
        Got += static_cast<size_t>(N);
    }
    Stream.SetPosition(Saved);
    Text.resize(strnlen(Text.data(), Got));
    for (char& C : Text) {
        auto B = static_cast<unsigned char>(C);
        if (B < 32 && B != 9 && B != 10 && B != 13) C = Replacement;
    }
    return Text;
}

std::string SystemErrorText(uint32_t Code) {
    std::string Text = FormatSystemMessage(Code, false).substr(0, 256);
    auto IsBlank = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
    while (!Text.empty() && IsBlank(Text.back())) Text.pop_back();
    size_t Start = 0;
    while (Start < Text.size() && IsBlank(Text[Start])) ++Start;
    return Text.substr(Start);
}

uint32_t LastSystemError() {
    return GetLastError();
}

void WipeSecret(std::string& Secret) {
    if (!Secret.empty()) explicit_bzero(Secret.data(), Secret.size());
    Secret.clear();
}

} // namespace qn
