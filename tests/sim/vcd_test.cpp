// The VCD writer's own choice of timescale on a long trace: it is made on
// the first kAutoDecisionChanges changes and kept from then on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "board/board.h"
#include "file_text.h"
#include "trace/vcd.h"

namespace {

using namespace sim;

TEST(VcdAutoTimescale, KeepsTheUnitChosenOnTheFirstMillionChanges) {
  const std::string path = ::testing::TempDir() + "/vcd_auto_" + std::to_string(::getpid()) + ".vcd";
  std::ostringstream log;
  Board board(BoardOptions{true, &log});
  board.load(TEST_PROGRAMS_DIR "/fwlib.elf");
  constexpr int kL4 = 20, kL5 = 29;  // P0.20 and P0.29
  VcdWriter vcd(path, board.pins(), {kL4, kL5}, {"L4", "L5"}, kAutoTimescale);
  // Enough 150 ns steps to fill the choice (100 ns keeps them apart), then
  // 50 ns / 70 ns pulses that only 10 ns would keep apart.
  constexpr std::size_t kFirstPulses = VcdWriter::kAutoDecisionChanges / 2 + 16;
  constexpr Time kStep = 150 * kNanosecond;
  const Time first_end = kFirstPulses * 2 * kStep;
  board.attach("pulse", {{"pin", "L4"}, {"high", "150ns"}, {"low", "150ns"}, {"count", std::to_string(kFirstPulses)}});
  board.attach("pulse", {{"pin", "L5"},
                         {"high", "50ns"},
                         {"low", "70ns"},
                         {"count", "10"},
                         {"delay", std::to_string(first_end / kNanosecond + 1000) + "ns"}});
  board.run_for(first_end + 10 * kMicrosecond);
  vcd.finish(board.now());
  EXPECT_EQ(vcd.timescale(), 100 * kNanosecond);
  const std::string text = test_files::slurp(path);
  std::remove(path.c_str());
  EXPECT_NE(text.find("$timescale 100ns $end"), std::string::npos);
  // Every change is there, the late fast ones sharing stamps.
  std::size_t changes = 0, l5_stamps = 0;
  std::istringstream body(text.substr(text.find("$end", text.find("$dumpvars")) + 4));
  bool l5_seen_in_stamp = false;
  for (std::string line; std::getline(body, line);) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      l5_seen_in_stamp = false;
      continue;
    }
    ++changes;
    if (line[1] == '"' && !l5_seen_in_stamp) {
      l5_seen_in_stamp = true;
      ++l5_stamps;
    }
  }
  // Two edges a pulse, and each net's fall from the pull-up as its part,
  // idle low, is attached.
  EXPECT_EQ(changes, 2 * kFirstPulses + 2 * 10 + 2);
  EXPECT_LT(l5_stamps, 20u) << "at 100 ns some of the late pulses' edges share a stamp";
}

}  // namespace
