// Loader of the stream module: resolves the module's function table with
// dlopen on the first open and forwards the stream calls to it.
#include "plot_stream.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "plot_stream_module.h"

namespace kvc {
namespace stream {

namespace {

bool switchOn = false;
bool portSet = false;
int port = 0;
std::string modulePath;                      // empty: look beside the program
const kvc_plot_stream_table* table = nullptr;  // the loaded module's functions
bool loadFailed = false;                     // reported once, not tried again

// Directory of the running program ("" when /proc cannot tell).
std::string programDirectory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string p(path, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

// Tries the candidates in order; on failure the reason of the last one.
void* openModule(std::string* tried, std::string* reason) {
  std::string candidates[2];
  int count = 0;
  if (!modulePath.empty()) {
    candidates[count++] = modulePath;
  } else {
    std::string dir = programDirectory();
    if (!dir.empty()) {
      candidates[count++] = dir + "/../lib/" KVC_PLOT_STREAM_MODULE_NAME;
      candidates[count++] = dir + "/" KVC_PLOT_STREAM_MODULE_NAME;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (!tried->empty()) *tried += ", ";
    *tried += candidates[i];
    // Only a full path is ever opened: never a search of the library path.
    if (candidates[i].empty() || candidates[i][0] != '/') {
      *reason = "not an absolute path";
      continue;
    }
    void* handle = dlopen(candidates[i].c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return handle;
    const char* e = dlerror();
    *reason = e ? e : "unknown error";
  }
  if (count == 0) *reason = "the program's directory is unknown";
  return nullptr;
}

bool load() {
  if (table != nullptr) return true;
  if (loadFailed) return false;
  std::string tried, reason;
  void* handle = openModule(&tried, &reason);
  if (handle != nullptr) {
    auto entry = reinterpret_cast<kvc_plot_stream_functions_fn>(dlsym(handle, KVC_PLOT_STREAM_ENTRY));
    const kvc_plot_stream_table* t = entry ? entry() : nullptr;
    if (t != nullptr && t->version == KVC_PLOT_STREAM_TABLE_VERSION &&
        t->size == static_cast<int>(sizeof(kvc_plot_stream_table))) {
      table = t;  // the module stays loaded until the program ends
      if (portSet) table->setDataPort(port);
      return true;
    }
    reason = entry ? "the module's function table does not match this program"
                   : "the module has no entry " KVC_PLOT_STREAM_ENTRY;
    dlclose(handle);
  }
  loadFailed = true;
  std::fflush(stdout);
  std::fprintf(stderr,
               "simulation runtime: streaming to the plot viewer is off: the stream module could not "
               "be loaded (%s): %s\n",
               tried.empty() ? KVC_PLOT_STREAM_MODULE_NAME : tried.c_str(), reason.c_str());
  std::fflush(stderr);
  return false;
}

}  // namespace

bool enabled() { return switchOn; }

void enable(bool on) { switchOn = on; }

void setPort(int p) {
  port = p;
  portSet = true;
  if (table != nullptr) table->setDataPort(p);
}

void open(int n, const kvc_varInfo** names) {
  if (!load()) {
    switchOn = false;
    return;
  }
  table->enableSendData(1);
  table->initSendData(n, names);
  if (!table->sendDataEnabled()) switchOn = false;  // no viewer: the module switched off
}

void send(const char* packet) {
  if (table != nullptr) table->sendPacket(packet);
}

void close() {
  if (table != nullptr) table->closeSendData();
}

void setModulePath(const std::string& path) {
  modulePath = path;
  loadFailed = false;
}

}  // namespace stream
}  // namespace kvc
