// Start of the plot viewer and connection to it.
#include "plot_viewer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "plot_viewer_internal.h"

bool Static::enabled_ = false;
Connection* Static::c = nullptr;
QDataStream* Static::out = nullptr;
QByteArray* Static::block = nullptr;
QTcpSocket* Static::socket = nullptr;
int Static::port2 = 7779;
int Static::port1 = 7778;

namespace kvc {
namespace plot {

int startedViewerDataPort = 7778;
const int kViewerPortDraw = 7779;
const int kConnectAttempts = 101;
const int kConnectWaitMs = 5000;
// A refused connection returns at once on the loopback interface; without a
// pause the retries after starting the viewer would all be spent before it
// has opened its port.
const int kRetryPauseMs = 100;

LocaleGuard::LocaleGuard() {
  const char* now = setlocale(LC_ALL, nullptr);
  saved_ = now ? now : "C";
}

LocaleGuard::~LocaleGuard() { setlocale(LC_ALL, saved_.c_str()); }

std::string errorText(const QTcpSocket* s) { return s->errorString().toLocal8Bit().toStdString(); }

bool connectOnce(QTcpSocket* s, int port, int waitMs) {
  if (s->state() != QAbstractSocket::UnconnectedState) s->abort();
  s->connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port),
                   QIODevice::ReadWrite);
  // A connection that is complete right after the request is a success.
  if (s->state() == QAbstractSocket::ConnectedState) return true;
  return s->waitForConnected(waitMs);
}

bool retryConnect(QTcpSocket* s, const int& port, bool report) {
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    auto begin = std::chrono::steady_clock::now();
    if (connectOnce(s, port, kConnectWaitMs)) return true;
    if (report && attempt + 1 == kConnectAttempts) {
      // One line for all attempts, not one per attempt.
      std::fprintf(stderr, "Could not connect to socket because: %s (%d attempts)\n",
                   errorText(s).c_str(), kConnectAttempts);
      std::fflush(stderr);
    }
    auto spent = std::chrono::steady_clock::now() - begin;
    auto pause = std::chrono::milliseconds(kRetryPauseMs) - spent;
    if (attempt + 1 < kConnectAttempts && pause > std::chrono::milliseconds(0))
      std::this_thread::sleep_for(pause);
  }
  return false;
}

namespace {

// A process whose standard output and error go to an already opened file
// descriptor (the viewer's log file), set up in the child before exec.
class ViewerProcess : public QProcess {
 public:
  explicit ViewerProcess(int logFd) : QProcess(nullptr), logFd_(logFd) {}

 protected:
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  void setupChildProcess() override {
    // Runs in the child between fork and exec: only async-signal-safe calls.
    if (logFd_ >= 0) {
      dup2(logFd_, 1);
      dup2(logFd_, 2);
    }
    // The simulation programs ignore SIGPIPE and SIGXFSZ for themselves;
    // the viewer gets their default action, as when a user starts it.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
  }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

 private:
  int logFd_;
};

}  // namespace

// Opens the log file for writing, truncated, without following a symbolic
// link and without taking over a file that another user placed there:
// a new file is created exclusively; an existing one is reused only when it
// is a regular file of ours with no other name. -1 (errno set) otherwise.
int openLogFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 || errno != EEXIST) return fd;
  fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
      ftruncate(fd, 0) != 0) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string logFileName(const std::string& tmp) {
  // "%05.4f" of the processor clock, without the locale's decimal point.
  char num[64];
  std::to_chars_result r = std::to_chars(num, num + sizeof num - 1,
                                         static_cast<double>(std::clock()),
                                         std::chars_format::fixed, 4);
  std::string c(num, r.ptr);
  while (c.size() < 5) c.insert(c.begin(), '0');
  return tmp + "/Kestrova-PlotViewer-" + c + "-.log";
}

}  // namespace plot
}  // namespace kvc

char* Connection::getExternalViewerFileName() {
  std::string name;
  if (const char* home = std::getenv("VIDIDOZORIDO")) name = std::string(home) + "/bin/";
  name += "DERediRaduvi";
  name += ".exe";
  return strdup(name.c_str());
}

bool Connection::startExternalViewer() {
  using namespace kvc::plot;
  LocaleGuard locale;
  char* nameText = getExternalViewerFileName();
  std::string name = nameText ? nameText : "";
  std::free(nameText);

  const std::string tmp = QDir::tempPath().toLocal8Bit().toStdString();
  const std::string logPath = logFileName(tmp);
  int logFd = openLogFile(logPath);
  // A start that fails removes the log file it made: no viewer ever writes
  // to it.
  const bool logCreated = logFd >= 0;
  if (logFd < 0) {
    std::fprintf(stderr,
                 "simulation runtime: the plot viewer's log file %s could not be created (%s); "
                 "its output is discarded\n",
                 logPath.c_str(), std::strerror(errno));
    logFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  }

  // The process object of a started viewer is never deleted: the viewer
  // outlives the program. The list (itself never destroyed) keeps every such
  // object reachable to the end of the process.
  static std::vector<ViewerProcess*>* const startedViewers = new std::vector<ViewerProcess*>();
  ViewerProcess* process = new ViewerProcess(logFd);
  process->setWorkingDirectory(QString::fromLocal8Bit(tmp.c_str()));
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  // Program and an empty argument list: no shell, no splitting of the name.
  process->start(QString::fromLocal8Bit(name.c_str()), QStringList(), QIODevice::ReadWrite);
  bool started = process->waitForStarted(500);
  if (logFd >= 0) close(logFd);

  if (started) {
    if (process->state() != QProcess::NotRunning) {
      for (int i = 0; i < 1000 && process->state() != QProcess::Running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      startedViewers->push_back(process);
      return true;
    }
    std::fprintf(stderr, "\nsimulation runtime: the plot viewer: %s doesn't want to start\n\t error: %s!\n",
                 name.c_str(), process->errorString().toLocal8Bit().constData());
    std::fflush(stderr);
    delete process;  // it has ended already
    if (logCreated) unlink(logPath.c_str());
    return false;
  }
  std::fprintf(stderr, "simulation runtime: the plot viewer could not start: %s\n\t error: %s!\n",
               name.c_str(), process->errorString().toLocal8Bit().constData());
  std::fflush(stderr);
  // No viewer came of it: the process object can go. One still starting is
  // kept, since deleting it would kill a viewer that is merely slow.
  if (process->state() == QProcess::NotRunning) {
    delete process;
    if (logCreated) unlink(logPath.c_str());
  } else {
    startedViewers->push_back(process);
  }
  return false;
}

QTcpSocket* Connection::newConnection(bool flag) {
  using namespace kvc::plot;
  viewerSocket = new QTcpSocket(nullptr);
  if (connectOnce(viewerSocket, static_cast<quint16>(Static::port1), kConnectWaitMs))
    return viewerSocket;
  if (!startExternalViewer()) return nullptr;  // viewerSocket keeps the unconnected socket
  const int port = flag ? kViewerPortDraw : startedViewerDataPort;
  if (retryConnect(viewerSocket, port, true)) return viewerSocket;
  viewerSocket->abort();
  delete viewerSocket;
  viewerSocket = nullptr;
  return nullptr;
}
