// One formatted sequential WRITE through libf2c, so that Fortran edit
// descriptors (I, E, G, 1P, X, "/") print exactly as a Fortran program
// prints them. Shared by the library's diagnostics and the minimisers'
// progress texts.
//
// Standard output (libf2c's unit 6 is the C stdio stream stdout) is flushed
// before and after the record so that the lines interleave in order with
// the C and C++ output of the rest of the program, and numbers are edited in
// the C locale whatever locale the program set.
#ifndef KVC_FORTRAN_WRITE_H
#define KVC_FORTRAN_WRITE_H

#include <cstdio>
#include <locale.h>

#include <f2c.h>
// f2c.h defines function-like macros that collide with C++ names.
#undef abs
#undef dabs
#undef min
#undef max
#undef dmin
#undef dmax
#undef bit_test
#undef bit_clear
#undef bit_set

#include "sim_int.h"

extern "C" {
integer s_wsfe(cilist*);
integer do_fio(ftnint* number, char* ptr, ftnlen len);
integer e_wsfe(void);
integer s_wsfi(icilist*);
integer e_wsfi(void);
}

static_assert(sizeof(integer) == sizeof(sim_int), "libf2c integer must be 32 bits");
static_assert(sizeof(ftnlen) == sizeof(sim_int), "libf2c ftnlen must be 32 bits");

namespace kvc {
namespace fortran {

// The C locale as a locale object, created once.
inline locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return loc;
}

// Switches the calling thread to the C locale for its lifetime.
class CLocale {
 public:
  CLocale() : saved_(cLocale() != (locale_t)0 ? uselocale(cLocale()) : (locale_t)0) {}
  ~CLocale() {
    if (saved_ != (locale_t)0) uselocale(saved_);
  }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;

 private:
  locale_t saved_;
};

// One record written with a Fortran format on a unit (6: standard output).
// Items are added in order; after a failed item the rest are skipped.
class Write {
 public:
  explicit Write(const char* format, sim_int unit = 6) {
    std::fflush(stdout);
    cilist io = {1, unit, 0, const_cast<char*>(format), 0};
    open_ = s_wsfe(&io) == 0;
    ok_ = open_;
  }
  ~Write() {
    if (open_) e_wsfe();
    std::fflush(stdout);
  }
  Write(const Write&) = delete;
  Write& operator=(const Write&) = delete;

  Write& i(sim_int value) {
    integer v = value;
    ftnint one = 1;
    if (ok_) ok_ = do_fio(&one, reinterpret_cast<char*>(&v), (ftnlen)sizeof v) == 0;
    return *this;
  }
  Write& d(double value) { return d(&value, 1); }
  Write& d(const double* values, sim_int count) {
    ftnint n = count;
    if (ok_ && count > 0)
      ok_ = do_fio(&n, reinterpret_cast<char*>(const_cast<double*>(values)),
                   (ftnlen)sizeof(double)) == 0;
    return *this;
  }
  // COUNT character items of WIDTH characters each, stored one after another.
  Write& a(const char* text, sim_int count, sim_int width) {
    ftnint n = count;
    if (ok_ && count > 0) ok_ = do_fio(&n, const_cast<char*>(text), (ftnlen)width) == 0;
    return *this;
  }

 private:
  CLocale locale_;  // set before the record is opened, restored after it is closed
  bool open_ = false;
  bool ok_ = false;
};

}  // namespace fortran
}  // namespace kvc

#endif
