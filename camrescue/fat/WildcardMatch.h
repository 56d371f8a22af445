#pragma once
// Case-sensitive wildcard matching of names against the patterns of the
// standard name lists: ? one character, * any run of characters, # one digit,
// [list] one character of the list, [!list] one character not in it; a list
// may hold ranges such as A-Z.

#include <string_view>

namespace camrescue {

bool WildcardMatch(std::string_view text, std::string_view pattern);

}  // namespace camrescue
