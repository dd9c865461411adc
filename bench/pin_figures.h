// Figures of the pulse, serial and shift commands (bench/pin_figures.cpp).
#pragma once
#include <string>

namespace bench {

// Prints them; `programs` is the folder of the test programs (fwlib.elf).
void pin_figures(const std::string& programs);

}  // namespace bench
