// The exception handlers, each driven by a small program that faults right
// after its banner: the console message with the exact address, the
// restart through address 0 with fresh variables and untouched
// peripherals, the handlers' own stack, and the two handlers (FIQ, SWI)
// that stop the board instead.
#include <cstdio>
#include <vector>

#include "peripherals/vic.h"
#include "startup_fixture.h"

namespace startup_test {
namespace {

using sim::ExceptionKind;

const std::string kBanner = "\nbeginning of program";

constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kModeFiq = 0x11;
constexpr std::uint32_t kModeIrq = 0x12;
constexpr std::uint32_t kModeSvc = 0x13;
constexpr std::uint32_t kModeAbt = 0x17;
constexpr std::uint32_t kModeUnd = 0x1B;
constexpr std::uint32_t kModeSys = 0x1F;
constexpr std::uint32_t kCpsrIrqMask = 1u << 7;
constexpr std::uint32_t kCpsrFiqMask = 1u << 6;

// Stack pointers that start-up gives each mode.
std::uint32_t initial_sp(std::uint32_t mode) {
  switch (mode) {
    case kModeUnd:
      return 0x40001EDC;
    case kModeAbt:
      return 0x40001ED8;
    case kModeFiq:
      return 0x40001ED4;
    case kModeIrq:
      return 0x40001ED0;
    case kModeSvc:
      return 0x40001DD0;
    default:
      return 0x40001DC8;  // System: 8-byte aligned
  }
}

constexpr std::uint32_t kSaveRegsWords = 6;
constexpr std::uint32_t kSerinTimeoutInitial = 500000;
// A pin-select field that init_kalvex leaves alone: P0.2 in function 1.
constexpr std::uint32_t kPinsel0P02Func1 = 0x10;

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// RTC time registers, and a time of day the test sets before a fault.
constexpr std::uint32_t kRtcMin = 0xE0024024;
constexpr std::uint32_t kRtcHour = 0xE0024028;
constexpr std::uint32_t kRtcClockEnable = 1u << 0;  // CCR CLKEN
constexpr std::uint32_t kClockMinutes = 7, kClockHours = 12;

struct RestartCase {
  const char* program;
  ExceptionKind kind;
  std::uint32_t handler_mode;
  const char* message;   // before the address
  const char* at;        // symbol of the address the link register refers to
  std::uint32_t offset;  // link register = at + offset
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.program; }

class FaultRestartTest : public BoardFixture, public ::testing::WithParamInterface<RestartCase> {
 protected:
  // Changes bytes of RAM only where a fault handler may write: its own
  // stack and save_regs.
  void expect_writes_only_to_fault_stack_and_save_regs(const std::vector<std::uint8_t>& before) {
    const std::uint32_t save_regs = sym("save_regs");
    const auto& now = board.ram();
    int reported = 0;
    for (std::uint32_t off = 0; off < kRamSize; ++off) {
      if (before[off] == now[off]) continue;
      const std::uint32_t addr = kRamBase + off;
      const bool fault_stack = addr < kFaultStackEnd;
      const bool in_save_regs = addr >= save_regs && addr < save_regs + kSaveRegsWords * 4;
      if (!fault_stack && !in_save_regs && reported++ < 10)
        ADD_FAILURE() << "handler wrote 0x" << std::hex << addr << " (" << board.image().symbol_at(addr) << ")";
    }
  }
};

TEST_P(FaultRestartTest, ReportsTheAddressAndRestartsAfresh) {
  const RestartCase& c = GetParam();
  start(program_path(c.program));
  const std::uint32_t lr = sym(c.at) + c.offset;
  const std::string message = c.message + hex(lr) + "\n";

  ASSERT_TRUE(board.run_to(sym("main"), 10 * kMillisecond));
  ASSERT_TRUE(board.run_to(sym("fault_site"), 100 * kMillisecond));
  EXPECT_EQ(output(), kBanner.substr(0, output().size())) << "only the banner so far";

  // Changes that the restart must undo (variables) or keep (peripherals).
  board.write32(sym("SERINtimeout"), 1234);
  board.write32(sym("debug_rx_cnt"), 77);
  board.write32(reg::PINSEL0, board.read32(reg::PINSEL0) | kPinsel0P02Func1);
  board.write32(kRtcMin, kClockMinutes);  // the RTC keeps its time across the restart
  board.write32(kRtcHour, kClockHours);
  const std::uint32_t r8_at_fault = board.cpu().reg(8);
  const std::uint32_t t0tc_at_fault = board.read32(reg::T0TC);
  const std::vector<std::uint8_t> ram_before = board.ram();
  const std::size_t exceptions_before = board.cpu().exceptions().size();

  // The handler's jump to the reset vector.
  ASSERT_TRUE(board.run_to(0, 100 * kMillisecond));
  EXPECT_EQ(board.cpu().cpsr() & kModeMask, c.handler_mode) << "restarts in the handler's mode";
  const std::uint32_t sp = board.cpu().reg(13);
  EXPECT_GE(sp, kRamBase);
  EXPECT_LE(sp, kFaultStackEnd) << "handler on its own stack";
  expect_writes_only_to_fault_stack_and_save_regs(ram_before);

  const std::uint32_t save_regs = sym("save_regs");
  EXPECT_EQ(board.read32(save_regs), lr);
  if (c.kind == ExceptionKind::DataAbort) {
    const std::uint32_t fp = board.read32(save_regs + 4);
    EXPECT_GE(fp, kRamBase);
    EXPECT_LT(fp, kFaultStackEnd) << "the handler's own frame pointer";
    EXPECT_EQ(board.read32(save_regs + 8), r8_at_fault);
  }

  const auto& log_entries = board.cpu().exceptions();
  ASSERT_GT(log_entries.size(), exceptions_before);
  const sim::ExceptionRecord& rec = log_entries[exceptions_before];
  EXPECT_EQ(rec.kind, c.kind) << sim::to_string(rec.kind);
  EXPECT_EQ(rec.lr, lr);
  EXPECT_EQ(rec.address, c.kind == ExceptionKind::PrefetchAbort ? sym("fault_target") : sym("fault_site"));
  EXPECT_EQ(log_entries.size(), exceptions_before + 1) << "one exception, no other";

  // Start-up again: fresh variables, peripherals as they were.
  ASSERT_TRUE(board.run_to(sym("main"), 10 * kMillisecond));
  for (std::uint32_t w = 0; w < kSaveRegsWords; ++w)
    EXPECT_EQ(board.read32(save_regs + 4 * w), 0u) << "save_regs[" << w << "]";
  EXPECT_EQ(var("SERINtimeout"), kSerinTimeoutInitial);
  EXPECT_EQ(var("debug_rx_cnt"), 0u);
  EXPECT_EQ(board.cpu().cpsr() & kModeMask, kModeSys);
  for (const std::uint32_t mode : {kModeUnd, kModeAbt, kModeFiq, kModeIrq, kModeSvc, kModeSys})
    EXPECT_EQ(board.cpu().banked_sp(mode), initial_sp(mode)) << "mode 0x" << std::hex << mode;
  EXPECT_GT(board.read32(reg::T0TC), t0tc_at_fault) << "T0TC runs on";
  EXPECT_EQ(board.read32(kRtcMin), kClockMinutes) << "the RTC keeps its time";
  EXPECT_EQ(board.read32(kRtcHour), kClockHours);
  EXPECT_EQ(board.read32(reg::CCR) & kRtcClockEnable, kRtcClockEnable);
  EXPECT_EQ(board.clock().cclk_hz(), 60'000'000u) << "PLL still connected: no chip reset";
  EXPECT_NE(board.read32(reg::PINSEL0) & kPinsel0P02Func1, 0u);

  // Each program faults again after every restart: two whole rounds.
  // (A restart must not leave the interrupt controller with a priority
  // level in service, or a second stray IRQ would be masked for ever.)
  const std::string two_rounds = kBanner + message + kBanner + message + kBanner;
  ASSERT_TRUE(board.run_until([&] { return output().size() >= two_rounds.size(); }, 200 * kMillisecond))
      << "output so far: " << ::testing::PrintToString(output()) << "; VIC levels in service 0x" << std::hex
      << board.vic().in_service();
  EXPECT_EQ(output().substr(0, two_rounds.size()), two_rounds);
  EXPECT_NE(board.read32(reg::PINSEL0) & kPinsel0P02Func1, 0u) << "init_kalvex keeps other pin functions";
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, FaultRestartTest,
    ::testing::Values(
        RestartCase{"fault_undef", ExceptionKind::Undefined, kModeUnd, "Undefined routine ", "fault_site", 4},
        RestartCase{"fault_dabt", ExceptionKind::DataAbort, kModeAbt, "Data Abort ", "fault_site", 8},
        RestartCase{"fault_pabt", ExceptionKind::PrefetchAbort, kModeAbt, "Prefetch Abort ", "fault_target", 4},
        // Through the VIC's default vector: the IRQ link register.
        RestartCase{"fault_stray_irq", ExceptionKind::Irq, kModeIrq, "Undefined routine ", "fault_site", 4}),
    [](const auto& info) { return std::string(info.param.program); });

// A fault inside an interrupt handler restarts the program with that
// handler's VIC level still in service (nothing wrote VICVectAddr). After
// the restart the console must still receive: the level must be ended.
class FaultInInterruptTest : public BoardFixture {};

TEST_F(FaultInInterruptTest, ConsoleStillReceivesAfterTheRestart) {
  constexpr std::uint32_t kUnmappedCode = 0x00100000;  // outside flash: prefetch abort
  constexpr std::uint32_t kVicSlot0InService = 1u << 0;
  start(program_path("fwlib"));
  ASSERT_EQ(board.run_for(kBootTime), sim::StopReason::TimeLimit);

  console->queue_input("x");
  ASSERT_TRUE(board.run_to(sym("doUart0Stuff"), 20 * kMillisecond));
  EXPECT_EQ(board.vic().in_service(), kVicSlot0InService);
  board.cpu().set_reg(15, kUnmappedCode);  // the handler runs wild
  const std::string message = "Prefetch Abort " + hex(kUnmappedCode + 4) + "\n";
  ASSERT_TRUE(board.run_until([&] { return output().size() >= message.size(); }, 50 * kMillisecond));
  EXPECT_EQ(output(), message);
  ASSERT_FALSE(board.cpu().exceptions().empty());
  EXPECT_EQ(board.cpu().exceptions().back().kind, ExceptionKind::PrefetchAbort);
  ASSERT_EQ(board.run_for(kBootTime), sim::StopReason::TimeLimit);  // restart and init_kalvex again
  EXPECT_EQ(var("uart0_rx_insert_idx"), 0u);

  console->queue_input("y");
  EXPECT_TRUE(board.run_until([&] { return var("uart0_rx_insert_idx") == 1; }, 20 * kMillisecond))
      << "no receive interrupt after the restart; VIC levels in service 0x" << std::hex << board.vic().in_service();
  EXPECT_EQ(board.call("uart0Getch"), static_cast<std::uint32_t>('y'));
}

struct StopCase {
  const char* program;
  const char* handler;
  ExceptionKind kind;
  std::uint32_t mode;
  const char* text;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.program; }

class FaultStopTest : public BoardFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(FaultStopTest, PrintsItsTextAndStopsTheBoard) {
  const StopCase& c = GetParam();
  start(program_path(c.program));
  const std::string expected = kBanner + c.text;

  ASSERT_TRUE(board.run_to(sym(c.handler), 100 * kMillisecond));
  const std::vector<std::uint8_t> ram_before = board.ram();
  ASSERT_TRUE(board.run_until([&] { return output().size() >= expected.size(); }, 100 * kMillisecond));
  EXPECT_EQ(output(), expected);

  const std::size_t exceptions = board.cpu().exceptions().size();
  const std::uint64_t instructions = board.cpu().instructions();
  run_for(50 * kMillisecond);
  EXPECT_EQ(output(), expected) << "no restart, no banner again";
  EXPECT_EQ(board.cpu().exceptions().size(), exceptions);
  EXPECT_GT(board.cpu().instructions(), instructions) << "the core loops, it has not halted";

  const std::uint32_t cpsr = board.cpu().cpsr();
  EXPECT_EQ(cpsr & kModeMask, c.mode);
  EXPECT_NE(cpsr & kCpsrIrqMask, 0u) << "IRQ masked";
  const auto handler = board.image().symbol(c.handler);
  ASSERT_TRUE(handler.has_value());
  const std::uint32_t pc = board.cpu().reg(15);
  EXPECT_GE(pc, handler->value);
  EXPECT_LT(pc, handler->value + handler->size) << "PC loops inside the handler";

  const auto& log_entries = board.cpu().exceptions();
  ASSERT_FALSE(log_entries.empty());
  EXPECT_EQ(log_entries.back().kind, c.kind) << sim::to_string(log_entries.back().kind);
  if (c.kind == ExceptionKind::Swi) {
    EXPECT_EQ(log_entries.back().address, sym("fault_site"));
    EXPECT_EQ(log_entries.back().lr, sym("fault_site") + 4);
  } else {
    EXPECT_NE(cpsr & kCpsrFiqMask, 0u) << "FIQ masked on entry";
  }

  // Only the handlers' own stack changed.
  const auto& now = board.ram();
  for (std::uint32_t off = kFaultStackEnd - kRamBase; off < kRamSize; ++off)
    ASSERT_EQ(ram_before[off], now[off]) << "handler wrote 0x" << std::hex << kRamBase + off;
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, FaultStopTest,
    ::testing::Values(StopCase{"fault_fiq", "FIQ_Routine", ExceptionKind::Fiq, kModeFiq, "Fast Int\r"},
                      StopCase{"fault_swi", "SWI_Routine", ExceptionKind::Swi, kModeSvc, "Software Int\r"}),
    [](const auto& info) { return std::string(info.param.program); });

}  // namespace
}  // namespace startup_test
