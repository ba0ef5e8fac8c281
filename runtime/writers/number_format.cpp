// "%g"-exact number formatting without printf.
//
// A finite non-zero double v = m * 2^e is scaled to N = v * 10^q with q
// chosen so that N has `precision` digits before the decimal point. 10^q
// comes from a table of 128-bit truncated mantissas, so the product
// m * 10^q is known to within about 2^-70 of a unit of N. That decides the
// rounding of N to an integer except when the fraction lies within that
// error of one half (an exact tie, or a value very close to one); those rare
// cases, and everything outside the table's reach, go to std::to_chars,
// which is exact and, like printf, rounds the exact binary value half to
// even. The digits of N are then laid out as "%g" lays them out.
#include "number_format.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace kvc {
namespace {

struct Pow10Entry {
  uint64_t hi;
  uint64_t lo;
  int e;
};

#include "pow10_table.inc"

typedef unsigned __int128 u128;

const uint64_t kPow10u[20] = {1ULL,
                              10ULL,
                              100ULL,
                              1000ULL,
                              10000ULL,
                              100000ULL,
                              1000000ULL,
                              10000000ULL,
                              100000000ULL,
                              1000000000ULL,
                              10000000000ULL,
                              100000000000ULL,
                              1000000000000ULL,
                              10000000000000ULL,
                              100000000000000ULL,
                              1000000000000000ULL,
                              10000000000000000ULL,
                              100000000000000000ULL,
                              1000000000000000000ULL,
                              10000000000000000000ULL};

const char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// floor(k * log10(2)), exact for |k| < 1300.
inline int floorLog10Pow2(int k) { return (k * 78913) >> 18; }

enum ScaleResult { kScaled, kTooLarge, kUnsure };

// N = round(m * 2^e * 10^q) to nearest, with m normalised (top bit set).
// kTooLarge when the integer part reaches `limit`; kUnsure when the
// rounding cannot be decided from 128 bits or q is out of the table.
ScaleResult scale(uint64_t m, int e, int q, uint64_t limit, uint64_t* N) {
  if (q < kPow10Min || q > kPow10Max) return kUnsure;
  const Pow10Entry& p = kPow10[q - kPow10Min];
  // 192-bit product m * (hi:lo) in w2:w1:w0 (w0 only feeds the carry).
  u128 lo = static_cast<u128>(m) * p.lo;
  u128 hi = static_cast<u128>(m) * p.hi;
  u128 mid = (lo >> 64) + static_cast<uint64_t>(hi);
  uint64_t w1 = static_cast<uint64_t>(mid);
  uint64_t w2 = static_cast<uint64_t>(hi >> 64) + static_cast<uint64_t>(mid >> 64);
  // value = (w2:w1:w0) * 2^(e + p.e); the binary point lies s bits up.
  int s = -(e + p.e);
  if (s <= 128 || s >= 192) return kUnsure;
  int r = s - 64;  // point position within H = w2:w1, 64 < r < 128
  u128 H = (static_cast<u128>(w2) << 64) | w1;
  uint64_t intPart = static_cast<uint64_t>(H >> r);
  if (intPart >= limit) return kTooLarge;
  uint64_t frac = static_cast<uint64_t>((H << (128 - r)) >> 64);
  // The computed value is below the true one by less than 3 units of frac.
  const uint64_t half = 1ULL << 63;
  if (frac > half) {
    *N = intPart + 1;
  } else if (frac <= half - 3) {
    *N = intPart;
  } else {
    return kUnsure;
  }
  return kScaled;
}

// Writes exactly 8 digits of v < 10^8 (with leading zeros) at d.
inline void write8(uint32_t v, char* d) {
  const uint32_t hi = v / 10000, lo = v % 10000;
  const uint32_t a = hi / 100, b = hi % 100, c = lo / 100, e = lo % 100;
  std::memcpy(d, kDigitPairs + 2 * a, 2);
  std::memcpy(d + 2, kDigitPairs + 2 * b, 2);
  std::memcpy(d + 4, kDigitPairs + 2 * c, 2);
  std::memcpy(d + 6, kDigitPairs + 2 * e, 2);
}

// Writes N (at most 24 digits) right-aligned into buf[0..23], with leading
// zeros, in blocks of eight digits; the caller takes the last P of them.
inline void writeDigits24(uint64_t N, char* buf) {
  const uint32_t low = static_cast<uint32_t>(N % 100000000);
  const uint64_t rest = N / 100000000;
  write8(low, buf + 16);
  write8(static_cast<uint32_t>(rest % 100000000), buf + 8);
  // Up to 16 digits (the result files' precision) the top block is zeros.
  if (rest >= 100000000)
    write8(static_cast<uint32_t>(rest / 100000000), buf);
  else
    std::memcpy(buf, "00000000", 8);
}

// The number of digits of d[0..P-1] left when its trailing zeros are
// removed (at least one: d[0] is not '0'). Reads eight digits at a time;
// d - 7 must still lie in the caller's buffer.
inline int significantDigits(const char* d, int P) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  int nd = P;
  for (;;) {
    uint64_t w;
    std::memcpy(&w, d + nd - 8, sizeof w);
    // Bytes equal to '0' become zero; the last digit is the highest byte.
    const uint64_t x = w ^ 0x3030303030303030ULL;
    if (x == 0) {  // eight zeros, none of them d[0]
      nd -= 8;
      continue;
    }
    return nd - (__builtin_clzll(x) >> 3);
  }
#else
  int nd = P;
  while (nd > 1 && d[nd - 1] == '0') --nd;
  return nd;
#endif
}

// Exact formatting for the cases the fast path leaves; precision 1..17, so
// the text always fits in kFormatGMaxChars.
char* slowPath(double v, int precision, char* out) {
  std::to_chars_result r =
      std::to_chars(out, out + kFormatGMaxChars, v, std::chars_format::general, precision);
  return r.ec == std::errc() ? r.ptr : out;
}

}  // namespace

char* formatInt(long long v, char* out) {
  char tmp[24];
  char* p = tmp + sizeof tmp;
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                               : static_cast<unsigned long long>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *--p = '-';
  size_t n = static_cast<size_t>(tmp + sizeof tmp - p);
  std::memcpy(out, p, n);
  return out + n;
}

char* formatG(double v, int precision, char* out) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int bexp = static_cast<int>((bits >> 52) & 0x7ff);
  const uint64_t fraction = bits & ((1ULL << 52) - 1);

  if (bexp == 0x7ff) {
    if (negative) *out++ = '-';
    std::memcpy(out, fraction != 0 ? "nan" : "inf", 3);
    return out + 3;
  }
  if (bexp == 0 && fraction == 0) {
    if (negative) *out++ = '-';
    *out++ = '0';
    return out;
  }
  if (precision < 1) precision = 1;
  if (precision > 17) precision = 17;

  uint64_t m;
  int e;
  if (bexp == 0) {
    m = fraction;
    e = -1074;
  } else {
    m = fraction | (1ULL << 52);
    e = bexp - 1075;
  }
  const int z = __builtin_clzll(m);
  m <<= z;
  e -= z;  // v = m * 2^e with 2^63 <= m < 2^64

  const int P = precision;
  int X = floorLog10Pow2(e + 63);  // floor(log10 v) is X or X + 1
  uint64_t N = 0;
  ScaleResult sr = scale(m, e, P - 1 - X, kPow10u[P], &N);
  if (sr == kTooLarge) {
    ++X;
    sr = scale(m, e, P - 1 - X, kPow10u[P], &N);
  }
  if (sr != kScaled) return slowPath(v, precision, out);
  if (N == kPow10u[P]) {  // rounded up to the next power of ten
    N = kPow10u[P - 1];
    ++X;
  }
  if (N < kPow10u[P - 1]) return slowPath(v, precision, out);

  char buf[24];
  writeDigits24(N, buf);
  const char* d = buf + 24 - P;      // the P digits of N
  const int nd = significantDigits(d, P);

  if (negative) *out++ = '-';
  if (X < -4 || X >= P) {
    *out++ = d[0];
    if (nd > 1) {
      *out++ = '.';
      std::memcpy(out, d + 1, static_cast<size_t>(nd - 1));
      out += nd - 1;
    }
    *out++ = 'e';
    int x = X;
    if (x < 0) {
      *out++ = '-';
      x = -x;
    } else {
      *out++ = '+';
    }
    if (x >= 100) {
      *out++ = static_cast<char>('0' + x / 100);
      x %= 100;
    }
    *out++ = kDigitPairs[2 * x];
    *out++ = kDigitPairs[2 * x + 1];
    return out;
  }
  if (X >= 0) {
    std::memcpy(out, d, static_cast<size_t>(X + 1));
    out += X + 1;
    if (nd > X + 1) {
      *out++ = '.';
      std::memcpy(out, d + X + 1, static_cast<size_t>(nd - X - 1));
      out += nd - X - 1;
    }
    return out;
  }
  *out++ = '0';
  *out++ = '.';
  for (int k = -1; k > X; --k) *out++ = '0';
  std::memcpy(out, d, static_cast<size_t>(nd));
  return out + nd;
}

}  // namespace kvc
