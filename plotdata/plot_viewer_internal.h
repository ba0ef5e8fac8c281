// Helpers shared by the plot data transmission's sources.
#ifndef KVC_PLOT_VIEWER_INTERNAL_H
#define KVC_PLOT_VIEWER_INTERNAL_H

#include <clocale>
#include <string>

class QTcpSocket;

namespace kvc {
namespace plot {

extern const int kConnectWaitMs;

// The port a viewer started by the stream opens for the data (7778); the
// stream connects there after starting it. Tests that start a stand-in
// viewer on a free port of their own point it there (in a program, through
// the environment variable "KVC_VIEWER_DATA_PORT", read by initSendData).
extern int startedViewerDataPort;

// Restores the process locale on scope exit, so that nothing Qt does while
// streaming changes how the runtime prints numbers.
class LocaleGuard {
 public:
  LocaleGuard();
  ~LocaleGuard();
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;

 private:
  std::string saved_;
};

// The socket's error text in the local encoding.
std::string errorText(const QTcpSocket* s);

// One connection request to the loopback address; true when connected at
// once or within waitMs.
bool connectOnce(QTcpSocket* s, int port, int waitMs);

// Up to 101 requests to port (read again each time), each waiting up to
// 5000 ms, with a short pause after a request that was refused at once.
// With report set, a failure of all of them is printed on standard error as
// one line.
bool retryConnect(QTcpSocket* s, const int& port, bool report);

// The viewer's log file: created without following symbolic links; see
// plot_viewer.cpp. -1 when it cannot be created safely.
int openLogFile(const std::string& path);

// tmp + "/Kestrova-PlotViewer-" + clock() as "%05.4f" + "-.log".
std::string logFileName(const std::string& tmp);

}  // namespace plot
}  // namespace kvc

#endif
