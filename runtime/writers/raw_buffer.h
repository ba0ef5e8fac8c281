// A heap block whose elements are left as allocated, for the writers'
// buffers: a large block comes from fresh pages that cost nothing until they
// are written, where a std::vector would write zeros over all of them at the
// start of every run.
#ifndef KVC_RAW_BUFFER_H
#define KVC_RAW_BUFFER_H

#include <cstddef>
#include <memory>
#include <type_traits>

namespace kvc {

template <class T>
class RawBuffer {
  static_assert(std::is_trivial<T>::value, "elements are not initialised");

 public:
  // n elements of undefined value (the old ones are released); throws
  // std::bad_alloc when there is no room.
  void allocate(size_t n) {
    data_.reset(new T[n]);
    size_ = n;
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }

 private:
  std::unique_ptr<T[]> data_;
  size_t size_ = 0;
};

}  // namespace kvc

#endif
