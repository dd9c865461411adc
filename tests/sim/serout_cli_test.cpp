// A program's SEROUT captured from the command line: lpc2103-sim with a uart
// part on the pin logs exactly the bytes the program sent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/host_programs.h"
#include "board/board.h"
#include "file_text.h"

namespace {

namespace fs = std::filesystem;

using test_files::slurp;

TEST(SeroutCli, AUartPartOnL3LogsExactlyWhatSeroutSent) {
  const std::string elf = std::string(TEST_PROGRAMS_DIR) + "/serout_l3.elf";
  // The message, from the image itself: the array without its final NUL,
  // read once start-up has put the initial data in RAM.
  sim::Board board;
  board.load(elf);
  board.run_for(5 * sim::kMillisecond);
  const auto sym = board.image().symbol("serout_message");
  ASSERT_TRUE(sym.has_value());
  const auto bytes = board.read_bytes(sym->value, sym->size - 1);
  const std::string message(bytes.begin(), bytes.end());
  ASSERT_EQ(message.find('\xFF'), 15u) << "the message holds binary bytes";

  const fs::path dir = fs::temp_directory_path() / ("lpc2103-serout-cli-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path log = dir / "out.bin", err = dir / "stderr";
  // 27 bytes of 11 bit times at 9600 baud: about 31 ms after start-up.
  const std::string cmd = std::string(LPC2103_SIM_PATH) + " " + elf +
                          " --console none --time 100ms --part uart:rx=L3,baud=9600,log=" + log.string() +
                          " </dev/null >/dev/null 2>" + err.string();
  const int status = std::system(host_programs::bounded(cmd).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(err);
  EXPECT_EQ(slurp(log), message);
  EXPECT_NE(slurp(err).find("bytes received " + std::to_string(message.size())), std::string::npos) << slurp(err);
  EXPECT_NE(slurp(err).find("framing errors 0"), std::string::npos) << slurp(err);
  fs::remove_all(dir);
}

}  // namespace
