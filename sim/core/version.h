// The simulator's version, shown by --version and in --summary-json.
#pragma once

namespace sim {
inline constexpr char kVersion[] = "0.2.0";
}  // namespace sim
