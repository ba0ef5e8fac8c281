// The comparator of the start-up benchmark: a C++ hello world that links
// the C++ standard library only.
#include <iostream>

int main() {
  std::cout << "Hello, world!" << std::endl;
  return 0;
}
