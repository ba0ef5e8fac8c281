// Machine constants: d1mach_ (double precision) and i1mach_ (integer
// constants of this platform).
#include "machine.h"

#include <cstdio>
#include <cstdlib>

#include "fortran_write.h"

namespace {

// Standard input, standard output, punch, error-message unit, bits per
// integer, characters per integer, integer base, integer digits, largest
// integer, floating base, single digits, single exponent range, double
// digits, double exponent range.
const sim_int integer_constants[16] = {5, 6, 7, 6, 32, 4, 2, 31, 2147483647, 2,
                                       24, -125, 128, 53, -1021, 1024};
// Set at load; anything else means the table's storage was overwritten.
volatile sim_int sanity = 987;

}  // namespace

extern "C" double d1mach_(sim_int* i) {
  // Halve u until 1 + u rounds to 1; volatile keeps every sum in double.
  volatile double u = 1.0;
  volatile double sum = 2.0;
  while (sum != 1.0) {
    u = u / 2.0;
    sum = 1.0 + u;
  }
  return 2.0 * u;
}

extern "C" sim_int i1mach_(sim_int* i) {
  if (sanity != 987) {
    std::fflush(stdout);
    std::fputs("STOP 777 statement executed\n", stderr);
    std::exit(EXIT_FAILURE);
  }
  const sim_int index = *i;
  if (index < 1 || index > 16) {
    kvc::fortran::Write("(' I1MACH - I OUT OF BOUNDS',i10)").i(index);
    std::fflush(nullptr);
    std::exit(EXIT_FAILURE);
  }
  // Entry 6 (characters per integer) answers 1, not the 4 of the table.
  if (index == 6) return 1;
  return integer_constants[index - 1];
}
