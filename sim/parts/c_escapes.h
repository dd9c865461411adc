// C escapes in texts a user gives (console input, a part's text keys).
#pragma once
#include <string>

namespace sim {

// Resolves the C escapes of `text`: \r \n \t \a \b \f \v \\ \' \" \?, \xH
// or \xHH (one or two hex digits), and octal \0 to \377 (one to three
// digits). Throws std::invalid_argument naming the escape and its position
// for an unknown escape, a \x without a hex digit, an octal value above
// 0377 or a trailing backslash.
std::string parse_c_escapes(const std::string& text);

}  // namespace sim
