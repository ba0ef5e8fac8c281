// The result stream to the plot viewer, as the writers see it. The stream
// code itself (Qt) lives in a shared module loaded on the first open, so a
// run without streaming never maps Qt. The module is looked up beside the
// program: <program dir>/../lib/libkvc_plotstream.so, then
// <program dir>/libkvc_plotstream.so. When it cannot be loaded, a message
// says why, streaming is switched off and the run goes on.
#ifndef KVC_PLOT_STREAM_H
#define KVC_PLOT_STREAM_H

#include <string>

#include "sim_data.h"

namespace kvc {
namespace stream {

// Streaming switch (off at program start).
bool enabled();
void enable(bool on);

// Port of the stream; handed to the module now or when it is loaded. The
// module reads "sendDataPort" from the environment on every open as well.
void setPort(int port);

// Opens the stream and sends the n column names (loads the module first).
// Switches streaming off when the module cannot be loaded or the viewer
// cannot be reached.
void open(int n, const kvc_varInfo** names);
// One point packet; nothing when no stream is open.
void send(const char* packet);
// Ends the stream; nothing when none is open.
void close();

// Uses this module file instead of the lookup beside the program (tests).
void setModulePath(const std::string& path);

}  // namespace stream
}  // namespace kvc

#endif
