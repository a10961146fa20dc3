/*
 * Checks the formatters that turn transfer figures into text: megabytes to one decimal, plain
 * whole numbers, and the time left as a locale key with its number. Megabytes are tried twice,
 * first against a table that pins ties, near-ties and huge values, then against an exact to_chars
 * reference over pseudo-random inputs. Negative, infinite and not-a-number inputs have fixed
 * expected texts too.
 */
#include "text/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace setup {
namespace {

// A power of two, so 1.05 * kMiB only shifts the exponent of the double nearest 1.05: the product
// adds no rounding of its own.
constexpr double kMiB = 1048576.0;

// A tie goes to the even tenth: 262144 / 1048576 is exactly 0.25 and gives 0.2, while 786432 is
// 0.75 and gives 0.8. Near 2^60 doubles lie 256 apart, so adding 262144 is still an exact tie and
// 262400, the next double up, must already round to .3.
TEST(FormatMegabytesTest, RoundsTheExactValueToTenthsWithTiesToEven) {
  struct Case {
    double bytes;
    std::string_view text;
  };
  // Expected texts from Python: Decimal(bytes) / 2**20 quantized to 0.1 with ROUND_HALF_EVEN.
  for (const Case& c : {
           Case{0.0, "0.0"},
           Case{1048576.0, "1.0"},
           Case{1572864.0, "1.5"},
           Case{262144.0, "0.2"},   // exactly 0.25
           Case{786432.0, "0.8"},   // exactly 0.75
           Case{1310720.0, "1.2"},  // 1.25
           Case{1835008.0, "1.8"},  // 1.75
           Case{2.25 * kMiB, "2.2"},
           Case{9.75 * kMiB, "9.8"},
           Case{99.25 * kMiB, "99.2"},
           // One byte, or half a byte, off a tie.
           Case{262143.0, "0.2"},
           Case{262145.0, "0.3"},
           Case{262143.5, "0.2"},
           Case{262144.5, "0.3"},
           Case{786431.5, "0.7"},
           Case{786432.5, "0.8"},
           Case{262144.0 - 0x1p-20, "0.2"},
           // Nearest doubles of decimal ties: the exact value decides, not value × 10 rounded
           // to a double (which lands on the tie and would go the other way).
           Case{52428.8, "0.1"},      // 0.0500000000000000027...
           Case{157286.4, "0.1"},     // 0.1499999999999999944...
           Case{1.05 * kMiB, "1.1"},  // 1.0500000000000000444...
           Case{9.95 * kMiB, "9.9"},  // 9.9499999999999992894...
           Case{104857.5, "0.1"},
           Case{0.1, "0.0"},
           Case{5e-324, "0.0"},
           Case{1048575.9999999999, "1.0"},
           Case{123456789.123, "117.7"},
           Case{1572864.0, "1.5"},  // a speed of 1.5 MB/s
           // Large values: whole megabytes printed exactly, and ties far from zero.
           Case{0x1p40, "1048576.0"},
           Case{0x1p64, "17592186044416.0"},
           Case{0x1p60 + 262144.0, "1099511627776.2"},
           Case{0x1p60 + 786432.0, "1099511627776.8"},
           Case{0x1p60 + 262400.0, "1099511627776.3"},
           Case{0x1p84 + 0x1p40, "18446744073710600192.0"},
           Case{1e300,
                "953674316406250050072441344456119774536579686268004565158704867851068933476360507761355757790038932841"
                "972774346240881134932063327179365707058708367144305212829959107328964046228246911806858148631447747454"
                "615402169304961241691246872019436590938704008654841221637780039632907552215763460984668160.0"},
           Case{std::numeric_limits<double>::max(),
                "171441377149802752317931579333977085874624793554158207510869480899007092266109980354871328957335355922"
                "260722116007215942606278731240715201157062098220384137140321646286536485744710435953511551803661221035"
                "437711660675605046179984043279465255100367878222272707180161212128389527493399906045198825861152768."
                "0"},
       }) {
    EXPECT_EQ(format_megabytes(c.bytes), c.text) << std::hexfloat << c.bytes;
  }
}

TEST(FormatMegabytesTest, ValuesOutsideTheDomain) {
  EXPECT_EQ(format_megabytes(-0.0), "0.0");
  // One byte below zero rounds to zero and must then drop its sign, as -0.0 does; -262144 keeps
  // its minus because a tenth is left.
  EXPECT_EQ(format_megabytes(-1.0), "0.0");
  EXPECT_EQ(format_megabytes(-1572864.0), "-1.5");
  EXPECT_EQ(format_megabytes(-262144.0), "-0.2");
  EXPECT_EQ(format_megabytes(std::numeric_limits<double>::quiet_NaN()), "0.0");
  EXPECT_EQ(format_megabytes(std::numeric_limits<double>::infinity()), "0.0");
  EXPECT_EQ(format_megabytes(-std::numeric_limits<double>::infinity()), "0.0");
}

// libstdc++'s to_chars with a precision prints the exact binary value correctly rounded,
// independently of the C library's printf: a second implementation to compare with.
std::string reference_megabytes(double bytes) {
  char text[400];
  // Scaling by 2^-20 with ldexp is exact unless the result falls below the normal range, so the
  // rounding to tenths happens once, inside to_chars.
  const auto end = std::to_chars(text, text + sizeof text, std::ldexp(bytes, -20), std::chars_format::fixed, 1).ptr;
  return std::string(text, end);
}

TEST(FormatMegabytesTest, AgreesWithAnExactReference) {
  std::mt19937_64 random(20260107);
  for (int i = 0; i < 200000; ++i) {
    double bytes = 0.0;
    switch (i % 4) {
      case 0:  // byte counts of any size
        bytes = static_cast<double>(random() >> (random() % 64));
        break;
      case 1:  // exact ties and their neighbours: multiples of 1/4 MB, one step either side
        // 40 random bits times 2^18 stay below 2^58, so the product neither overflows nor loses
        // bits as a double.
        bytes = static_cast<double>((random() >> 24) * 262144);
        // i / 4 counts the rounds of this case: i = 1, 5, 9 give a step towards zero, the value
        // itself (nextafter towards an equal value returns it) and a step up.
        bytes = std::nextafter(bytes, (i / 4) % 3 == 0 ? 0.0 : (i / 4) % 3 == 1 ? bytes : 1e300);
        break;
      case 2:  // speeds: any fraction
        bytes = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 80) - 40);
        break;
      case 3:  // any finite positive double
        do {
          // Dropping one bit clears the sign; patterns with all exponent bits set are infinite or
          // not a number and are drawn again.
          const std::uint64_t raw = random() >> 1;
          bytes = std::bit_cast<double>(raw);
        } while (!std::isfinite(bytes));
        break;
    }
    if (std::ldexp(bytes, -20) == 0.0 && bytes != 0.0) continue;  // the reference's own scaling underflows
    ASSERT_EQ(format_megabytes(bytes), reference_megabytes(bytes)) << std::hexfloat << bytes;
  }
}

TEST(FormatWholeTest, PlainDecimalDigits) {
  EXPECT_EQ(format_whole(0), "0");
  EXPECT_EQ(format_whole(3), "3");
  EXPECT_EQ(format_whole(42), "42");
  EXPECT_EQ(format_whole(1000000), "1000000");
  EXPECT_EQ(format_whole(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(format_whole(42) + "%", "42%");
}

// The unrounded time picks the unit and the number is then rounded up: 119 / 2 = 59.5 stays in
// seconds and reads 60, while 61 / 1 is already minutes and reads 2.
TEST(FormatTimeLeftTest, SecondsBelowAMinuteThenMinutesRoundedUp) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::uint64_t remaining;
    double speed;
    std::string_view key;
    std::string_view value;
  };
  // In the last rows 1 / 0.0 is infinite and saturates at the largest 64-bit value, 0 / 0.0 is not
  // a number and is expected as 0 minutes, and a negative time clamps to 0 seconds.
  for (const Case& c : {
           Case{59, 1.0, kRemainingSecondsKey, "59"},
           Case{119, 2.0, kRemainingSecondsKey, "60"},  // 59.5 s, still below a minute
           Case{60, 1.0, kRemainingMinutesKey, "1"},
           Case{61, 1.0, kRemainingMinutesKey, "2"},
           Case{120, 1.0, kRemainingMinutesKey, "2"},
           Case{121, 1.0, kRemainingMinutesKey, "3"},
           Case{1, 1e9, kRemainingSecondsKey, "1"},
           Case{10 * 1048576, 1048576.0, kRemainingSecondsKey, "10"},
           Case{600 * 1048576, 1048576.0, kRemainingMinutesKey, "10"},
           Case{6'000'000'000'000'000'000, 1.0, kRemainingMinutesKey, "100000000000000000"},
           // Saturation: too large, infinite, not a number, negative.
           Case{std::numeric_limits<std::uint64_t>::max(), 1e-10, kRemainingMinutesKey, "18446744073709551615"},
           Case{1, 0.0, kRemainingMinutesKey, "18446744073709551615"},
           Case{1, kInfinity, kRemainingSecondsKey, "0"},
           Case{0, 0.0, kRemainingMinutesKey, "0"},
           Case{1, kNaN, kRemainingMinutesKey, "0"},
           Case{100, -1.0, kRemainingSecondsKey, "0"},
       }) {
    const TimeLeft left = format_time_left(c.remaining, c.speed);
    EXPECT_EQ(left.key, c.key) << c.remaining << " / " << c.speed;
    EXPECT_EQ(left.value, c.value) << c.remaining << " / " << c.speed;
  }
  // The rows above compare with the constants themselves, so they would not notice a changed
  // spelling of a key.
  EXPECT_EQ(kRemainingSecondsKey, "transfer.remainingSeconds");
  EXPECT_EQ(kRemainingMinutesKey, "transfer.remainingMinutes");
}

}  // namespace
}  // namespace setup
