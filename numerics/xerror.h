// Diagnostics of the numerical solver library.
//
// All output goes through libf2c's formatted output on unit 6 (standard
// output) and is flushed after every message, so it interleaves in order
// with C stdio and C++ stream output. A character argument is followed, at
// the end of the argument list, by its hidden length (the f2c convention,
// ftnlen = 32-bit int).
#ifndef KVC_XERROR_H
#define KVC_XERROR_H

#include "sim_int.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes " " + the first NMES characters of MSG as one line, then
//   NI = 1: "      In above message,  I1 =" I1 (i10)
//   NI = 2: the same followed by "   I2 =" I2 (i10)
//   NR = 1: "      In above message,  R1 =" R1 (e21.13)
//   NR = 2: "      In above,  R1 =" R1 (e21.13) "   R2 =" R2 (e21.13)
// NERR is not written. LEVEL 2 ends the process with a non-zero status after
// the text; other levels return. NMES is limited to MSG_LEN.
void xerrwv_(const char* msg, sim_int* nmes, sim_int* nerr, sim_int* level,
             sim_int* ni, sim_int* i1, sim_int* i2, sim_int* nr, double* r1,
             double* r2, sim_int msg_len);

// Compact SLATEC error-message package: no message counting, no saved
// messages, no traceback; recoverable errors (LEVEL 1) continue.
// xermsg_ writes the framed message of routine SUBROU in library LIBRAR;
// LEVEL -1..2, NERR in -9999999..99999999 and != 0, otherwise it reports the
// invalid call and stops. LEVEL 2 stops after the message. A stop ends the
// process with a non-zero status.
void xermsg_(const char* librar, const char* subrou, const char* messg,
             sim_int* nerr, sim_int* level, sim_int librar_len,
             sim_int subrou_len, sim_int messg_len);
// Writes MESSG as lines of at most NWRAP (16..132) characters, each preceded
// by the first NPREF characters of PREFIX (its whole length when NPREF < 0,
// at most 16), to every unit of the unit list; "$$" starts a new line.
void xerprn_(const char* prefix, sim_int* npref, const char* messg,
             sim_int* nwrap, sim_int prefix_len, sim_int messg_len);
// Ends the process with a non-zero status.
void xerhlt_(const char* messg, sim_int messg_len);
// Unit list of the message package (at most 5 units; unit 0 stands for the
// standard output unit). xgetua_ returns it, xsetua_ replaces it.
void xgetua_(sim_int* iunita, sim_int* n);
void xsetua_(sim_int* iunita, sim_int* n);

#ifdef __cplusplus
}
#endif

#endif
