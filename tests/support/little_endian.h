// Test support: fields of little-endian binary files (the profiling data
// file) read from a byte string. Header-only.
#ifndef KVC_TESTS_SUPPORT_LITTLE_ENDIAN_H
#define KVC_TESTS_SUPPORT_LITTLE_ENDIAN_H

#include <cstdint>
#include <cstring>
#include <string>

namespace kvc {
namespace test {

// The unsigned 32-bit integer at byte offset at.
inline uint32_t leU32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

// The 64-bit IEEE real at byte offset at.
inline double leF64(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

}  // namespace test
}  // namespace kvc

#endif
