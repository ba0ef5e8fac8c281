// The result stream of a simulation to the plot viewer. Plain functions with
// unmangled names: initSendData once (opens the stream, sends the tag and the
// column names), sendPacket once per output point, closeSendData once.
//
// Frames: a signed 32-bit big-endian payload length, then the payload in
// Qt's data-stream format version 8 (integers and doubles big-endian, texts
// as a 32-bit byte count and UTF-16 code units; model names are taken byte by
// byte as Latin-1).
#ifndef KVC_SEND_DATA_H
#define KVC_SEND_DATA_H

#include "sim_data.h"

extern "C" {

// Opens the stream to the viewer (port from "sendDataPort" when set) and
// sends the tag frame "simulationDataStream-1.2" and the n column names.
// When no viewer can be reached or started, prints why on standard error and
// switches streaming off.
void initSendData(int n, const kvc_varInfo** names);

// Sends one point frame: the (name, value) pairs of a text packet of
// whitespace-separated words "name value name value ...". Does nothing when
// no stream is open.
void sendPacket(const char* packet);

// Ends the stream and releases its objects. Does nothing when none is open.
void closeSendData();

// Streaming switch: on when flag != 0.
void enableSendData(int flag);

// Port of the result stream (only its low 16 bits are used).
void setDataPort(int port);
}

#endif
