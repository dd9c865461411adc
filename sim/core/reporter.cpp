/*
 * Drops texts already in seen_ and passes new ones to emit(), which stores them, prints them and
 * signals the first error.
 */
#include "core/reporter.h"

#include <cstdio>

namespace sim {

void Reporter::unimplemented(const std::string& model, std::uint32_t address, const std::string& what) {
  char addr[16];
  std::snprintf(addr, sizeof addr, "0x%08X", address);
  const std::string line = model + ": unimplemented " + what + " at " + addr;
  // Muted is tested first, so a muted report is not remembered and can still appear later.
  if (muted_ || !seen_.insert(line).second) return;
  emit(line, strict_);
}

void Reporter::warning(const std::string& text) {
  if (muted_ || !seen_.insert(text).second) return;
  emit(text, false);
}

void Reporter::violation(const std::string& text) {
  if (!seen_.insert(text).second) return;
  emit(text, strict_);
}

void Reporter::emit(const std::string& line, bool is_error) {
  messages_.push_back(line);
  if (out_) *out_ << "lpc2103-sim: " << (is_error ? "error: " : "warning: ") << line << '\n' << std::flush;
  if (is_error) {
    errors_.push_back(line);
    // Comes after the push, so the callback finds the error in errors().
    if (errors_.size() == 1 && on_error_) on_error_();
  }
}

}  // namespace sim
