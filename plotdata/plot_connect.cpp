// The sockets of the table and drawing commands and their connection.
// Kept apart from the result stream so that a program links these two
// socket objects only when it uses the commands.
#include <QHostAddress>
#include <QTcpSocket>

#include "plot_viewer.h"
#include "plot_viewer_internal.h"

// Built before main, destroyed at program end in reverse order (socket2
// first).
QTcpSocket Static::socket1(nullptr);
QTcpSocket Static::socket2(nullptr);

bool Static::connect(bool flag) {
  using namespace kvc::plot;
  LocaleGuard locale;
  QTcpSocket& s = flag ? socket2 : socket1;
  const int& port = flag ? port2 : port1;
  const int firstWaitMs = flag ? 5000 : 500;
  if (s.state() != QAbstractSocket::UnconnectedState) return true;
  if (connectOnce(&s, static_cast<quint16>(port), firstWaitMs)) return true;
  if (!Connection().startExternalViewer()) return false;
  return retryConnect(&s, port, false);
}
