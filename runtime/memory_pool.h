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

memory_state get_memory_state();
void restore_memory_state(memory_state state);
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
