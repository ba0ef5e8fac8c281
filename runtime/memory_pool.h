// Memory pool for temporary arrays of model code: seven statically reserved,
// typed buffers used as stacks. A mark (memory_state) saved on entry to a
// model entry point and restored on every way out releases everything taken
// in between.
#ifndef KVC_MEMORY_POOL_H
#define KVC_MEMORY_POOL_H

#include "sim_int.h"

#define NR_REAL_ELEMENTS 1000000
#define NR_INTEGER_ELEMENTS 1000000
#define NR_STRING_ELEMENTS 10000
#define NR_BOOLEAN_ELEMENTS 10000
#define NR_SIZE_ELEMENTS 1000000
#define NR_INDEX_ELEMENTS 1000000
#define NR_CHAR_ELEMENTS 10000

typedef double pool_real;
typedef sim_int pool_integer;
typedef const char* pool_string;
typedef signed char pool_boolean;
typedef sim_int pool_size;
typedef sim_int pool_index;
typedef char pool_char;

// Fill marks: element counts in use, one per buffer.
typedef struct memory_state {
  sim_int real_buffer_ptr;
  sim_int integer_buffer_ptr;
  sim_int string_buffer_ptr;
  sim_int boolean_buffer_ptr;
  sim_int size_buffer_ptr;
  sim_int index_buffer_ptr;
  sim_int char_buffer_ptr;
} memory_state;

extern memory_state current_state;

// Reports a mark that lies outside its buffer (see restore_memory_state).
void memory_state_refused(const memory_state& state);

// The pool bracket of every model entry point: take the mark on entry,
// restore it on the way out. Inline, and the mark passed by reference, so
// the bracket costs a few moves and compares per call.
inline memory_state get_memory_state() { return current_state; }

// A mark outside its buffer would let the next request hand out memory
// beyond the buffer. Such a mark cannot come from get_memory_state(); it is
// refused as a whole (no mark changes) and reported. This runs in
// destructors of pool brackets, so it never throws.
inline void restore_memory_state(const memory_state& state) {
  if (static_cast<unsigned>(state.real_buffer_ptr) < NR_REAL_ELEMENTS &&
      static_cast<unsigned>(state.integer_buffer_ptr) < NR_INTEGER_ELEMENTS &&
      static_cast<unsigned>(state.string_buffer_ptr) < NR_STRING_ELEMENTS &&
      static_cast<unsigned>(state.boolean_buffer_ptr) < NR_BOOLEAN_ELEMENTS &&
      static_cast<unsigned>(state.size_buffer_ptr) < NR_SIZE_ELEMENTS &&
      static_cast<unsigned>(state.index_buffer_ptr) < NR_INDEX_ELEMENTS &&
      static_cast<unsigned>(state.char_buffer_ptr) < NR_CHAR_ELEMENTS) {
    current_state = state;
  } else {
    memory_state_refused(state);
  }
}
void clear_current_state();
void print_current_state();
void print_state(memory_state state);

pool_real* real_alloc(int n);
pool_integer* integer_alloc(int n);
pool_string* string_alloc(int n);
pool_boolean* boolean_alloc(int n);
pool_size* size_alloc(int n);
pool_index* index_alloc(int n);
pool_char* char_alloc(int n);

void real_free(int n);
void integer_free(int n);
void string_free(int n);
void boolean_free(int n);
void size_free(int n);
void index_free(int n);
void char_free(int n);

#endif
