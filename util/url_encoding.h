#pragma once

#include "util/translator.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qn {

// Percent-encoding ("%" and two hexadecimal digits a byte). The bytes that are escaped are the
// SpecialChars, the controls and everything from 127 up; with no SpecialChars nothing is escaped.
// Derived encoders choose their own special set and may map single characters through
// EncodeChar / DecodeChar.
class TqnPercentEncoder {
public:
    virtual ~TqnPercentEncoder() = default;

    virtual bool IsSpecialByte(uint8_t Byte) const;
    // Maps a character outside an escape when decoding; the identity here.
    virtual char DecodeChar(char Char) const { return Char; }
    // Maps a byte that is not escaped when encoding; the identity here.
    virtual char EncodeChar(char Char) const { return Char; }
    // Undoes the escapes. Malformed escapes never fail: a "%" not followed by two hexadecimal
    // digits is written with the character that broke it, and an escape open at the end of the
    // text is dropped.
    virtual TqnBytes DecodeBytes(std::string_view Text) const;
    virtual std::string EncodeBytes(const TqnBytes& Bytes) const;
    // The text converted to the charset's bytes, then escaped.
    virtual std::string Encode(std::string_view Text, std::string_view Charset) const;
    // The escapes undone, then the bytes read in the charset.
    virtual std::string Decode(std::string_view Text, std::string_view Charset) const;

    // When set, an existing escape ("%" and two hexadecimal digits) is copied as it is.
    bool KeepEscapes() const { return FKeepEscapes; }
    void SetKeepEscapes(bool Value) { FKeepEscapes = Value; }

    const std::string& SpecialChars() const { return FSpecialChars; }
    void SetSpecialChars(const std::string& Value);

private:
    bool FKeepEscapes = false;
    std::string FSpecialChars;
    // Which bytes are in SpecialChars; made on first use, dropped when the set changes.
    mutable std::optional<std::array<bool, 256>> FSpecialBytes;
};

// Escapes what may not stand in a URL's path, query or fragment as it is, and keeps the escapes
// already there.
class TqnUrlEncoder : public TqnPercentEncoder {
public:
    TqnUrlEncoder();

    std::string Encode(std::string_view Text, std::string_view Charset) const override;
};

// The text encoded for a URL with a temporary TqnUrlEncoder.
std::string UrlEncode(std::string_view Text, std::string_view Charset = {});

// The bytes a text's percent escapes stand for, as they are (no character set is applied):
// "my%20file" is "my file".
std::string PercentDecoded(std::string_view Text);

} // namespace qn
