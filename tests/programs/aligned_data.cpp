/*
 * aligned_data - a first program of a user's own, with variables the
 * compiler aligns to 8 bytes: long long, double and a two-dimensional int
 * array, each initialised and zero-initialised, static and global. main
 * checks what start-up left in them, fills the arrays in loops, sums them
 * in a long long and a double, leaves the sums in globals and idles.
 */
#include "kx_hwlib.h"

namespace {
constexpr int kRows = 12;
constexpr int kColumns = 6;

// As a user writes them: file-local, zero- and value-initialised.
static long long total;
static double mean;
static int grid[kRows][kColumns];
static long long base = 0x0123456789ABCDEFLL;
static double step = 0.25;
}  // namespace

/* Globals the test reads by name. */
extern "C" {
long long init_ll = -5000000000LL;
double init_double = 2.5;
int init_grid[kRows][kColumns] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
long long zero_ll;
double zero_double;
int zero_grid[kRows][kColumns];

/* What main found and made. */
int aligned_errors = -1;
long long aligned_total;
double aligned_mean;
int aligned_done;
}

int main(void) {
  int errors = 0;
  if (total != 0 || mean != 0.0 || base != 0x0123456789ABCDEFLL || step != 0.25) ++errors;
  if (init_ll != -5000000000LL || init_double != 2.5 || zero_ll != 0 || zero_double != 0.0) ++errors;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c)
      if (grid[r][c] != 0) ++errors;

  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      grid[r][c] = r * kColumns + c;
      zero_grid[r][c] = grid[r][c] + init_grid[r][c];
    }
  total = base;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      total += grid[r][c];
      mean += step;
    }
  zero_ll = total;
  zero_double = mean;
  // Written, so that they stay variables in RAM.
  base = 0;
  step = 0.0;

  aligned_errors = errors;
  aligned_total = total;
  aligned_mean = mean;
  aligned_done = 1;
  for (;;) {
  }
}
