// Our engine (--core arm) beside Unicorn: each speed figure measured on
// both in the same run, with its ratio and whether our engine meets its
// target (bench/engines.cpp).
#pragma once

namespace bench {

// Prints the figures as a table of text, or as a markdown table (for the
// README) when `markdown`.
void engines_side_by_side(bool markdown);

}  // namespace bench
