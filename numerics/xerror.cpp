// Diagnostics of the numerical solver library: the integrator's message
// writer xerrwv_ and a compact SLATEC error-message package (xermsg_,
// xerprn_, xerhlt_, xgetua_, xsetua_).
//
// Text is written by libf2c's formatted output so the Fortran edit
// descriptors (i10, e21.13, ...) come out exactly as a Fortran program writes
// them. libf2c's unit 6 is the C stdio stream stdout; every message is
// flushed at its end so it appears in order with the program's other output.
// A fatal stop ends the process with status 1 (a fatal error is never
// reported as success).
#include "xerror.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine.h"

#include "fortran_write.h"

namespace {

const sim_int standard_output_unit = 6;
const sim_int default_wrap = 72;

// A formatted sequential write on unit `unit` with Fortran format `fmt`.
class FortranWrite {
 public:
  FortranWrite(sim_int unit, const char* fmt) : w_(fmt, unit) {}
  void chars(const char* p, sim_int n) { w_.a(p, 1, n); }
  void integer_value(sim_int v) { w_.i(v); }
  void real_value(double v) { w_.d(v); }

 private:
  kvc::fortran::Write w_;
};

[[noreturn]] void fatal_stop() {
  std::fflush(nullptr);
  std::exit(EXIT_FAILURE);
}

// The unit list of the message package; 0 stands for the standard output unit.
sim_int unit_list[5] = {0, 0, 0, 0, 0};
sim_int unit_count = 1;

std::string fortran_string(const char* s, sim_int len) {
  return len > 0 ? std::string(s, static_cast<size_t>(len)) : std::string();
}

void write_line_to_units(const std::string& line) {
  for (sim_int i = 0; i < unit_count; ++i) {
    sim_int unit = unit_list[i] == 0 ? standard_output_unit : unit_list[i];
    FortranWrite w(unit, "(a)");
    w.chars(line.data(), static_cast<sim_int>(line.size()));
  }
}

void print_wrapped(const std::string& prefix_arg, sim_int npref, const std::string& message,
                   sim_int nwrap) {
  // Prefix: NPREF characters (the whole prefix when NPREF < 0), at most 16,
  // blank-padded like a Fortran character assignment.
  sim_int lpref = npref < 0 ? static_cast<sim_int>(prefix_arg.size()) : npref;
  lpref = std::min<sim_int>(16, lpref);
  std::string prefix = prefix_arg.substr(0, static_cast<size_t>(std::max<sim_int>(lpref, 0)));
  prefix.resize(static_cast<size_t>(std::max<sim_int>(lpref, 0)), ' ');
  const size_t width = static_cast<size_t>(std::max<sim_int>(16, std::min<sim_int>(132, nwrap)));

  size_t len = message.size();
  while (len > 0 && message[len - 1] == ' ') --len;
  if (len == 0) {
    write_line_to_units(prefix + " ");
    return;
  }
  // Break a piece longer than the width at its last blank within width + 1
  // characters (the blank itself is dropped), or hard at the width.
  auto wrap_point = [&](const std::string& rest, size_t& piece, size_t& skip) {
    piece = width;
    skip = 0;
    for (size_t i = width; i >= 1; --i) {
      if (rest[i] == ' ') {
        piece = i;
        skip = 1;
        break;
      }
    }
  };
  size_t pos = 0;
  while (pos < len) {
    const std::string rest = message.substr(pos, len - pos);
    const size_t newline = rest.find("$$");
    size_t piece = 0;
    size_t skip = 0;
    if (newline == std::string::npos) {
      if (rest.size() > width) {
        wrap_point(rest, piece, skip);
      } else {
        piece = rest.size();
      }
    } else if (newline == 0) {
      pos += 2;  // a new-line mark right at the start of a line adds none
      continue;
    } else if (newline > width) {
      wrap_point(rest, piece, skip);
    } else {
      piece = newline;
      skip = 2;
    }
    write_line_to_units(prefix + rest.substr(0, piece));
    pos += piece + skip;
  }
}

}  // namespace

extern "C" void xerrwv_(const char* msg, sim_int* nmes, sim_int* nerr, sim_int* level,
                        sim_int* ni, sim_int* i1, sim_int* i2, sim_int* nr, double* r1,
                        double* r2, sim_int msg_len) {
  // Never read past the caller's buffer.
  const sim_int n = std::min(*nmes, msg_len);
  {
    FortranWrite w(standard_output_unit, "(1x,80a1)");
    for (sim_int i = 0; i < n; ++i) w.chars(msg + i, 1);
  }
  if (*ni == 1) {
    FortranWrite w(standard_output_unit, "(6x,'In above message,  I1 =',i10)");
    w.integer_value(*i1);
  } else if (*ni == 2) {
    FortranWrite w(standard_output_unit, "(6x,'In above message,  I1 =',i10,3x,'I2 =',i10)");
    w.integer_value(*i1);
    w.integer_value(*i2);
  }
  if (*nr == 1) {
    FortranWrite w(standard_output_unit, "(6x,'In above message,  R1 =',e21.13)");
    w.real_value(*r1);
  } else if (*nr == 2) {
    FortranWrite w(standard_output_unit, "(6x,'In above,  R1 =',e21.13,3x,'R2 =',e21.13)");
    w.real_value(*r1);
    w.real_value(*r2);
  }
  std::fflush(stdout);
  if (*level == 2) fatal_stop();
}

extern "C" void xerprn_(const char* prefix, sim_int* npref, const char* messg, sim_int* nwrap,
                        sim_int prefix_len, sim_int messg_len) {
  print_wrapped(fortran_string(prefix, prefix_len), *npref, fortran_string(messg, messg_len),
                *nwrap);
  std::fflush(nullptr);
}

extern "C" void xerhlt_(const char* messg, sim_int messg_len) { fatal_stop(); }

extern "C" void xgetua_(sim_int* iunita, sim_int* n) {
  for (sim_int i = 0; i < unit_count; ++i) iunita[i] = unit_list[i];
  *n = unit_count;
}

extern "C" void xsetua_(sim_int* iunita, sim_int* n) {
  if (*n < 1 || *n > 5) {
    char text[64];
    std::snprintf(text, sizeof text, "INVALID NUMBER OF UNITS, N = %8d", static_cast<int>(*n));
    sim_int nerr = 1;
    sim_int level = 2;
    xermsg_("SLATEC", "XSETUA", text, &nerr, &level, 6, 6, static_cast<sim_int>(std::strlen(text)));
    return;  // not reached: level 2 stops
  }
  for (sim_int i = 0; i < *n; ++i) unit_list[i] = iunita[i];
  unit_count = *n;
}

extern "C" void xermsg_(const char* librar, const char* subrou, const char* messg, sim_int* nerr,
                        sim_int* level, sim_int librar_len, sim_int subrou_len,
                        sim_int messg_len) {
  const sim_int lev = *level;
  const sim_int num = *nerr;
  if (num == 0 || num < -9999999 || num > 99999999 || lev < -1 || lev > 2) {
    print_wrapped(" ***", -1,
                  "FATAL ERROR IN...$$ XERMSG -- INVALID ERROR NUMBER OR LEVEL$$ "
                  "JOB ABORT DUE TO FATAL ERROR.",
                  default_wrap);
    fatal_stop();
  }

  std::string library = fortran_string(librar, std::min<sim_int>(librar_len, 16));
  std::string routine = fortran_string(subrou, std::min<sim_int>(subrou_len, 16));
  print_wrapped(" ***", -1, "MESSAGE FROM ROUTINE " + routine + " IN LIBRARY " + library + ".",
                default_wrap);

  std::string kind = lev <= 0 ? "INFORMATIVE MESSAGE," : lev == 1 ? "POTENTIALLY RECOVERABLE ERROR,"
                                                                  : "FATAL ERROR,";
  kind += lev == 2 ? " PROGRAM ABORTED." : " PROGRAM CONTINUES.";
  print_wrapped(" ***", -1, kind, default_wrap);

  print_wrapped(" *  ", -1, fortran_string(messg, messg_len), default_wrap);

  // "('ERROR NUMBER = ', I8)" with the leading blanks of the I8 field dropped.
  char number[16];
  std::snprintf(number, sizeof number, "%8d", static_cast<int>(num));
  const char* digits = number;
  while (*digits == ' ' && digits[1] != '\0') ++digits;
  print_wrapped(" *  ", -1, std::string("ERROR NUMBER = ") + digits, default_wrap);

  print_wrapped(" *  ", -1, " ", default_wrap);
  print_wrapped(" ***", -1, "END OF MESSAGE", default_wrap);
  print_wrapped("    ", 0, " ", default_wrap);

  if (lev == 2) {
    print_wrapped(" ***", -1, "JOB ABORT DUE TO FATAL ERROR.", default_wrap);
    fatal_stop();
  }
  std::fflush(nullptr);
}
