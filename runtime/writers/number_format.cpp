// "%g"-exact number formatting without printf.
//
// A finite non-zero double v = m * 2^(E-63) is scaled to N = v * 10^q with
// q chosen so that N has `precision` digits before the decimal point. The
// decimal exponent X = floor(log10 v) comes exactly from E and one
// comparison with a table of the doubles at the powers of ten, so q is
// known before the product is formed. 10^q comes from a table of 128-bit
// truncated mantissas. The first 64 bits of the product m * 10^q decide the
// rounding of N to an integer except in a narrow band below one half
// (2^-8 wide for precision 16); there the full product decides, except
// when the fraction lies within its error (2^-63) of one half: an exact
// tie, or a value very close to one. Those rare cases go to std::to_chars,
// which is exact and, like printf, rounds the exact binary value half to
// even. The digits of N are converted sixteen at a time by multiplications
// (no division chains), and the text is laid out with fixed-size copies:
// the caller gives kFormatGMaxChars bytes of room.
#include "number_format.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvc {
namespace {

#include "pow10_table.inc"

typedef unsigned __int128 u128;

constexpr uint64_t kPow10u[18] = {1ULL,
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
                              100000000000000000ULL};

// The smallest shift t the scaling in format() can meet at precision P:
// the product A >= 2^126 scaled by 2^-(t + 64) is below 10^P, so
// 2^(62 - t) < 10^P. (The loop stops at t = 62 at the latest.)
constexpr int minShift(int P) {
  int t = 0;
  while ((uint64_t{1} << (62 - t)) >= kPow10u[P]) ++t;
  return t;
}

// For each precision P, 65 - minShift(P): 2 to this power is the width of
// the band below one half in which the first 64 bits of the scaling product
// cannot decide the rounding (2^56 for P = 16, a chance of 2^-8).
struct BandShifts {
  int of[18];
  constexpr int operator[](int P) const { return of[P]; }
};
constexpr BandShifts makeBandShifts() {
  BandShifts b{};
  for (int P = 1; P <= 17; ++P) b.of[P] = 65 - minShift(P);
  return b;
}
constexpr BandShifts kBandShift = makeBandShifts();
static_assert(minShift(16) == 9 && minShift(17) == 6, "bounds of the scaling shift");

const char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// floor(k * log10(2)), exact for every k in [-1074, 1023] (checked against
// exact powers of two and ten; it holds to |k| < 1300).
inline int64_t floorLog10Pow2(int64_t k) { return (k * 78913) >> 18; }

// The decimal exponent X of a double lies in [kPow10BitsMin - 1,
// kPow10BitsMax], so q = P - 1 - X (P = 1..17) always has a table entry.
static_assert(kPow10Min <= -kPow10BitsMax && 17 - kPow10BitsMin <= kPow10Max,
              "the power-of-ten table covers every scaling the formatter asks for");

// Exact formatting for the cases the fast path leaves; precision 1..17, so
// the text always fits in kFormatGMaxChars. Out of line: the fast path then
// needs no frame for a call it almost never makes.
__attribute__((noinline, cold)) char* slowPath(double v, int precision, char* out) {
  std::to_chars_result r =
      std::to_chars(out, out + kFormatGMaxChars, v, std::chars_format::general, precision);
  return r.ec == std::errc() ? r.ptr : out;
}

// Writes the 16 decimal digits of n < 10^16 (with leading zeros) at
// d[0..15], and again at d[16..31] (so that fixed-size copies of the digits
// read only bytes written here); returns a mask whose bit i is set when
// digit i is not zero.
inline unsigned writeDigits16(uint64_t n, char* d) {
  const uint64_t hi = n / 100000000, lo = n - hi * 100000000;
#if defined(__SSE2__)
  // The two blocks of eight digits in the two 64-bit lanes, first digits
  // first. Every quotient below is a product with ceil(2^k / divisor)
  // shifted right by k; the product exceeds x / divisor by less than the
  // distance of x / divisor to the next integer, so the floor is exact:
  //   x < 10^8:  ceil(2^45 / 10^4) = 3518437209, excess x * 1168 / (10^4 2^45)
  //              < 4e-7, below 1e-4;
  //   y < 10^4:  ceil(2^19 / 100) = 5243, excess y * 12 / (100 2^19) < 3e-3,
  //              below 1e-2;
  //   z < 100:   ceil(2^16 / 10) = 6554, excess z * 4 / (10 2^16) < 7e-4,
  //              below 1e-1.
  const __m128i x = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(hi)),
                                       _mm_cvtsi64_si128(static_cast<long long>(lo)));
  const __m128i q4 = _mm_srli_epi64(_mm_mul_epu32(x, _mm_set1_epi64x(3518437209LL)), 45);
  const __m128i r4 = _mm_sub_epi64(x, _mm_mul_epu32(q4, _mm_set1_epi64x(10000)));
  // Four groups of four digits in the 32-bit lanes (high halves zero).
  const __m128i g = _mm_or_si128(q4, _mm_slli_epi64(r4, 32));
  const __m128i q2 = _mm_srli_epi16(_mm_mulhi_epu16(g, _mm_set1_epi32(5243)), 3);
  const __m128i r2 = _mm_sub_epi16(g, _mm_mullo_epi16(q2, _mm_set1_epi32(100)));
  // Eight pairs of digits z in the 16-bit lanes.
  const __m128i pairs = _mm_or_si128(q2, _mm_slli_epi32(r2, 16));
  // Lane t + 256 (z - 10 t) = 256 z - 2559 t with t = z / 10 puts the tens
  // in the first byte and the ones in the second (no lane leaves 0..65535).
  // (The empty asm hides the factor's value, so that the compiler keeps one
  // multiplication instead of a longer chain of shifts and additions.)
  const __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));
  __m128i factor = _mm_set1_epi16(2559);
  __asm__("" : "+x"(factor));
  const __m128i digits = _mm_sub_epi16(_mm_slli_epi16(pairs, 8), _mm_mullo_epi16(tens, factor));
  const __m128i text = _mm_add_epi8(digits, _mm_set1_epi8('0'));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), text);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), text);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(digits, _mm_setzero_si128())));
#else
  unsigned mask = 0;
  uint64_t rest[2] = {hi, lo};
  for (int i = 15; i >= 0; --i) {
    uint64_t& r = rest[i / 8];
    const unsigned digit = static_cast<unsigned>(r % 10);
    r /= 10;
    d[i] = static_cast<char>('0' + digit);
    mask |= static_cast<unsigned>(digit != 0) << i;
  }
  std::memcpy(d + 16, d, 16);
  return mask;
#endif
}

// Writes "e+XX", "e-XX" or with three digits; returns the end.
inline char* writeExponent(int64_t X, char* o) {
  o[0] = 'e';
  o[1] = X < 0 ? '-' : '+';
  unsigned x = static_cast<unsigned>(X < 0 ? -X : X);
  if (x >= 100) {
    o[2] = static_cast<char>('0' + x / 100);
    x %= 100;
    ++o;
  }
  std::memcpy(o + 2, kDigitPairs + 2 * x, 2);
  return o + 4;
}

const uint64_t kInfinity = 0x7ff0000000000000ULL;

char* formatFull(double v, int P, char* out);

// formatG for precision P in 1..17. Inlined where P is a constant, so that
// the result files' precision gets a body of its own. With kFullProduct
// false, the rounding is decided from the first 64 bits of the scaling
// product, and the rare values that need all of it start again in
// formatFull (so the common path makes no calls but final jumps and needs
// no saved registers).
template <bool kFullProduct>
__attribute__((always_inline)) inline char* format(double v, const int P, char* const out) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const uint64_t mag = bits & ~(1ULL << 63);
  char* o = out;
  *o = '-';
  o += bits >> 63;

  // v = m * 2^(E - 63) with 2^63 <= m < 2^64: E is the exponent of the
  // leading bit.
  uint64_t m;
  int64_t E = static_cast<int64_t>(mag >> 52) - 1023;
  if (__builtin_expect(static_cast<uint64_t>(E + 1022) < 2046, 1)) {  // normal
    m = (bits << 11) | (1ULL << 63);
  } else if (mag == 0) {
    *o = '0';
    return o + 1;
  } else if (E > 1023) {
    std::memcpy(o, mag == kInfinity ? "inf" : "nan", 3);
    return o + 3;
  } else {  // subnormal: mag * 2^-1074
    const int z = __builtin_clzll(mag);
    m = mag << z;
    E = -1011 - z;
  }

  // X = floor(log10 v): 2^E <= v < 2^(E + 1) puts it at X or X + 1, and
  // positive doubles compare as their bit patterns.
  int64_t X = floorLog10Pow2(E);
  X += mag >= kPow10.bits[X + 1 - kPow10BitsMin];

  // N = round(v * 10^q) with q = P - 1 - X, so 10^(P-1) <= v 10^q < 10^P.
  // 10^q = (p + theta) 2^pe with p = hi 2^64 + lo the table's 128 bits and
  // 0 <= theta < 1, so v 10^q = m (p + theta) 2^(E - 63 + pe), which is
  // (A + D) 2^-(t + 64) with A = m hi, D = m (lo + theta) / 2^64 in [0, 2^64)
  // and t = -(E + pe) - 65. A >= 2^126 and v 10^q < 10^P bound t from
  // below by minShift(P) (at least 6), and v 10^q >= 10^(P-1) with
  // A < 2^128 bounds it by 60 from P = 2 on; only P = 1 needs a check.
  const int64_t at = kPow10Max - (P - 1) + X;  // the tables' place of q
  const int t = static_cast<int>(-(E + kPow10.e[at]) - 65);
  if (P == 1 && t > 63) return slowPath(v, P, out);
  const u128 A = static_cast<u128>(m) * kPow10.hi[at];
  const uint64_t a2 = static_cast<uint64_t>(A >> 64);
  uint64_t N = a2 >> t;
  const uint64_t half = 1ULL << 63;
  if (!kFullProduct) {
    // In units of 2^-64 of a unit of N (the unit of frac), one unit of A is
    // 2^-t. The fraction of v 10^q is fracTop (the top t bits of A's
    // fraction) plus (low 64 bits of A + D) 2^-t, which is below
    // 2^(65-t) <= 2^bandShift. Above one half (even if the fraction reached
    // 1): N rounds up; at most half - 2^bandShift: down; in between (the
    // test below: fracTop - 1 in [half - 2^bandShift, half - 1]), the full
    // product decides.
    const uint64_t fracTop = a2 << (64 - t);
    const int bandShift = kBandShift[P];
    if (__builtin_expect(((fracTop - 1) >> bandShift) == (half >> bandShift) - 1, 0))
      return formatFull(v, P, out);
    N += fracTop >> 63;
  } else {
    // H = floor(m p / 2^64) (the exact 192-bit product) is below the true
    // A + D by less than 2, that is 2^(1-t) <= 2^-5 of a unit of frac, so
    // with the truncation of frac the true fraction lies in
    // [frac, frac + 1 + 2^-5). Above one half: up; at most half - 3: down;
    // in between (an exact tie, or too close to one to tell): the exact path.
    const u128 H = A + static_cast<uint64_t>((static_cast<u128>(m) * kPow10.lo[at]) >> 64);
    const uint64_t w2 = static_cast<uint64_t>(H >> 64), w1 = static_cast<uint64_t>(H);
    N = w2 >> t;
    const uint64_t frac = (w2 << (64 - t)) | (w1 >> t);
    if (frac - (half - 2) <= 2) return slowPath(v, P, out);
    N += frac >> 63;  // frac = half went to the exact path
  }
  // Now 10^(P-1) <= N <= 10^P: the value computed is below the true one,
  // which is below 10^P, by less than 2^-5, and a true value of at least
  // 10^(P-1) computed below it has a fraction above one half.
  if (N == kPow10u[P]) {  // rounded up to the next power of ten
    N = kPow10u[P - 1];
    ++X;
  }

  // The P digits at d (then more bytes, so that fixed-size copies read
  // within buf); nd of them are left when trailing zeros are removed (the
  // first digit is not zero).
  alignas(16) char buf[48];
  const char* d;
  uint32_t nd;  // unsigned: widens to a pointer offset for free
  if (P <= 16) {
    const unsigned nonZero = writeDigits16(N, buf + 16);
    d = buf + 32 - P;
    nd = (31 ^ static_cast<uint32_t>(__builtin_clz(nonZero))) + (P - 15);
  } else {
    const uint64_t top = N / kPow10u[16];
    buf[15] = static_cast<char>('0' + top);
    const unsigned nonZero = writeDigits16(N - top * kPow10u[16], buf + 16);
    d = buf + 15;
    nd = nonZero != 0 ? (31 ^ static_cast<uint32_t>(__builtin_clz(nonZero))) + 2 : 1;
  }

  // Layout. Every copy has a fixed size. Writes end by out + 32 (the
  // shifted fraction of a fixed-notation number with P <= 16), by out + 30
  // otherwise; reads stay within buf[15..47]: d = buf + 32 - P reads up to
  // d + 17 (exponent notation) or d + P + 14 (shifted fraction), d = buf + 15
  // (P = 17) up to d + 24.
  const int block = P <= 16 ? 16 : 24;
  if (static_cast<uint64_t>(X + 4) >= static_cast<uint64_t>(P + 4)) {  // d.ddde+XX
    o[0] = d[0];
    o[1] = '.';
    std::memcpy(o + 2, d + 1, 16);
    o += nd > 1 ? nd + 1 : 1;
    return writeExponent(X, o);
  }
  if (X >= 0) {  // ddd.ddd
    std::memcpy(o, d, block);
    if (static_cast<int64_t>(nd) <= X + 1) return o + X + 1;
    if (P <= 16) {
      // The digits from d[X] on one place to the right, the point over the
      // copy of d[X]; with a fraction X <= P - 2, so the copy ends by
      // o + 31 and reads up to d + 30.
      std::memcpy(o + X + 1, d + X, 16);
      o[X + 1] = '.';
    } else {
      // At most 16 - X fraction digits: 8 are enough from X = 8 on.
      o[X + 1] = '.';
      if (X < 8)
        std::memcpy(o + X + 2, d + X + 1, 16);
      else
        std::memcpy(o + X + 2, d + X + 1, 8);
    }
    return o + nd + 1;
  }
  // 0.000ddd, X = -1 .. -4
  std::memcpy(o, "0.000000", 8);
  std::memcpy(o + 1 - X, d, block);
  return o + 1 - X + nd;
}

// formatG with the rounding decided from the full scaling product.
__attribute__((noinline)) char* formatFull(double v, int P, char* out) {
  return format<true>(v, P, out);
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

char* formatG16(double v, char* out) { return format<false>(v, 16, out); }

char* formatG(double v, int precision, char* out) {
  if (precision == 16) return formatG16(v, out);
  if (precision < 1) precision = 1;
  if (precision > 17) precision = 17;
  return format<false>(v, precision, out);
}

}  // namespace kvc
