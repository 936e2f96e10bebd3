#pragma once
// Letter case of UTF-8 text.

#include <string>
#include <string_view>

namespace kv {

// `text` with every letter replaced by its upper-case form (Unicode simple case mapping: one
// character for one, so "ß" stays). Other characters, and bytes of ill-formed sequences, are kept
// as they are.
std::string utf8_to_upper(std::string_view text);

}  // namespace kv
