// A user program that keeps a setting in the I2C EEPROM finds it again in
// the next run with the same file=: the command line runs
// tests/programs/eeprom_setting.cpp three times against one image file.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "file_text.h"
#include "sim_run.h"

namespace {

namespace fs = std::filesystem;

using test_files::slurp;

TEST(EepromSetting, FoundAgainInTheNextRun) {
  const fs::path dir = fs::temp_directory_path() / ("lpc2103-eeprom-setting-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path image = dir / "eeprom.bin";
  auto run = [&] {
    return test_files::run_simulator(std::string(TEST_PROGRAMS_DIR) +
                                         "/eeprom_setting.elf --time 60ms --strict --part "
                                         "i2c-eeprom:sda=L8,scl=L9,file=" +
                                         image.string(),
                                     dir);
  };
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const test_files::SimRun r = run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("run " + std::to_string(n) + "\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("i2c-eeprom"), std::string::npos) << "in the summary: " << r.err;
    ASSERT_EQ(fs::file_size(image), 256u);
    const std::string bytes = slurp(image);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), n);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFF);
  }
  fs::remove_all(dir);
}

}  // namespace
