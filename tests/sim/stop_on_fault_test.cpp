// --stop-on-fault: the first fault ends the run with a report on standard
// error and exit status 3; without it the program restarts after each fault
// and the summary counts faults and restarts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>

#include "cpu/elf_image.h"
#include "engines.h"
#include "sim_run.h"

namespace {

namespace fs = std::filesystem;

// The run's exit status and standard error; the console goes nowhere.
using test_files::SimRun;

SimRun run_sim(const std::string& args) {
  const fs::path dir = fs::temp_directory_path() / ("stop-on-fault-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  SimRun r = test_files::run_simulator(args + " --console file:/dev/null", dir);
  fs::remove_all(dir);
  return r;
}

std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

struct FaultCase {
  const char* program;
  const char* kind;
  const char* site;    // symbol of the faulting instruction
  const char* access;  // the abort's faulting address, or null
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.program; }

// Each fault on each engine: they reach the exception entry by other paths.
class StopOnFault : public ::testing::TestWithParam<std::tuple<FaultCase, sim::CoreKind>> {};

TEST_P(StopOnFault, FirstFaultEndsTheRunWithAReport) {
  const auto& [c, core] = GetParam();
  const std::string elf = std::string(TEST_PROGRAMS_DIR) + "/" + c.program + ".elf";
  const auto image = sim::ElfImage::load(elf);
  const std::uint32_t site = image.symbol(c.site)->value;
  const SimRun r = run_sim(elf + " --time 1s --stop-on-fault --core " + sim::to_string(core));
  EXPECT_EQ(r.exit_code, 3) << r.err;
  const std::string head = std::string("lpc2103-sim: stopped on a fault: ") + c.kind + " at " + hex8(site);
  EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
  if (c.access)
    EXPECT_NE(r.err.find(std::string("faulting address ") + c.access), std::string::npos) << r.err;
  else
    EXPECT_EQ(r.err.find("faulting address"), std::string::npos) << r.err;
  // The core as it was at the faulting instruction, before the handler.
  EXPECT_NE(r.err.find("pc  " + hex8(site)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(System mode"), std::string::npos) << r.err;
  for (const char* reg : {"r0 ", "r7 ", "r12", "sp ", "lr ", "cpsr"})
    EXPECT_NE(r.err.find(reg), std::string::npos) << reg;
  EXPECT_NE(r.err.find("1 fault, 0 restarts"), std::string::npos) << r.err;
  // Stopped at once: far less than the second asked for.
  EXPECT_EQ(r.err.find("1.000000 s simulated"), std::string::npos) << r.err;
}

const FaultCase kFaultCases[] = {
    {"fault_undef", "undefined instruction", "fault_site", nullptr},
    {"fault_dabt", "data abort", "fault_site", "0x80000000"},
    {"fault_pabt", "prefetch abort", "fault_target", "0x00100000"},
    {"fault_stray_irq", "stray IRQ", "fault_site", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Programs, StopOnFault,
                         ::testing::Combine(::testing::ValuesIn(kFaultCases), ::testing::ValuesIn(sim::kEngines)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).program) + "_" +
                                  sim::to_string(std::get<1>(info.param));
                         });

TEST(StopOnFaultOff, FaultsRestartTheProgramAndTheSummaryCountsThem) {
  const SimRun r = run_sim(std::string(TEST_PROGRAMS_DIR) + "/fault_dabt.elf --time 100ms");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Each start takes about 20 ms to its fault: five faults and restarts.
  EXPECT_NE(r.err.find("5 faults, 5 restarts"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("stopped on a fault"), std::string::npos) << r.err;
}

TEST(StopOnFaultOff, AProgramWithoutFaultsShowsNoCount) {
  const SimRun r = run_sim(std::string(ASSERTPIN_ELF) + " --time 20ms");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("fault"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("restart"), std::string::npos) << r.err;
}

TEST(StopOnFaultMonitor, ADumpOutsideMemoryIsReportedWithItsAddress) {
  const std::string elf = std::string(TEST_PROGRAMS_DIR) + "/monitor.elf";
  const SimRun r = run_sim(elf + " --time 1s --stop-on-fault --input-text '@8000\\r'");
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find("data abort at "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(dumpmem+0x"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("faulting address 0x00008000"), std::string::npos) << r.err;
}

}  // namespace
