// Every example of examples/ runs with its wiring file and prints what
// examples/README.md says it does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/host_programs.h"
#include "file_text.h"

namespace {

namespace fs = std::filesystem;

using test_files::slurp;

// One row per example. The name does several jobs at once: it picks the .elf, the wiring folder
// and the console file, and it becomes the test's name, so it has to suit all of them.
struct Example {
  const char* name;
  // Pasted into a shell command as it stands, so a value with backslashes or ^ carries its own
  // single quotes.
  const char* options;  // besides the wiring and the console
  const char* console;  // what it prints
};
void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

class Examples : public ::testing::TestWithParam<Example> {};

// Runs one example through the shell and returns its console text. A bad exit is recorded as a
// non-fatal failure, so the caller still gets whatever was printed. The simulator's stderr stays
// in err.txt under dir, which the next run in the same dir overwrites.
std::string run(const std::string& name, const std::string& options, const fs::path& dir) {
  const fs::path console = dir / (name + ".txt");
  const std::string cmd = std::string(LPC2103_SIM_PATH) + " " EXAMPLES_DIR "/" + name +
                          ".elf --strict --time 1s --wiring " + LIBARM7_SOURCE_DIR "/examples/" + name +
                          "/wiring.json --console file:" + console.string() + " " + options +
                          " </dev/null >/dev/null 2>" + (dir / "err.txt").string();
  // std::system gives a wait status, not an exit code, hence WIFEXITED before WEXITSTATUS.
  const int status = std::system(host_programs::bounded(cmd).c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << "\n" << slurp(dir / "err.txt");
  return slurp(console);
}

TEST_P(Examples, PrintsWhatTheReadmeSays) {
  const Example& e = GetParam();
  // Process id and example name together keep tests running at the same time out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("lpc2103-example-" + std::to_string(::getpid()) + "-" + e.name);
  fs::create_directories(dir);
  EXPECT_EQ(run(e.name, e.options, dir), e.console);
  fs::remove_all(dir);
}

// The console text is compared whole, line ends included. For calendar, 31 days of January plus 29
// give day 60.
const Example kExamples[] = {
    {"console", "--input-text '@40000200\\r^\\r'",
     "monitor: @ADDR dumps memory, ^ leaves\n"
     "000000FF 0007A120 000000FF 00000000 00000000 00000000 00000000 00000000 \n"
     "left the monitor after dumping from 40000200\n"},
    {"pulses", "", "high 301 us, low 701 us, 100 pulses in 100 ms\nsent a 250 us pulse on pin 5\n"},
    {"serial", "", "peer said: world\n"},
    {"shift", "", "shifted out A5, shifted in 3C\n"},
    {"i2c", "", "EEPROM holds: board\ntemperature: 23.5 C\n"},
    {"spi", "", "EEPROM holds: SPI! (write cycle polled)\n"},
    {"onewire", "", "temperature: 337/16 C (21.0625 C)\n"},
    {"hwpwm", "", "PWM: 1000 us period, channel 0 at 512/1024, channel 1 at 256/1024\n"},
    {"analog", "", "channel 0: 310 of 1023, 1000 mV\n"},
    {"calendar", "", "2024-02-29 is day 60 of the year, a Thursday\n"},
    {"flashwriter", "", "boot 1, WriteFlash status 0, flash now holds 1\n"},
};
INSTANTIATE_TEST_SUITE_P(All, Examples, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return std::string(info.param.name); });

// Both runs must share one flash.bin and keep this order: the second count builds on what the
// first run left in the file.
TEST(ExamplesFlash, TheBootCountGoesOnWithTheFlashFile) {
  const fs::path dir = fs::temp_directory_path() / ("lpc2103-example-" + std::to_string(::getpid()) + "-flash");
  fs::create_directories(dir);
  const std::string flash = "--flash " + (dir / "flash.bin").string();
  EXPECT_EQ(run("flashwriter", flash, dir), "boot 1, WriteFlash status 0, flash now holds 1\n");
  EXPECT_EQ(run("flashwriter", flash, dir), "boot 2, WriteFlash status 0, flash now holds 2\n");
  fs::remove_all(dir);
}

TEST(ExamplesHwpwm, TheTimersRunTheDutiesOnTheirOwn) {
  const fs::path dir = fs::temp_directory_path() / ("lpc2103-example-" + std::to_string(::getpid()) + "-hwpwm-duty");
  fs::create_directories(dir);
  run("hwpwm", "--pins P0.9,P0.8", dir);
  const std::string summary = slurp(dir / "err.txt");
  EXPECT_NE(summary.find("P0.9: "), std::string::npos) << summary;
  // Takes the number after the first "high " that follows the net's name; 5 is the length of "high
  // ", and stod stops where the number ends.
  const auto share = [&](const std::string& net) {
    const auto at = summary.find(net + ": ");
    const auto high = summary.find("high ", at);
    return std::stod(summary.substr(high + 5));
  };
  // 512/1024 of the period is 50 percent and 256/1024 is 25, each allowed one percentage point
  // either way.
  EXPECT_NEAR(share("P0.9"), 50.0, 1.0) << summary;
  EXPECT_NEAR(share("P0.8"), 25.0, 1.0) << summary;
  fs::remove_all(dir);
}

TEST(ExamplesReadme, EveryExampleHasItsLineAndWiring) {
  const std::string readme = slurp(fs::path(LIBARM7_SOURCE_DIR) / "examples" / "README.md");
  for (const Example& e : kExamples) {
    // Looks for the name in backticks as a whole table cell, so a mention in running text does not
    // count.
    EXPECT_NE(readme.find(std::string("| `") + e.name + "` |"), std::string::npos) << e.name;
    EXPECT_TRUE(fs::exists(fs::path(LIBARM7_SOURCE_DIR) / "examples" / e.name / "wiring.json")) << e.name;
  }
}

}  // namespace
