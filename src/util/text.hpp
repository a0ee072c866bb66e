#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// Path joining as the engine supervisor uses it: A, then "/" unless A is empty
// or already ends in "/", then B. Nothing is normalised or checked.
std::string join_path(std::string_view base, std::string_view relative);

// Decodes the UTF-8 character at `at`: its length, or 0 where the bytes are
// not valid UTF-8.
size_t decode_utf8(std::string_view text, size_t at, char32_t& code_point);

// Bytes as display text: invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Space, tab, CR, LF, FF and VT.
bool is_ascii_space(char c);
// Without ASCII white space at either end.
std::string_view trim_ascii_space(std::string_view text);
// The first place from `from` on where `word` stands, letters compared
// without regard to ASCII case; npos when nowhere.
size_t find_ignoring_case(std::string_view text, std::string_view word, size_t from = 0);

// `text` as a number of decimal digits only (no sign, no blanks), read with
// a check: nullopt when it is anything else or more than 64 bits hold, as a
// number a server sends may be.
std::optional<uint64_t> parse_decimal(std::string_view text);

}  // namespace corvanta
