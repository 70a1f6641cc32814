#include "util/url_encoding.h"

#include "platform/exception.h"
#include "platform/strings.h"

namespace qn {

namespace {

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
}

bool IsHexDigit(uint8_t B) {
    return HexValue(static_cast<char>(B)) >= 0;
}

} // namespace

void TqnPercentEncoder::SetSpecialChars(const std::string& Value) {
    if (Value == FSpecialChars) return;
    FSpecialChars = Value;
    FSpecialBytes.reset();
}

bool TqnPercentEncoder::IsSpecialByte(uint8_t Byte) const {
    if (FSpecialChars.empty()) return false;
    if (Byte < 32 || Byte >= 127) return true;
    if (!FSpecialBytes) {
        FSpecialBytes.emplace();
        FSpecialBytes->fill(false);
        for (char C : FSpecialChars) (*FSpecialBytes)[static_cast<unsigned char>(C)] = true;
    }
    return (*FSpecialBytes)[Byte];
}

std::string TqnPercentEncoder::EncodeBytes(const TqnBytes& Bytes) const {
    std::string Out;
    Out.reserve(Bytes.size());
    for (size_t I = 0; I < Bytes.size(); ++I) {
        uint8_t B = Bytes[I];
        if (FKeepEscapes && B == '%' && I + 2 < Bytes.size() && IsHexDigit(Bytes[I + 1]) &&
            IsHexDigit(Bytes[I + 2])) {
            Out += '%';
            Out += static_cast<char>(Bytes[I + 1]);
            Out += static_cast<char>(Bytes[I + 2]);
            I += 2;
        } else if (IsSpecialByte(B)) {
            Out += Format("%%%2.2X", B);
        } else {
            Out += EncodeChar(static_cast<char>(B));
        }
    }
    return Out;
}

TqnBytes TqnPercentEncoder::DecodeBytes(std::string_view Text) const {
    TqnBytes Out;
    Out.reserve(Text.size());
    bool InEscape = false;
    int Digits = 0;
    int Value = 0;
    for (char C : Text) {
        if (!InEscape) {
            if (C == '%') {
                InEscape = true;
                Digits = 0;
                Value = 0;
            } else {
                Out.push_back(static_cast<uint8_t>(DecodeChar(C)));
            }
            continue;
        }
        int Digit = HexValue(C);
        if (Digit >= 0) {
            Value = Value * 16 + Digit;
            if (++Digits == 2) {
                Out.push_back(static_cast<uint8_t>(Value));
                InEscape = false;
            }
        } else {
            Out.push_back('%');
            Out.push_back(static_cast<uint8_t>(C));
            InEscape = false;
        }
    }
    return Out;
}

std::string TqnPercentEncoder::Encode(std::string_view Text, std::string_view Charset) const {
    TqnBytes Bytes = TqnTranslator::TextToBytes(Text, Charset);
    if (Bytes.empty()) return {};
    return EncodeBytes(Bytes);
}

std::string TqnPercentEncoder::Decode(std::string_view Text, std::string_view Charset) const {
    TqnBytes Bytes = DecodeBytes(Text);
    if (Bytes.empty()) return {};
    return TqnTranslator::BytesToText(Bytes, Charset);
}

TqnUrlEncoder::TqnUrlEncoder() {
    SetSpecialChars(" <>\"#%{}|\\^~[]`");
    SetKeepEscapes(true);
}

std::string TqnUrlEncoder::Encode(std::string_view Text, std::string_view Charset) const {
    std::string Result = TqnPercentEncoder::Encode(Text, Charset);
    if (Result.empty() && !Text.empty()) {
        // The charset gave no bytes; a URL with its spaces escaped is still better than none.
        Result.clear();
        for (char C : TrimBlanks(Text)) {
            if (C == ' ')
                Result += "%20";
            else
                Result += C;
        }
    }
    return Result;
}

std::string UrlEncode(std::string_view Text, std::string_view Charset) {
    return TqnUrlEncoder().Encode(Text, Charset);
}

std::string PercentDecoded(std::string_view Text) {
    const TqnBytes Bytes = TqnPercentEncoder().DecodeBytes(Text);
    return std::string(Bytes.begin(), Bytes.end());
}

} // namespace qn
