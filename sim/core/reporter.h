// Reports of the models: registers or features a model does not implement,
// and other warnings. Each distinct report is printed once; in strict mode
// (used by the tests) the first report of an unimplemented feature also
// becomes an error that stops the run.
#pragma once
#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace sim {

class Reporter {
 public:
  explicit Reporter(std::ostream* out = nullptr) : out_(out) {}

  void set_output(std::ostream* out) { out_ = out; }
  void set_strict(bool strict) { strict_ = strict; }
  bool strict() const { return strict_; }

  // An access to a register (or a mode of it) that the model does not
  // implement. Reported once per (address, what).
  void unimplemented(const std::string& model, std::uint32_t address, const std::string& what);
  // A plain warning, reported once per distinct text.
  void warning(const std::string& text);
  // A broken rule of a device on the pins (a datasheet timing not met):
  // reported once per distinct text, and an error in strict mode.
  void violation(const std::string& text);

  // While muted, reports are dropped: a debugger's look at a register is
  // not the program's access.
  void set_muted(bool muted) { muted_ = muted; }

  // Strict-mode violations collected so far (empty when none).
  const std::vector<std::string>& errors() const { return errors_; }
  const std::vector<std::string>& messages() const { return messages_; }
  // Called on the first strict-mode error, so the run can be stopped.
  void on_error(std::function<void()> cb) { on_error_ = std::move(cb); }

 private:
  void emit(const std::string& line, bool is_error);

  std::ostream* out_;
  bool strict_ = false;
  bool muted_ = false;
  std::set<std::string> seen_;
  std::vector<std::string> messages_;
  std::vector<std::string> errors_;
  std::function<void()> on_error_;
};

}  // namespace sim
