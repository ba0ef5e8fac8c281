// The result stream as a module loaded on demand: the Qt-based stream code
// is built into a shared module of its own (libkvc_plotstream.so), so that a
// program maps Qt only when a run streams to the plot viewer. The module
// exports one function, kvc_plot_stream_functions, returning this table of
// the stream's entry points.
#ifndef KVC_PLOT_STREAM_MODULE_H
#define KVC_PLOT_STREAM_MODULE_H

#include "sim_data.h"

extern "C" {

// Raised whenever the table's layout changes; the loader refuses a module
// of another layout.
#define KVC_PLOT_STREAM_TABLE_VERSION 1

struct kvc_plot_stream_table {
  int version;      // KVC_PLOT_STREAM_TABLE_VERSION of the module
  int size;         // sizeof(kvc_plot_stream_table) of the module
  void (*initSendData)(int n, const kvc_varInfo** names);
  void (*sendPacket)(const char* packet);
  void (*closeSendData)();
  void (*enableSendData)(int flag);
  void (*setDataPort)(int port);
  int (*sendDataEnabled)();  // the module's streaming switch (off after a failed open)
};

typedef const kvc_plot_stream_table* (*kvc_plot_stream_functions_fn)();

#define KVC_PLOT_STREAM_ENTRY "kvc_plot_stream_functions"
#define KVC_PLOT_STREAM_MODULE_NAME "libkvc_plotstream.so"
}

#endif
