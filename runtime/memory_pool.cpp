// Memory pool for temporary arrays of model code: seven static typed buffers
// used as stacks. A request hands out the next free elements of one buffer;
// returning to a saved mark releases everything taken since.
//
// A refused request (negative count, a request that would reach the
// capacity, a release of more than is in use) is a fault of the model code.
// It changes no mark, is reported on standard error with the broken
// condition and the source name "memory_pool", and ends the current run with
// a TerminateSimulationException, so the result file of the run is still
// finished by the driver.
#include <cstdint>
#include <cstdio>
#include <string>

#include "memory_pool.h"
#include "simulation_runtime.h"

memory_state current_state = {0, 0, 0, 0, 0, 0, 0};

namespace {

pool_real real_buffer[NR_REAL_ELEMENTS];
pool_integer integer_buffer[NR_INTEGER_ELEMENTS];
pool_string string_buffer[NR_STRING_ELEMENTS];
pool_boolean boolean_buffer[NR_BOOLEAN_ELEMENTS];
pool_size size_buffer[NR_SIZE_ELEMENTS];
pool_index index_buffer[NR_INDEX_ELEMENTS];
pool_char char_buffer[NR_CHAR_ELEMENTS];

[[noreturn]] void refuse(const char* condition) {
  std::string message = std::string("memory_pool: request refused, condition failed: ") + condition;
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  throw TerminateSimulationException(globalData ? globalData->timeValue : 0.0, message + "\n");
}

// One buffer's allocation: both checks before any change. The sum is formed
// in 64 bits so that a huge count cannot wrap around the capacity test.
template <class T>
T* take(T* buffer, sim_int& mark, int n, int64_t capacity, const char* capacityCondition) {
  if (n < 0) refuse("n>=0");
  if (static_cast<int64_t>(mark) + n >= capacity) refuse(capacityCondition);
  T* first = buffer + mark;
  mark += n;
  return first;
}

void release(sim_int& mark, int n, const char* condition) {
  if (n < 0) refuse("n>=0");
  if (mark < n) refuse(condition);
  mark -= n;
}

}  // namespace

void memory_state_refused(const memory_state& state) {
  std::fprintf(stderr,
               "memory_pool: restore refused, a mark lies outside its buffer (real %d, integer %d, "
               "string %d, boolean %d, size %d, index %d, char %d)\n",
               state.real_buffer_ptr, state.integer_buffer_ptr, state.string_buffer_ptr,
               state.boolean_buffer_ptr, state.size_buffer_ptr, state.index_buffer_ptr,
               state.char_buffer_ptr);
  std::fflush(stderr);
}

void clear_current_state() {
  current_state.real_buffer_ptr = 0;
  current_state.integer_buffer_ptr = 0;
  current_state.string_buffer_ptr = 0;
  current_state.boolean_buffer_ptr = 0;
  current_state.char_buffer_ptr = 0;
}

namespace {
void printMarks(const memory_state& s) {
  std::printf("real index: %d\n", s.real_buffer_ptr);
  std::printf("integer index: %d\n", s.integer_buffer_ptr);
  std::printf("string index: %d\n", s.string_buffer_ptr);
  std::printf("boolean: %d\n", s.boolean_buffer_ptr);
  std::printf("char: %d\n", s.char_buffer_ptr);
}
}  // namespace

void print_current_state() {
  std::printf("=== Current state ===\n");
  printMarks(current_state);
}

void print_state(memory_state state) {
  std::printf("=== State ===\n");
  printMarks(state);
}

pool_real* real_alloc(int n) {
  return take(real_buffer, current_state.real_buffer_ptr, n, NR_REAL_ELEMENTS,
              "current_state.real_buffer_ptr + n < NR_REAL_ELEMENTS");
}
pool_integer* integer_alloc(int n) {
  return take(integer_buffer, current_state.integer_buffer_ptr, n, NR_INTEGER_ELEMENTS,
              "current_state.integer_buffer_ptr +n < NR_INTEGER_ELEMENTS");
}
pool_string* string_alloc(int n) {
  return take(string_buffer, current_state.string_buffer_ptr, n, NR_STRING_ELEMENTS,
              "current_state.string_buffer_ptr +n < NR_STRING_ELEMENTS");
}
pool_boolean* boolean_alloc(int n) {
  return take(boolean_buffer, current_state.boolean_buffer_ptr, n, NR_BOOLEAN_ELEMENTS,
              "current_state.boolean_buffer_ptr +n < NR_BOOLEAN_ELEMENTS");
}
pool_size* size_alloc(int n) {
  return take(size_buffer, current_state.size_buffer_ptr, n, NR_SIZE_ELEMENTS,
              "n + current_state.size_buffer_ptr < NR_SIZE_ELEMENTS");
}
pool_index* index_alloc(int n) {
  return take(index_buffer, current_state.index_buffer_ptr, n, NR_INDEX_ELEMENTS,
              "n + current_state.index_buffer_ptr < NR_INDEX_ELEMENTS");
}
pool_char* char_alloc(int n) {
  return take(char_buffer, current_state.char_buffer_ptr, n, NR_CHAR_ELEMENTS,
              "n + current_state.char_buffer_ptr < NR_CHAR_ELEMENTS");
}

void real_free(int n) { release(current_state.real_buffer_ptr, n, "current_state.real_buffer_ptr>=n"); }
void integer_free(int n) {
  release(current_state.integer_buffer_ptr, n, "current_state.integer_buffer_ptr>=n");
}
void string_free(int n) {
  release(current_state.string_buffer_ptr, n, "current_state.string_buffer_ptr>=n");
}
void boolean_free(int n) {
  release(current_state.boolean_buffer_ptr, n, "current_state.boolean_buffer_ptr>=n");
}
void size_free(int n) { release(current_state.size_buffer_ptr, n, "current_state.size_buffer_ptr>=n"); }
void index_free(int n) {
  release(current_state.index_buffer_ptr, n, "current_state.index_buffer_ptr>=n");
}
void char_free(int n) { release(current_state.char_buffer_ptr, n, "current_state.char_buffer_ptr>=n"); }
