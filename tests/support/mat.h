// Test support: reading the MAT version 4 result files the runtime writes,
// from the MAT v4 format itself: a plain sequence of matrices, each a 20-byte
// header (type, rows, columns, imaginary flag, name length; little-endian
// 32-bit integers), the name with its zero byte, then the elements column by
// column (one byte each for text, type 51; eight for doubles, type 0).
//
// The reader is strict so that a test reading a result also notices a
// malformed one: a short header, a name without its zero byte, a matrix that
// runs past the end of the file, an unknown type or bytes after the last
// matrix throw std::runtime_error. Header-only.
#ifndef KVC_TESTS_SUPPORT_MAT_H
#define KVC_TESTS_SUPPORT_MAT_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "little_endian.h"
#include "run_program.h"

namespace kvc {
namespace test {

struct Matrix {
  int32_t type = -1, rows = -1, cols = -1, imag = -1;
  std::string name;
  std::string bytes;  // the raw data elements
  size_t offset = 0;  // of its header in the file

  std::vector<double> reals() const {
    std::vector<double> v(bytes.size() / 8);
    for (size_t i = 0; i < v.size(); ++i) v[i] = leF64(bytes, i * 8);
    return v;
  }
  // Column j of a text matrix without its zero padding.
  std::string column(int j) const {
    std::string s = bytes.substr(static_cast<size_t>(j) * rows, static_cast<size_t>(rows));
    return s.substr(0, s.find('\0'));
  }
};

// Splits the bytes of a file into its matrices.
inline std::vector<Matrix> readMat(const std::string& file) {
  std::vector<Matrix> out;
  size_t at = 0;
  while (at < file.size()) {
    Matrix m;
    m.offset = at;
    if (file.size() - at < 20) throw std::runtime_error("MAT: short header at " + std::to_string(at));
    m.type = static_cast<int32_t>(leU32(file, at));
    m.rows = static_cast<int32_t>(leU32(file, at + 4));
    m.cols = static_cast<int32_t>(leU32(file, at + 8));
    m.imag = static_cast<int32_t>(leU32(file, at + 12));
    const int32_t nameLength = static_cast<int32_t>(leU32(file, at + 16));
    at += 20;
    if (m.type != 0 && m.type != 51) throw std::runtime_error("MAT: unknown type at " + std::to_string(m.offset));
    if (m.rows < 0 || m.cols < 0) throw std::runtime_error("MAT: negative size at " + std::to_string(m.offset));
    if (nameLength < 1 || at + static_cast<size_t>(nameLength) > file.size() ||
        file[at + static_cast<size_t>(nameLength) - 1] != '\0')
      throw std::runtime_error("MAT: bad name at " + std::to_string(at));
    // The name ends at its first zero byte (more may follow it).
    m.name = file.substr(at, static_cast<size_t>(nameLength) - 1);
    m.name = m.name.substr(0, m.name.find('\0'));
    at += static_cast<size_t>(nameLength);
    const size_t element = m.type == 51 ? 1 : 8;
    const size_t n = static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols) * element;
    if (n > file.size() - at) throw std::runtime_error("MAT: matrix " + m.name + " runs past the end");
    m.bytes = file.substr(at, n);
    at += n;
    out.push_back(m);
  }
  return out;
}

// The matrix of that name; throws when there is none.
inline const Matrix& matrixNamed(const std::vector<Matrix>& mats, const std::string& name) {
  for (const Matrix& m : mats)
    if (m.name == name) return m;
  throw std::runtime_error("MAT: no matrix " + name);
}

// The Python of the system, which has scipy when python3-scipy is
// installed (a Python found first on the search path may not).
const char kSystemPython[] = "/usr/bin/python3";

// Whether kSystemPython can load MAT files with scipy.
inline bool haveScipy() {
  return fileExists(kSystemPython) && runProgram(kSystemPython, {"-c", "import scipy.io"}).status == 0;
}

}  // namespace test
}  // namespace kvc

#endif
