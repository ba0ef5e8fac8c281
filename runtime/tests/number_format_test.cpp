// The result files' number formatter must print exactly what printf's
// "%.<p>g" prints. Known texts first, then sweeps compared with snprintf.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "number_format.h"

namespace {

std::string fmt(double v, int precision) {
  char buf[kvc::kFormatGMaxChars];
  return std::string(buf, kvc::formatG(v, precision, buf));
}

std::string printfG(double v, int precision) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", precision, v);
  return buf;
}

double fromBits(uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// Texts known from the definition of %g: significant digits, notation
// switch at exponent -5 and at the precision, trailing zeros removed, ties
// of the exact binary value rounded to even.
struct Known {
  double value;
  int precision;
  const char* text;
};

const Known kKnown[] = {
    {0.0, 16, "0"},
    {-0.0, 16, "-0"},
    {1.0, 16, "1"},
    {7.0, 16, "7"},
    {-3.0, 16, "-3"},
    {0.1, 16, "0.1"},
    {0.5, 16, "0.5"},
    {1.0 / 3.0, 16, "0.3333333333333333"},
    {-1.0 / 3.0, 16, "-0.3333333333333333"},
    {2.0 / 3.0, 16, "0.6666666666666666"},
    {0.1 + 0.2, 16, "0.3"},        // 0.30000000000000004 has 17 digits
    {0.1 + 0.2, 17, "0.30000000000000004"},
    {0.0001, 16, "0.0001"},        // exponent -4: still fixed
    {0.00001, 16, "1e-05"},        // exponent -5: exponent notation
    {1e15, 16, "1000000000000000"},
    {9999999999999998.0, 16, "9999999999999998"},
    {1e16, 16, "1e+16"},           // exponent 16 = precision: exponent notation
    {12345678901234567890.0, 16, "1.234567890123457e+19"},
    {1e100, 16, "1e+100"},
    {1e-100, 16, "1e-100"},
    {DBL_MAX, 16, "1.797693134862316e+308"},
    {DBL_MIN, 16, "2.225073858507201e-308"},
    {4.9406564584124654e-324, 16, "4.940656458412465e-324"},  // smallest denormal
    {2251799813685248.5, 16, "2251799813685248"},  // exact tie, even neighbour below
    {2251799813685249.5, 16, "2251799813685250"},  // exact tie, even neighbour above
    {0.5, 1, "0.5"},
    {2.5, 1, "2"},                 // tie to even
    {3.5, 1, "4"},
    {95.0, 1, "1e+02"},            // 9.5e1 tie rounds to 10e1
    {1234567.0, 6, "1.23457e+06"},
    {1234565.0, 6, "1.23456e+06"},  // exact tie 123456.5 -> even
    {1234575.0, 6, "1.23458e+06"},  // exact tie 123457.5 -> even
    {100000.0, 6, "100000"},
    {999999.5, 6, "1e+06"},
    {-0.9 / 2.7, 6, "-0.333333"},
    {0.9, 6, "0.9"},
    {2.0, 6, "2"},
    {std::numeric_limits<double>::infinity(), 16, "inf"},
    {-std::numeric_limits<double>::infinity(), 16, "-inf"},
    {std::numeric_limits<double>::quiet_NaN(), 16, "nan"},
    {-std::numeric_limits<double>::quiet_NaN(), 16, "-nan"},
};

TEST(NumberFormat, KnownTexts) {
  for (const Known& k : kKnown) {
    EXPECT_EQ(fmt(k.value, k.precision), k.text) << "precision " << k.precision;
    EXPECT_EQ(printfG(k.value, k.precision), k.text) << "(the table itself agrees with printf)";
  }
}

// Sweeps over the whole double range and over the families where rounding
// and notation are hardest, every precision against snprintf.
TEST(NumberFormat, AgreesWithPrintfEverywhere) {
  std::mt19937_64 rng(20110215);
  auto check = [](double v, int p) {
    std::string a = fmt(v, p), b = printfG(v, p);
    if (a != b) ADD_FAILURE() << "precision " << p << " value " << std::hexfloat << v << ": " << a
                              << " vs printf " << b;
    return a == b;
  };
  int failures = 0;
  // Any bit pattern: normals of every exponent, denormals, NaN payloads.
  for (int i = 0; i < 200000 && failures < 10; ++i) {
    double v = fromBits(rng());
    failures += !check(v, 16) + !check(v, 1 + i % 17);
  }
  // Denormals only.
  for (int i = 0; i < 20000 && failures < 10; ++i) {
    double v = fromBits(rng() & ((1ULL << 52) - 1));
    failures += !check(v, 16) + !check(v, 6);
  }
  // Integers and short binary fractions (exact ties live here).
  for (int i = 0; i < 100000 && failures < 10; ++i) {
    int shift = static_cast<int>(rng() % 64);
    int scale = static_cast<int>(rng() % 60);
    double v = std::ldexp(static_cast<double>(static_cast<int64_t>(rng() >> shift)), -scale);
    failures += !check(v, 16) + !check(v, 6) + !check(v, 1 + i % 17);
  }
  // Around every power of ten: the notation switches and carries to a new
  // digit (9.999...5 -> 10).
  for (int e = -325; e <= 308 && failures < 10; ++e) {
    double t = std::pow(10.0, e);
    double v = t;
    for (int step = 0; step < 40; ++step) v = std::nextafter(v, 0.0);
    for (int step = 0; step < 80; ++step, v = std::nextafter(v, INFINITY)) {
      failures += !check(v, 16) + !check(-v, 16) + !check(v, 6) + !check(v, 17);
    }
  }
}

// Compares formatG with snprintf at every precision 1..17, and checks that
// the formatter keeps to its room of kFormatGMaxChars bytes. Reports the
// first few differences.
class PrintfComparison {
 public:
  void everyPrecision(double v) {
    for (int p = 1; p <= 17; ++p) one(v, p);
  }
  void one(double v, int p) {
    char ours[kvc::kFormatGMaxChars + 16];
    std::memset(ours + kvc::kFormatGMaxChars, 0x5a, 16);
    const char* end = kvc::formatG(v, p, ours);
    char ref[64];
    const int n = std::snprintf(ref, sizeof ref, "%.*g", p, v);
    ++checked_;
    bool ok = end - ours == n && std::memcmp(ours, ref, static_cast<size_t>(n)) == 0;
    for (int k = kvc::kFormatGMaxChars; k < kvc::kFormatGMaxChars + 16; ++k)
      ok = ok && ours[k] == 0x5a;
    if (!ok && ++failures_ <= 10)
      ADD_FAILURE() << "precision " << p << " value " << std::hexfloat << v << ": "
                    << std::string(static_cast<const char*>(ours), end) << " vs printf " << ref
                    << " (or a byte written past the room)";
  }
  long checked() const { return checked_; }

 private:
  long checked_ = 0;
  int failures_ = 0;
};

// A double from a decimal text, through strtod (exact rounding, independent
// of the formatter).
double decimal(const std::string& digits, int exponent) {
  const std::string text = digits.substr(0, 1) + "." + digits.substr(1) + "e" +
                           std::to_string(exponent);
  return std::strtod(text.c_str(), nullptr);
}

std::string randomDigits(std::mt19937_64& rng, int n) {
  std::string digits(static_cast<size_t>(n), '0');
  digits[0] = static_cast<char>('1' + rng() % 9);
  for (int k = 1; k < n; ++k) digits[static_cast<size_t>(k)] = static_cast<char>('0' + rng() % 10);
  return digits;
}

// Families of values where the fast paths have their edges, each value at
// every precision and (every other one) negated: the rounding band below
// one half, exact ties, carries to the next power of ten, the decimal
// exponent at each binade and power of ten, trailing zeros ending at every
// digit (eight-digit block boundaries included), subnormals.
TEST(NumberFormat, AgreesWithPrintfAtEveryPrecision) {
  std::mt19937_64 rng(19700101);
  PrintfComparison compare;
  auto both = [&](double v, int i) { compare.everyPrecision(i % 2 ? -v : v); };
  struct Family {
    const char* what;
    int count;
    std::function<double(int)> make;
  };
  const Family families[] = {
      {"any bit pattern (every exponent, NaN payloads)", 80000,
       [&](int) { return fromBits(rng()); }},
      {"subnormals", 4000, [&](int) { return fromBits(rng() & ((1ULL << 52) - 1)); }},
      {"decimals of 1 .. 17 significant digits, trailing zeros anywhere", 60000,
       [&](int i) {
         return decimal(randomDigits(rng, 1 + i % 17), static_cast<int>(rng() % 600) - 300);
       }},
      {"integers up to 2^64", 10000,
       [&](int) { return static_cast<double>(rng() >> (rng() % 64)); }},
      // I + odd / 2^s is exact in a double while below 2^53 and ends in a 5
      // at decimal place s: a tie at the precision that keeps all digits but
      // that one.
      {"exact ties", 60000,
       [&](int i) {
         const int s = 1 + i % 20;
         const uint64_t odd = (rng() % (1ULL << (s - 1))) * 2 + 1;
         const uint64_t whole = rng() >> (11 + s + static_cast<int>(rng() % (53 - s)));
         return std::ldexp(static_cast<double>((whole << s) + odd), -s);
       }},
      // 99..95 x 10^k with P nines rounds up to 10^(k+1) at precision P;
      // neighbours a few ulps away on both sides.
      {"carries to the next power of ten", 20000,
       [&](int i) {
         const int P = 1 + i % 17;
         const double at = decimal(std::string(static_cast<size_t>(P), '9') + "5",
                                   static_cast<int>(rng() % 600) - 300);
         double v = at;
         for (int k = (i / 17) % 7 - 3; k != 0; k += k > 0 ? -1 : 1)
           v = std::nextafter(v, k > 0 ? INFINITY : 0.0);
         return v;
       }},
      {"powers of ten and 3 ulps around them", 632 * 7,
       [&](int i) {
         double v = decimal("1", -323 + i / 7);
         for (int k = i % 7 - 3; k != 0; k += k > 0 ? -1 : 1)
           v = std::nextafter(v, k > 0 ? INFINITY : 0.0);
         return v;
       }},
      {"powers of two and their neighbours", 2098 * 3,
       [&](int i) {
         const double v = std::ldexp(1.0, -1074 + i / 3);
         return i % 3 == 0 ? v : std::nextafter(v, i % 3 == 1 ? 0.0 : INFINITY);
       }},
  };
  for (const Family& f : families) {
    const long before = compare.checked();
    for (int i = 0; i < f.count; ++i) both(f.make(i), i);
    EXPECT_EQ(compare.checked() - before, 17L * f.count) << f.what;
  }
}

TEST(NumberFormat, IndependentOfTheProcessLocale) {
  const char* decimalComma[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
  std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* found = nullptr;
  for (const char* name : decimalComma)
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      found = name;
      break;
    }
  if (found == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
  EXPECT_EQ(fmt(0.5, 16), "0.5");
  EXPECT_EQ(fmt(-1.0 / 3.0, 6), "-0.333333");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(NumberFormat, Integers) {
  const struct {
    long long v;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {-42, "-42"}, {2147483647LL, "2147483647"},
               {-2147483648LL, "-2147483648"}, {LLONG_MIN, "-9223372036854775808"}};
  for (const auto& c : cases) {
    char buf[32];
    EXPECT_EQ(std::string(buf, kvc::formatInt(c.v, buf)), c.text);
  }
}

}  // namespace
