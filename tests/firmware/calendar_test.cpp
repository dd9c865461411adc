// count_the_days as built for the chip, on the simulated real-time clock:
// the table of dates, every day from 2006 to 2099 against the civil calendar
// (std::chrono), years before 2006, MONTH values outside 1 to 12, the order
// of its two writes, and the day_cnt table itself.
#include <chrono>

#include "firmware_fixture.h"
#include "peripherals/rtc.h"
#include "store_trace.h"

namespace fwtest {
namespace {

// RTC register offsets.
constexpr std::uint32_t kDOM = 0x2C;
constexpr std::uint32_t kDOW = 0x30;
constexpr std::uint32_t kDOY = 0x34;
constexpr std::uint32_t kMONTH = 0x38;
constexpr std::uint32_t kYEAR = 0x3C;

class CalendarTest : public FirmwareTest {
 protected:
  // Noon, so that the running clock does not turn the day during a call.
  void SetUp() override {
    FirmwareTest::SetUp();
    rtc().write(0x28, 12);  // HOUR
  }
  sim::Rtc& rtc() { return board.rtc(); }
  void set_date(unsigned dom, unsigned month, unsigned year) {
    rtc().write(kDOM, dom);
    rtc().write(kMONTH, month);
    rtc().write(kYEAR, year);
  }
  std::pair<unsigned, unsigned> count(unsigned dom, unsigned month, unsigned year) {
    set_date(dom, month, year);
    call("count_the_days");
    return {rtc().read(kDOY), rtc().read(kDOW)};
  }
};

struct Date {
  unsigned dom, month, year, doy, dow;
};
class CalendarTable : public CalendarTest, public ::testing::WithParamInterface<Date> {};

TEST_P(CalendarTable, DayOfYearAndWeek) {
  const Date& d = GetParam();
  const auto [doy, dow] = count(d.dom, d.month, d.year);
  EXPECT_EQ(doy, d.doy);
  EXPECT_EQ(dow, d.dow);
  // The date itself is only read.
  EXPECT_EQ(rtc().read(kDOM), d.dom);
  EXPECT_EQ(rtc().read(kMONTH), d.month);
  EXPECT_EQ(rtc().read(kYEAR), d.year);
}

INSTANTIATE_TEST_SUITE_P(Calendar, CalendarTable,
                         ::testing::Values(Date{1, 1, 2006, 1, 0}, Date{1, 3, 2008, 61, 6}, Date{29, 2, 2012, 60, 3},
                                           Date{31, 12, 2008, 366, 3}, Date{4, 7, 2024, 186, 4},
                                           Date{31, 12, 2099, 365, 4},
                                           // Before 2006: the weekday of that day of 2006.
                                           Date{15, 6, 2000, 167, 5}, Date{1, 1, 0, 1, 0}),
                         [](const auto& info) {
                           const Date& d = info.param;
                           return std::to_string(d.year) + "_" + std::to_string(d.month) + "_" + std::to_string(d.dom);
                         });

// Every day of 2006 to 2099, against the proleptic Gregorian calendar, which
// agrees with the divisible-by-4 rule over these years.
TEST_F(CalendarTest, EveryDayFrom2006To2099) {
  using namespace std::chrono;
  const sys_days first = year{2006} / January / 1;
  const sys_days last = year{2099} / December / 31;
  unsigned wrong = 0;
  for (sys_days day = first; day <= last; day += days{1}) {
    const year_month_day ymd{day};
    const sys_days new_year = ymd.year() / January / 1;
    const unsigned want_doy = static_cast<unsigned>((day - new_year).count()) + 1;
    const unsigned want_dow = weekday{day}.c_encoding();  // 0 is Sunday
    const unsigned dom = static_cast<unsigned>(ymd.day());
    const unsigned month = static_cast<unsigned>(ymd.month());
    const unsigned y = static_cast<unsigned>(static_cast<int>(ymd.year()));
    const auto [doy, dow] = count(dom, month, y);
    if (doy != want_doy || dow != want_dow) {
      if (++wrong <= 5)
        ADD_FAILURE() << y << "-" << month << "-" << dom << ": DOY " << doy << " DOW " << dow << ", want " << want_doy
                      << " " << want_dow;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// MONTH outside 1 to 12 (the register keeps 4 bits: 0 and 13 to 15) names no
// date: DOY and DOW keep what they held, and nothing past day_cnt is summed.
TEST_F(CalendarTest, MonthOutsideTheYearLeavesTheDayAlone) {
  for (unsigned month : {0u, 13u, 14u, 15u}) {
    rtc().write(kDOY, 200);
    rtc().write(kDOW, 5);
    set_date(10, month, 2020);
    call("count_the_days");
    EXPECT_EQ(rtc().read(kDOY), 200u) << "MONTH " << month;
    EXPECT_EQ(rtc().read(kDOW), 5u) << "MONTH " << month;
  }
  // A valid date afterwards is counted as usual.
  EXPECT_EQ(count(10, 12, 2020), (std::pair<unsigned, unsigned>{345, 4}));
}

// The date registers are only read; DOY is written first, then DOW.
TEST_F(CalendarTest, WritesDayOfYearThenDayOfWeek) {
  constexpr std::uint32_t kRtcBase = 0xE0024000;
  set_date(4, 7, 2024);
  StoreTrace trace(board);
  call("count_the_days");
  EXPECT_EQ(trace.register_writes(), (RegWrites{{kRtcBase + kDOY, 186}, {kRtcBase + kDOW, 4}}));
}

TEST_F(CalendarTest, MonthLengthTable) {
  const std::vector<std::uint8_t> want = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};
  EXPECT_EQ(read_bytes(sym("day_cnt"), want.size()), want);
}

}  // namespace
}  // namespace fwtest
