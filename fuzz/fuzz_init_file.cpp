// Fuzz target: the init-file reader on any bytes. A bad file must end in an
// InitFileError, never in a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_model.h"
#include "init_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  sim_DATA* d = fuzzModel();
  std::istringstream in(std::string(reinterpret_cast<const char*>(bytes), size));
  kvc::InitFileSettings settings;
  try {
    kvc::readInitFile(in, "fuzz_init.txt", nullptr, d, &settings);
  } catch (const kvc::InitFileError&) {
  }
  return 0;
}
