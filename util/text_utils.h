#pragma once

#include "platform/stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qn {

// The text between double quotes, unless it already begins or ends with one.
std::string QuoteText(const std::string& Text);
// Two upper-case hexadecimal digits a byte, Separator between neighbouring pairs.
std::string BytesToHex(const std::vector<uint8_t>& Bytes, const std::string& Separator);
// The first MaxBytes of a stream (all of it for 0 or more than it holds) as displayable text: one
// character a byte, ended at a zero byte, controls other than tab, CR and LF replaced. The stream
// keeps its position.
std::string StreamToDisplayText(TqnStream& Stream, int64_t MaxBytes, char Replacement);
// The system's message for an error code, trimmed; empty when there is none.
std::string SystemErrorText(uint32_t Code);
// The calling thread's last error code.
uint32_t LastSystemError();

// Overwrites the text's bytes before it is freed: a secret stays in memory no longer than needed.
void WipeSecret(std::string& Secret);

} // namespace qn
