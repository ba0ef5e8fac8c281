// The memory pool: requests and refusals, marks, the bracket that restores
// on every way out, clearing and printing.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "memory_pool.h"
#include "model_template.h"
#include "simulation_runtime.h"

namespace {

// Every test starts from an empty pool and leaves it empty.
struct Pool : ::testing::Test {
  // current_state is a global that every alloc and free call moves, so each test resets all seven
  // marks to zero; without this, addresses and mark values would depend on the tests run before.
  void SetUp() override { current_state = memory_state{0, 0, 0, 0, 0, 0, 0}; }
  void TearDown() override { current_state = memory_state{0, 0, 0, 0, 0, 0, 0}; }
};

// One buffer of the pool, seen through its operations.
struct Buffer {
  const char* name;
  void* (*alloc)(int);
  void (*release)(int);
  // Pointer to this buffer's mark inside memory_state, read and written through
  // current_state.*mark so that one loop can test all buffers.
  sim_int memory_state::*mark;
  // A request is refused when mark + n would reach capacity, so at most capacity - 1 elements are
  // ever in use.
  int capacity;
  size_t elementSize;
  // Condition texts expected in the refusal message and on stderr; their spacing differs from
  // buffer to buffer and must match exactly.
  const char* allocCondition;
  const char* freeCondition;
};

// Adapts each typed allocator returning T* to the common void*(int) signature of Buffer::alloc,
// with one instantiation per buffer chosen at compile time.
template <class T, T* (*F)(int)>
void* allocAsVoid(int n) {
  return static_cast<void*>(F(n));
}

const Buffer kBuffers[] = {
    {"real", allocAsVoid<pool_real, real_alloc>, real_free, &memory_state::real_buffer_ptr,
     NR_REAL_ELEMENTS, sizeof(pool_real), "current_state.real_buffer_ptr + n < NR_REAL_ELEMENTS",
     "current_state.real_buffer_ptr>=n"},
    {"integer", allocAsVoid<pool_integer, integer_alloc>, integer_free,
     &memory_state::integer_buffer_ptr, NR_INTEGER_ELEMENTS, sizeof(pool_integer),
     "current_state.integer_buffer_ptr +n < NR_INTEGER_ELEMENTS",
     "current_state.integer_buffer_ptr>=n"},
    {"string", allocAsVoid<pool_string, string_alloc>, string_free,
     &memory_state::string_buffer_ptr, NR_STRING_ELEMENTS, sizeof(pool_string),
     "current_state.string_buffer_ptr +n < NR_STRING_ELEMENTS", "current_state.string_buffer_ptr>=n"},
    {"boolean", allocAsVoid<pool_boolean, boolean_alloc>, boolean_free,
     &memory_state::boolean_buffer_ptr, NR_BOOLEAN_ELEMENTS, sizeof(pool_boolean),
     "current_state.boolean_buffer_ptr +n < NR_BOOLEAN_ELEMENTS",
     "current_state.boolean_buffer_ptr>=n"},
    {"size", allocAsVoid<pool_size, size_alloc>, size_free, &memory_state::size_buffer_ptr,
     NR_SIZE_ELEMENTS, sizeof(pool_size), "n + current_state.size_buffer_ptr < NR_SIZE_ELEMENTS",
     "current_state.size_buffer_ptr>=n"},
    {"index", allocAsVoid<pool_index, index_alloc>, index_free, &memory_state::index_buffer_ptr,
     NR_INDEX_ELEMENTS, sizeof(pool_index), "n + current_state.index_buffer_ptr < NR_INDEX_ELEMENTS",
     "current_state.index_buffer_ptr>=n"},
    {"char", allocAsVoid<pool_char, char_alloc>, char_free, &memory_state::char_buffer_ptr,
     NR_CHAR_ELEMENTS, sizeof(pool_char), "n + current_state.char_buffer_ptr < NR_CHAR_ELEMENTS",
     "current_state.char_buffer_ptr>=n"},
};

// Runs f, expecting a refusal that names condition; returns the message.
template <class F>
void expectRefused(F f, const std::string& condition) {
  // Snapshot taken before the call so that memcmp can show that a refused request left every mark
  // unchanged, byte for byte.
  memory_state before = current_state;
  testing::internal::CaptureStderr();
  try {
    // A refusal must arrive as TerminateSimulationException; a normal return marks the test failed
    // but lets it go on.
    f();
    ADD_FAILURE() << "not refused: " << condition;
  } catch (const TerminateSimulationException& e) {
    EXPECT_NE(e.message.find(condition), std::string::npos) << e.message;
  }
  // Besides throwing, a refusal must write to stderr a line naming "memory_pool" and the same
  // condition.
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("memory_pool"), std::string::npos) << err;
  EXPECT_NE(err.find(condition), std::string::npos) << err;
  EXPECT_EQ(std::memcmp(&before, &current_state, sizeof before), 0) << "a mark changed";
}

TEST_F(Pool, RequestsAndRefusals) {
  for (const Buffer& b : kBuffers) {
    SCOPED_TRACE(b.name);
    // Reset inside the loop because all seven buffers share this one test.
    current_state = memory_state{0, 0, 0, 0, 0, 0, 0};
    // Two requests of 3 lie 3 elements apart; a request of 0 gives the next
    // free element and takes nothing.
    char* first = static_cast<char*>(b.alloc(3));
    char* second = static_cast<char*>(b.alloc(3));
    // Distance in bytes: for an 8-byte element, 3 elements lie 24 bytes apart.
    EXPECT_EQ(second - first, static_cast<long>(3 * b.elementSize));
    char* next = static_cast<char*>(b.alloc(0));
    EXPECT_EQ(next - second, static_cast<long>(3 * b.elementSize));
    // 3 + 3 + 0 elements taken.
    EXPECT_EQ(current_state.*b.mark, 6);
    b.release(6);
    EXPECT_EQ(current_state.*b.mark, 0);
    EXPECT_EQ(b.alloc(1), static_cast<void*>(first));  // released elements are handed out again
    b.release(1);

    // At capacity - 2 one more element fits; the next would reach capacity.
    current_state.*b.mark = b.capacity - 2;
    // capacity - 2 + 1 < capacity passes; afterwards capacity - 1 + 1 equals capacity, so the next
    // request fails the test.
    b.alloc(1);
    EXPECT_EQ(current_state.*b.mark, b.capacity - 1);
    expectRefused([&] { b.alloc(1); }, b.allocCondition);
    // A huge count cannot wrap the capacity test around.
    expectRefused([&] { b.alloc(INT_MAX); }, b.allocCondition);
    // Negative counts are refused by their own "n>=0" check, both when allocating and when
    // releasing.
    expectRefused([&] { b.alloc(-1); }, "n>=0");
    expectRefused([&] { b.release(-1); }, "n>=0");
    current_state.*b.mark = 2;
    // Releasing 3 from a mark of 2 would push it below zero.
    expectRefused([&] { b.release(3); }, b.freeCondition);
    b.release(2);
    EXPECT_EQ(current_state.*b.mark, 0);
  }
}

TEST_F(Pool, MarksSaveAndRestore) {
  memory_state mark = get_memory_state();
  // Restoring the marks just read must leave the state unchanged.
  restore_memory_state(get_memory_state());  // changes nothing
  EXPECT_EQ(std::memcmp(&mark, &current_state, sizeof mark), 0);
  pool_real* a = real_alloc(2);
  real_alloc(5);
  char_alloc(4);
  integer_alloc(1);
  // One restore rewinds the char and integer buffers as well as the real one.
  restore_memory_state(mark);
  EXPECT_EQ(real_alloc(1), a);  // the first of the released elements again
  EXPECT_EQ(current_state.char_buffer_ptr, 0);
  EXPECT_EQ(current_state.integer_buffer_ptr, 0);
}

TEST_F(Pool, RestoringAMarkOutsideItsBufferIsRefused) {
  struct Case {
    const char* what;
    memory_state state;
  };
  const Case cases[] = {
      {"negative real mark", {-1, 0, 0, 0, 0, 0, 0}},
      {"real mark at capacity", {NR_REAL_ELEMENTS, 0, 0, 0, 0, 0, 0}},
      {"char mark beyond capacity", {0, 0, 0, 0, 0, 0, NR_CHAR_ELEMENTS + 5}},
      {"string mark negative", {0, 0, -7, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Nonzero marks, so that a rejected restore which changed any field would show in the memcmp
    // below; this refusal prints but does not throw.
    current_state = memory_state{1, 2, 3, 4, 5, 6, 7};
    testing::internal::CaptureStderr();
    restore_memory_state(c.state);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("memory_pool"), std::string::npos);
    memory_state unchanged{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(std::memcmp(&unchanged, &current_state, sizeof unchanged), 0);
  }
  // The last valid marks are accepted.
  memory_state top{NR_REAL_ELEMENTS - 1, NR_INTEGER_ELEMENTS - 1, NR_STRING_ELEMENTS - 1,
                   NR_BOOLEAN_ELEMENTS - 1, NR_SIZE_ELEMENTS - 1, NR_INDEX_ELEMENTS - 1,
                   NR_CHAR_ELEMENTS - 1};
  // A mark of capacity - 1 is the highest that restore accepts, matching the allocation limit.
  restore_memory_state(top);
  EXPECT_EQ(std::memcmp(&top, &current_state, sizeof top), 0);
}

TEST_F(Pool, BracketRestoresOnEveryWayOut) {
  real_alloc(3);
  memory_state outer = get_memory_state();
  try {
    // A bracket restores, on leaving its scope, the marks it found when it was created; the inner
    // one rewinds integer to 0, and real stays at 3 + 10 = 13 until the throw unwinds the outer
    // one.
    kvc::PoolBracket bracket;
    real_alloc(10);
    {
      kvc::PoolBracket inner;
      integer_alloc(4);
    }
    EXPECT_EQ(current_state.integer_buffer_ptr, 0);
    EXPECT_EQ(current_state.real_buffer_ptr, 13);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(std::memcmp(&outer, &current_state, sizeof outer), 0);
}

TEST_F(Pool, ClearAndPrint) {
  current_state = memory_state{5, 5, 5, 5, 5, 5, 5};
  clear_current_state();
  // Clearing zeroes every mark except the fifth and sixth, which are size and index by the order
  // of the fields in memory_state.
  memory_state expected{0, 0, 0, 0, 5, 5, 0};
  EXPECT_EQ(std::memcmp(&expected, &current_state, sizeof expected), 0);

  testing::internal::CaptureStdout();
  print_state(memory_state{1, 2, 3, 4, 5, 6, 7});
  current_state = memory_state{10, 20, 30, 40, 50, 60, 70};
  print_current_state();
  std::string out = testing::internal::GetCapturedStdout();
  // The printout shows real, integer, string, boolean and char only; the size and index values (5,
  // 6 and 50, 60) never appear.
  EXPECT_EQ(out,
            "=== State ===\nreal index: 1\ninteger index: 2\nstring index: 3\nboolean: 4\nchar: 7\n"
            "=== Current state ===\nreal index: 10\ninteger index: 20\nstring index: 30\n"
            "boolean: 40\nchar: 70\n");
}

}  // namespace
