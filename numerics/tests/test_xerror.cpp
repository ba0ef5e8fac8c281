// Diagnostics and machine constants: the exact text of the integrator's
// message lines (Fortran formats i10 and e21.13 as written by hand below),
// the framed messages of the compact SLATEC package, and the machine
// constants against the C++ numeric limits and LAPACK.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

#include "machine.h"
#include "xerror.h"

// LAPACK (gfortran ABI: the hidden length of a character argument is a size_t).
extern "C" double dlamch_(const char* cmach, size_t cmach_len);

namespace {

// An 80-character message buffer as the integrator passes it.
struct MessageBuffer {
  // Holds exactly 80 characters with no terminating null, because its length reaches the routine
  // as the separate hidden length argument and not through a terminator.
  char text[80];
  explicit MessageBuffer(const char* s) {
    // Blanks first, as a Fortran CHARACTER*80 value is padded, so every column up to 80 past the
    // copied text reads as a blank.
    std::memset(text, ' ', sizeof text);
    // Copies the text without its terminator. A message such as "DASSL--  NEQ (=I1) .LE. 0" fills
    // columns 1 to 25 and leaves 26 to 80 blank.
    std::memcpy(text, s, std::strlen(s));
  }
};

// Wraps the by-address Fortran interface. NERR is fixed at 1, and none of the expected texts in
// the table contain it.
void call_xerrwv(const char* msg, sim_int nmes, sim_int ni, sim_int i1, sim_int i2, sim_int nr,
                 double r1, double r2, sim_int level) {
  MessageBuffer buf(msg);
  sim_int nerr = 1;
  // The trailing 80 is the hidden length of the whole buffer. NMES alone decides how many of those
  // characters are printed, as the nmes_cuts_message case shows with 7 giving " DASSL--".
  xerrwv_(buf.text, &nmes, &nerr, &level, &ni, &i1, &i2, &nr, &r1, &r2, 80);
}

// LEVEL defaults to 1, so table cases never reach level 2. Level 2 ends the process and is checked
// only in the death test below.
std::string xerrwv_output(const char* msg, sim_int nmes, sim_int ni, sim_int i1, sim_int i2,
                          sim_int nr, double r1, double r2, sim_int level = 1) {
  ::testing::internal::CaptureStdout();
  call_xerrwv(msg, nmes, ni, i1, i2, nr, r1, r2, level);
  return ::testing::internal::GetCapturedStdout();
}

// One table row. The name becomes the test's suffix through the lambda after the values, and
// expected is the whole captured standard output, newlines included.
struct XerrwvCase {
  const char* name;
  const char* msg;
  sim_int nmes, ni, i1, i2, nr;
  double r1, r2;
  const char* expected;
};

class XerrwvTable : public ::testing::TestWithParam<XerrwvCase> {};

TEST_P(XerrwvTable, ExactText) {
  const XerrwvCase& c = GetParam();
  EXPECT_EQ(xerrwv_output(c.msg, c.nmes, c.ni, c.i1, c.i2, c.nr, c.r1, c.r2), c.expected);
}

// Expected lines: a blank before the message; i10 right-justifies in ten
// columns; e21.13 is right-justified in 21 columns as [-].ddddddddddddd E+xx
// with no digit before the point (13 digits, rounded).
INSTANTIATE_TEST_SUITE_P(
    Cases, XerrwvTable,
    ::testing::Values(
        XerrwvCase{"message_only", "DASSL--  NEQ (=I1) .LE. 0", 25, 0, 0, 0, 0, 0, 0,
                   " DASSL--  NEQ (=I1) .LE. 0\n"},
        XerrwvCase{"nmes_cuts_message", "DASSL--  NEQ (=I1) .LE. 0", 7, 0, 0, 0, 0, 0, 0,
                   " DASSL--\n"},
        XerrwvCase{"one_integer", "DASSL--  NEQ (=I1) .LE. 0", 25, 1, -3, 0, 0, 0, 0,
                   " DASSL--  NEQ (=I1) .LE. 0\n"
                   "      In above message,  I1 =        -3\n"},
        XerrwvCase{"two_integers", "DASSL--  RWORK LENGTH NEEDED, LENRW (=I1), EXCEEDS LRW (=I2)",
                   60, 2, 1234, -5, 0, 0, 0,
                   " DASSL--  RWORK LENGTH NEEDED, LENRW (=I1), EXCEEDS LRW (=I2)\n"
                   "      In above message,  I1 =      1234   I2 =        -5\n"},
        XerrwvCase{"widest_integer", "X", 1, 1, 2147483647, 0, 0, 0, 0,
                   " X\n      In above message,  I1 =2147483647\n"},
        XerrwvCase{"one_real", "DASSL--  HMAX (=R1) .LT. 0.0", 28, 0, 0, 0, 1, 0.5, 0,
                   " DASSL--  HMAX (=R1) .LT. 0.0\n"
                   "      In above message,  R1 =   .5000000000000E+00\n"},
        XerrwvCase{"two_reals", "DASSL--  TOUT (=R1) IS EQUAL TO T (=R2)", 39, 0, 0, 0, 2, 0.5,
                   -1234.5,
                   " DASSL--  TOUT (=R1) IS EQUAL TO T (=R2)\n"
                   "      In above,  R1 =   .5000000000000E+00   R2 =  -.1234500000000E+04\n"},
        XerrwvCase{"real_rounding_and_negative_exponent", "R", 1, 0, 0, 0, 2, 2.0 / 3.0,
                   -1.25e-7,
                   " R\n      In above,  R1 =   .6666666666667E+00   R2 =  -.1250000000000E-06\n"},
        XerrwvCase{"integers_then_reals", "B", 1, 1, 7, 0, 1, 100.0, 0,
                   " B\n      In above message,  I1 =         7\n"
                   "      In above message,  R1 =   .1000000000000E+03\n"},
        // NI or NR other than 1 and 2 write no value line.
        XerrwvCase{"ni_nr_out_of_range", "C", 1, 3, 7, 8, -1, 1.0, 2.0, " C\n"}),
    [](const ::testing::TestParamInfo<XerrwvCase>& i) { return std::string(i.param.name); });

// NMES beyond the buffer's length is limited to it (the buffer is not read
// past its end).
TEST(Xerrwv, MessageLengthLimitedToBuffer) {
  // Five characters with no terminator, so anything printed beyond E would come from outside the
  // array.
  char five[5] = {'A', 'B', 'C', 'D', 'E'};
  // NI and NR are 0, so the one integer i and real r can serve as both I1/I2 and R1/R2 without
  // being printed.
  sim_int nmes = 60, nerr = 1, level = 0, ni = 0, i = 0, nr = 0;
  double r = 0.0;
  ::testing::internal::CaptureStdout();
  // Hidden length 5 against NMES 60: the expected " ABCDE" shows printing stops at the buffer's
  // length.
  xerrwv_(five, &nmes, &nerr, &level, &ni, &i, &i, &nr, &r, &r, 5);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " ABCDE\n");
}

// The lines come out in order with C stdio and C++ stream output.
TEST(Xerrwv, InterleavesWithStdioAndStreams) {
  MessageBuffer buf("DASSL--  MIDDLE");
  sim_int nmes = 15, nerr = 1, level = 0, ni = 1, i1 = 4, nr = 0;
  double r = 0.0;
  ::testing::internal::CaptureStdout();
  std::printf("before\n");
  xerrwv_(buf.text, &nmes, &nerr, &level, &ni, &i1, &i1, &nr, &r, &r, 80);
  // std::endl flushes the stream. The captured text must still keep the call order across printf,
  // xerrwv_ and cout.
  std::cout << "after" << std::endl;
  std::printf("last\n");
  // Here nr (0) is passed in the NI slot, so this second call writes only the message line, which
  // matches the final " DASSL--  MIDDLE" with no value line.
  xerrwv_(buf.text, &nmes, &nerr, &level, &nr, &i1, &i1, &nr, &r, &r, 80);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "before\n DASSL--  MIDDLE\n      In above message,  I1 =         4\nafter\nlast\n"
            " DASSL--  MIDDLE\n");
}

// LEVEL 2 ends the process after the text, with a non-zero status. The child
// sends its standard output to standard error so the text can be matched.
TEST(XerrwvDeathTest, FatalLevelStopsWithFailureStatus) {
  // The block runs in a child process. dup2(2, 1) sends its standard output to standard error,
  // which EXPECT_EXIT matches against the pattern, and the exit code must be 1.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        call_xerrwv("DASSL--  FATAL", 14, 0, 0, 0, 0, 0, 0, 2);
      },
      ::testing::ExitedWithCode(1), "DASSL--  FATAL");
}

// --------------------------------------------------------------------------
// Compact SLATEC package.

void call_xermsg(const char* lib, const char* sub, const char* msg, sim_int nerr, sim_int level) {
  // The three hidden lengths follow all other arguments in the order of the strings. strlen makes
  // each exact, so no blank padding reaches the routine.
  xermsg_(lib, sub, msg, &nerr, &level, static_cast<sim_int>(std::strlen(lib)),
          static_cast<sim_int>(std::strlen(sub)), static_cast<sim_int>(std::strlen(msg)));
}

std::string xermsg_output(const char* lib, const char* sub, const char* msg, sim_int nerr,
                          sim_int level) {
  ::testing::internal::CaptureStdout();
  call_xermsg(lib, sub, msg, nerr, level);
  return ::testing::internal::GetCapturedStdout();
}

// Library and routine are fixed to "SLATEC" and "DDASSL" in the test body, so a row varies only
// the message, NERR and LEVEL.
struct XermsgCase {
  const char* name;
  const char* msg;
  sim_int nerr, level;
  const char* expected;
};

class XermsgTable : public ::testing::TestWithParam<XermsgCase> {};

TEST_P(XermsgTable, FramedMessage) {
  const XermsgCase& c = GetParam();
  EXPECT_EQ(xermsg_output("SLATEC", "DDASSL", c.msg, c.nerr, c.level), c.expected);
}

// Level 1 gives the recoverable heading; levels 0 and -1 both give the informative one. NERR
// 99999999 and -9999999 are the widest values accepted, since 100000000 and -10000000 are refused
// below.
INSTANTIATE_TEST_SUITE_P(
    Cases, XermsgTable,
    ::testing::Values(
        XermsgCase{"recoverable", "AT T =   1.000000D+00 THE ITERATION MATRIX IS SINGULAR", -8, 1,
                   " ***MESSAGE FROM ROUTINE DDASSL IN LIBRARY SLATEC.\n"
                   " ***POTENTIALLY RECOVERABLE ERROR, PROGRAM CONTINUES.\n"
                   " *  AT T =   1.000000D+00 THE ITERATION MATRIX IS SINGULAR\n"
                   " *  ERROR NUMBER = -8\n"
                   " *   \n"
                   " ***END OF MESSAGE\n"
                   " \n"},
        XermsgCase{"informative_level_0", "NOTE", 99999999, 0,
                   " ***MESSAGE FROM ROUTINE DDASSL IN LIBRARY SLATEC.\n"
                   " ***INFORMATIVE MESSAGE, PROGRAM CONTINUES.\n"
                   " *  NOTE\n"
                   " *  ERROR NUMBER = 99999999\n"
                   " *   \n"
                   " ***END OF MESSAGE\n"
                   " \n"},
        XermsgCase{"informative_level_minus_1", "NOTE", -9999999, -1,
                   " ***MESSAGE FROM ROUTINE DDASSL IN LIBRARY SLATEC.\n"
                   " ***INFORMATIVE MESSAGE, PROGRAM CONTINUES.\n"
                   " *  NOTE\n"
                   " *  ERROR NUMBER = -9999999\n"
                   " *   \n"
                   " ***END OF MESSAGE\n"
                   " \n"},
        // "$$" starts a new line of the message.
        XermsgCase{"two_line_message", "REPEATED OCCURRENCES OF ILLEGAL INPUT$$RUN TERMINATED.", 3,
                   1,
                   " ***MESSAGE FROM ROUTINE DDASSL IN LIBRARY SLATEC.\n"
                   " ***POTENTIALLY RECOVERABLE ERROR, PROGRAM CONTINUES.\n"
                   " *  REPEATED OCCURRENCES OF ILLEGAL INPUT\n"
                   " *  RUN TERMINATED.\n"
                   " *  ERROR NUMBER = 3\n"
                   " *   \n"
                   " ***END OF MESSAGE\n"
                   " \n"}),
    [](const ::testing::TestParamInfo<XermsgCase>& i) { return std::string(i.param.name); });

// Library and routine names are cut to 16 characters.
TEST(Xermsg, NamesCutTo16Characters) {
  // Both 20-character names keep their first 16 characters, e.g. "ROUTINENAME123456789" becomes
  // "ROUTINENAME12345".
  std::string out = xermsg_output("LIBRARYNAME123456789", "ROUTINENAME123456789", "M", 1, 0);
  // Only the first line is compared, up to the first newline, so the rest of the frame does not
  // matter here.
  EXPECT_EQ(out.substr(0, out.find('\n')),
            " ***MESSAGE FROM ROUTINE ROUTINENAME12345 IN LIBRARY LIBRARYNAME12345.");
}

// The pattern is not anchored, so the frame's first line may come before "FATAL ERROR". Dots and
// asterisks are escaped because the matcher reads the text as a regular expression.
TEST(XermsgDeathTest, FatalLevelWritesAbortLineAndStops) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        call_xermsg("SLATEC", "DDASSL", "BAD", -999, 2);
      },
      ::testing::ExitedWithCode(1),
      "FATAL ERROR, PROGRAM ABORTED\\.\n \\*  BAD\n \\*  ERROR NUMBER = -999\n \\*   \n"
      " \\*\\*\\*END OF MESSAGE\n \n \\*\\*\\*JOB ABORT DUE TO FATAL ERROR\\.\n");
}

struct InvalidCall {
  sim_int nerr, level;
};
class XermsgInvalidDeathTest : public ::testing::TestWithParam<InvalidCall> {};

TEST_P(XermsgInvalidDeathTest, RefusedAndStopped) {
  const InvalidCall c = GetParam();
  // Anchored with ^ and $, so the child must write exactly these three lines and no framed
  // message.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        call_xermsg("SLATEC", "DDASSL", "X", c.nerr, c.level);
      },
      ::testing::ExitedWithCode(1),
      "^ \\*\\*\\*FATAL ERROR IN\\.\\.\\.\n \\*\\*\\* XERMSG -- INVALID ERROR NUMBER OR LEVEL\n"
      " \\*\\*\\* JOB ABORT DUE TO FATAL ERROR\\.\n$");
}

// NERR 0, NERR just beyond seven or eight digits, and LEVEL outside -1 to 2 are each refused.
INSTANTIATE_TEST_SUITE_P(Cases, XermsgInvalidDeathTest,
                         ::testing::Values(InvalidCall{0, 1}, InvalidCall{-10000000, 1},
                                           InvalidCall{100000000, 1}, InvalidCall{1, -2},
                                           InvalidCall{1, 3}),
                         [](const ::testing::TestParamInfo<InvalidCall>& info) {
                           // "nerr_m10000000_level_1": minus signs spelt out.
                           auto text = [](sim_int v) {
                             // Test names may hold only letters, digits and underscores, so a
                             // minus sign is spelt "m": -10000000 gives "m10000000".
                             return v < 0 ? "m" + std::to_string(-v) : std::to_string(v);
                           };
                           return "nerr_" + text(info.param.nerr) + "_level_" + text(info.param.level);
                         });

// xerprn_: prefix, wrapping and new-line marks.
struct PrnCase {
  const char* name;
  const char* prefix;
  // -1 takes the whole prefix up to 16 characters, 0 takes none, and a positive count cuts the
  // prefix or pads it with blanks, as the rows below show.
  sim_int npref;
  const char* msg;
  // Widths below 16 act as 16, as in hard_wrap, where 5 still breaks after "ABCDEFGHIJKLMNOP".
  sim_int nwrap;
  const char* expected;
};

class XerprnTable : public ::testing::TestWithParam<PrnCase> {};

TEST_P(XerprnTable, Lines) {
  const PrnCase& c = GetParam();
  sim_int npref = c.npref, nwrap = c.nwrap;
  ::testing::internal::CaptureStdout();
  // The hidden lengths come from strlen, so trailing blanks such as those of "AB   " do reach the
  // routine, which drops them itself.
  xerprn_(c.prefix, &npref, c.msg, &nwrap, static_cast<sim_int>(std::strlen(c.prefix)),
          static_cast<sim_int>(std::strlen(c.msg)));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XerprnTable,
    ::testing::Values(
        PrnCase{"one_line", " *  ", -1, "HELLO", 72, " *  HELLO\n"},
        PrnCase{"trailing_blanks_dropped", "P", -1, "AB   ", 72, "PAB\n"},
        PrnCase{"empty_message", " ***", -1, "    ", 72, " *** \n"},
        PrnCase{"npref_zero", "IGNORED", 0, "X", 72, "X\n"},
        PrnCase{"npref_shorter_than_prefix", "ABCDEF", 3, "X", 72, "ABCX\n"},
        PrnCase{"npref_pads_with_blanks", "AB", 4, "X", 72, "AB  X\n"},
        PrnCase{"prefix_limited_to_16", "0123456789ABCDEFGHIJ", -1, "X", 72,
                "0123456789ABCDEFX\n"},
        PrnCase{"new_line_marks", "> ", -1, "ONE$$TWO$$THREE", 72, "> ONE\n> TWO\n> THREE\n"},
        PrnCase{"mark_at_line_start_adds_no_line", "> ", -1, "$$ONE$$$$TWO", 72,
                "> ONE\n> TWO\n"},
        // Wrap width 16 (the least): broken at the last blank within the
        // width, the blank dropped.
        PrnCase{"wrap_at_blank", "", -1, "AAAA BBBB CCCC DDDD EEEE", 16,
                "AAAA BBBB CCCC\nDDDD EEEE\n"},
        // A blank right after the width still breaks there.
        PrnCase{"wrap_blank_after_width", "", -1, "AAAAAAAAAAAAAAAA BB", 16,
                "AAAAAAAAAAAAAAAA\nBB\n"},
        // No blank: hard break at the width; widths below 16 count as 16.
        PrnCase{"hard_wrap", "", -1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 5,
                "ABCDEFGHIJKLMNOP\nQRSTUVWXYZ\n"},
        PrnCase{"wrap_before_mark", "", -1, "AAAA BBBB CCCC DDDD$$E", 16,
                "AAAA BBBB CCCC\nDDDD\nE\n"}),
    [](const ::testing::TestParamInfo<PrnCase>& i) { return std::string(i.param.name); });

// Unit list: default one entry 0 (standard output); two units write every
// line twice; an invalid count stops with the package's message.
TEST(Xsetua, UnitListDefaultsAndDuplicates) {
  // Filled with -1 so that 0 in the first entry can only have been written by xgetua_.
  sim_int units[5] = {-1, -1, -1, -1, -1};
  sim_int n = -1;
  // This reads the unit list shared by the whole package. It expects the default because no
  // earlier test in this process has changed it.
  xgetua_(units, &n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(units[0], 0);

  // Units 0 and 6 both reach the captured standard output, so each line of xerprn_ appears twice.
  sim_int two[2] = {0, 6};
  sim_int ntwo = 2;
  xsetua_(two, &ntwo);
  xgetua_(units, &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(units[1], 6);
  sim_int npref = -1, nwrap = 72;
  ::testing::internal::CaptureStdout();
  // The two trailing arguments are the hidden lengths of "P" and "LINE".
  xerprn_("P", &npref, "LINE", &nwrap, 1, 4);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "PLINE\nPLINE\n");

  // Restores a single unit, so later xerprn_ and xermsg_ tests in the same process print each line
  // once.
  sim_int one[1] = {0};
  sim_int none = 1;
  xsetua_(one, &none);
  xgetua_(units, &n);
  EXPECT_EQ(n, 1);
}

// A count of 6 is refused. The five-entry array above is the size the test reads back with
// xgetua_.
void set_six_units() {
  sim_int units[6] = {0, 0, 0, 0, 0, 0};
  sim_int n = 6;
  xsetua_(units, &n);
}

// The refusal goes through the package's own framed message at the fatal level with error number
// 1, and the child exits with code 1.
TEST(XsetuaDeathTest, InvalidCountStops) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        set_six_units();
      },
      ::testing::ExitedWithCode(1),
      "MESSAGE FROM ROUTINE XSETUA IN LIBRARY SLATEC\\.\n \\*\\*\\*FATAL ERROR, PROGRAM "
      "ABORTED\\.\n \\*  INVALID NUMBER OF UNITS, N =        6\n \\*  ERROR NUMBER = 1\n");
}

// --------------------------------------------------------------------------
// Machine constants.

TEST(D1mach, MachinePrecisionForEveryIndexEqualsLapack) {
  // For IEEE double this is 2 to the power -52.
  const double eps = std::numeric_limits<double>::epsilon();  // 2^-52
  // The exact literal ties the remaining checks to the binary64 format.
  ASSERT_EQ(eps, 2.220446049250313e-16);
  // Each index from 1 to 5 is expected to return the same epsilon.
  for (sim_int i = 1; i <= 5; ++i) EXPECT_EQ(d1mach_(&i), eps) << i;
  // The hidden length 1 is passed as a size_t, as the declaration above requires. LAPACK's "P" is
  // epsilon times the base, which equals this value for rounded binary64.
  EXPECT_EQ(dlamch_("P", 1), eps);
}

TEST(I1mach, Table) {
  // Entries 9 and 11 to 16 come from numeric_limits rather than literals, so they follow sim_int
  // and the float and double formats of this platform.
  const sim_int expected[16] = {5, 6, 7, 6, 32, 1 /* entry 6 answers 1 */, 2, 31,
                                std::numeric_limits<sim_int>::max(), 2,
                                std::numeric_limits<float>::digits,
                                std::numeric_limits<float>::min_exponent,
                                std::numeric_limits<float>::max_exponent,
                                std::numeric_limits<double>::digits,
                                std::numeric_limits<double>::min_exponent,
                                std::numeric_limits<double>::max_exponent};
  // Indices run from 1 as in Fortran, hence expected[i - 1].
  for (sim_int i = 1; i <= 16; ++i) EXPECT_EQ(i1mach_(&i), expected[i - 1]) << i;
}

TEST(I1machDeathTest, IndexOutOfBoundsStops) {
  // 0 and 17 lie just outside the valid indices 1 to 16.
  for (sim_int bad : {0, 17}) {
    // The index is right-justified in ten columns: nine blanks and "0", or eight blanks and "17".
    // The anchors allow no other output.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          i1mach_(&bad);
        },
        ::testing::ExitedWithCode(1),
        "^ I1MACH - I OUT OF BOUNDS" + std::string(bad == 0 ? "         0" : "        17") +
            "\n$");
  }
}

}  // namespace
