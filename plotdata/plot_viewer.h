// Connection to the external plot viewer "DERediRaduvi": the shared state of
// the plot data transmission (Static), the connection object (Connection),
// and the start of the viewer when nobody listens yet.
//
// The viewer accepts TCP connections on the IPv4 loopback address, port 7778
// for result and table streams and 7779 for drawing commands. All calls block
// the calling thread; there is no event loop. Single-threaded use only.
#ifndef KVC_PLOT_VIEWER_H
#define KVC_PLOT_VIEWER_H

class QTcpSocket;
class QDataStream;
class QByteArray;

class Connection {
 public:
  Connection() : viewerSocket(nullptr) {}
  // Does not delete the socket: the result stream owns it.
  ~Connection() {}

  // Path of the viewer program: "$VIDIDOZORIDO/bin/DERediRaduvi.exe", or
  // the bare "DERediRaduvi.exe" (found on the search path) when the variable
  // is not set. New text; the caller frees it with free().
  char* getExternalViewerFileName();

  // Starts the viewer (no arguments, working directory the temporary folder,
  // standard output and error to a new log file there). True when it runs.
  bool startExternalViewer();

  // A socket connected to the viewer (also kept in viewerSocket), or null.
  // Tries Static::port1 first, then starts the viewer and retries on its own
  // port (7778, or 7779 when flag is true).
  QTcpSocket* newConnection(bool flag);

  QTcpSocket* viewerSocket;
};

class Static {
 public:
  static bool enabled_;         // streaming switch of the simulation results
  static Connection* c;         // connection of the result stream
  static QDataStream* out;      // frame writer of the result stream (into block)
  static QByteArray* block;     // frame buffer of the result stream
  static QTcpSocket* socket;    // socket of the result stream
  static QTcpSocket socket2;    // drawing commands (port2)
  static QTcpSocket socket1;    // table command (port1)
  static int port2;             // 7779
  static int port1;             // 7778, replaced by setDataPort

  static bool enabled() { return enabled_; }

  // Connects socket2 (flag true) or socket1 (flag false) to the loopback
  // address unless it is connecting or connected already; starts the viewer
  // and retries when nobody listens. True when connected.
  static bool connect(bool flag);
};

#endif
