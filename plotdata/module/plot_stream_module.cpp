// Entry point of the stream module: the table of the stream's functions.
// Everything else in the module has hidden visibility, so the module's Qt
// users never bind to, or interpose on, symbols of the loading program.
#include "plot_stream_module.h"

#include "plot_viewer.h"
#include "send_data.h"

namespace {

int sendDataEnabled() { return Static::enabled() ? 1 : 0; }

const kvc_plot_stream_table kTable = {
    KVC_PLOT_STREAM_TABLE_VERSION,
    static_cast<int>(sizeof(kvc_plot_stream_table)),
    initSendData,
    sendPacket,
    closeSendData,
    enableSendData,
    setDataPort,
    sendDataEnabled,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const kvc_plot_stream_table* kvc_plot_stream_functions() {
  return &kTable;
}
