// The threads of the interactive road: control server (messages from the
// controlling peer), control client (replies), calculation (one solver call
// per step) and transfer (one result message per step to the client GUI).
//
// Locks are taken in the order store lock, gdMutex, run-state mutex; a
// thread that holds the run-state mutex takes no other lock. When the
// session ends (the message "shutdown", a closed peer or a read error) the
// run state becomes "ended", every waiting thread is released, and the
// server thread joins the other three before it returns, so the driver
// never releases the model data while one of them could still use it.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <sstream>
#include <string>

#include "c_locale.h"
#include "interactive.h"
#include "protocol.h"
#include "simulation_runtime.h"
#include "socket.h"

namespace kvc {
namespace interactive {

namespace {

const sim_int kDefaultServerPort = 10501;
const sim_int kDefaultClientPort = 10500;
const sim_int kDefaultTransferPort = 10502;
const char* const kLoopback = "127.0.0.1";
// The first step of a run: 1000 times the machine epsilon of a double.
const double kTinyStep = 1000.0 * 2.220446049250313e-16;
// A peer that does not read its replies or results holds a send no longer.
const sim_int kSendTimeoutMilliseconds = 500;
// Replies not yet sent; more are dropped (reported once).
const size_t kMaxQueuedReplies = 10000;

// Runs the body of a thread; no exception leaves it (reported instead).
template <class Body>
sim_int guardedThread(const char* what, sim_int failed, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    complain(std::string("Error in the ") + what + ": " + e.what());
  } catch (...) {
    complain(std::string("Error in the ") + what);
  }
  return failed;
}

// A connection to a peer's listening port, reported once on standard error
// when it cannot be made.
bool connectOrReport(Socket& socket, const std::string& host, sim_int port, const char* who,
                     const char* consequence) {
  if (socket.create() && socket.connect(host, port)) {
    socket.setSendTimeout(kSendTimeoutMilliseconds);
    return true;
  }
  complain(std::string("Error: the ") + who + " could not connect to " + host + ":" + std::to_string(port) +
           " (" + socket.lastError() + "); " + consequence);
  return false;
}

// ---- Replies ----------------------------------------------------------------------
// Replies and error texts in the order they were posted.
class ReplyQueue {
 public:
  void post(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return;
    if (texts_.size() >= kMaxQueuedReplies) {
      if (!overflowReported_)
        complain("Error: more than " + std::to_string(kMaxQueuedReplies) +
                 " replies wait for the control client; further replies are dropped");
      overflowReported_ = true;
      return;
    }
    texts_.push_back(text);
    ready_.notify_one();
  }
  // The next text; false once the queue is closed and empty.
  bool take(std::string* text) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !texts_.empty(); });
    if (texts_.empty()) return false;
    *text = texts_.front();
    texts_.pop_front();
    return true;
  }
  // Texts already posted are still taken; later posts are dropped.
  void close() {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> texts_;
  bool closed_ = false;
  bool overflowReported_ = false;
};

ReplyQueue replies;

void createMessage(const std::string& text) { replies.post(text); }

// ---- Shared state -----------------------------------------------------------------
ResultStore store;

Mutex mutexSimulationStatus;
sim_int simulationStatus = 1;  // 0 running, 1 paused, 2 ended; under mutexSimulationStatus
Semaphore waitForResume(0, 2);
// Cancelled when the session ends: cuts the transfer's pacing sleep short.
Semaphore sessionEnded(0, 1);
std::atomic<bool> shutDownSignal{false};
std::atomic<sim_int> serverStatus{-1};

// Touched by the control server thread only.
std::string status;
bool clientDone = false;
bool transferDone = false;
sdNumbers counts;
sim_int control_server_port = 0;
// The clients' endpoints: set by the control server thread or through the
// service interface, read by the thread they configure when it starts.
std::mutex endpointMutex;
std::string control_client_ip;
sim_int control_client_port = 0;
std::string transfer_client_ip;
sim_int transfer_client_port = 0;

Thread threadClient;
Thread producerThreads;
Thread consumerThreads;

std::string num(double v) { return formatNumber(v); }

// The run-state handshake at the top of every cycle of the calculation and
// transfer threads: false when the run has ended.
bool handshake() {
  mutexSimulationStatus.Lock();
  if (simulationStatus == 2) {
    mutexSimulationStatus.Unlock();
    return false;
  }
  if (simulationStatus == 0) waitForResume.Post();
  mutexSimulationStatus.Unlock();
  waitForResume.Wait();
  return true;
}

// ---- Control client ---------------------------------------------------------------
sim_int threadClientControl(void*) {
  return guardedThread("control client", 0, [] {
    Socket socket;
    std::unique_lock<std::mutex> endpoint(endpointMutex);
    const std::string ip = control_client_ip;
    const sim_int givenPort = control_client_port;
    endpoint.unlock();
    std::string host = ip.empty() ? kLoopback : ip;
    const sim_int port = givenPort != 0 ? givenPort : kDefaultClientPort;
    if (!ip.empty() && givenPort != 0)
      say("Connect to server with user specific ip and port, ip = " + host + ", port = " +
          std::to_string(port));
    else if (!ip.empty())
      say("Connect to server with user specific ip and default port (10500)");
    else if (givenPort != 0)
      say("Connect to server with default ip (the local machine) and user specific port, port = " +
          std::to_string(port));
    else
      say("Connect to server with default ip (the local machine) and default port (10500)");
    const bool connected = connectOrReport(socket, host, port, "control client", "replies are not sent");
    std::string text;
    while (replies.take(&text)) {
      if (connected && socket.send(text)) {
        say("Message send: " + text);
      } else {
        say("Fail to send");
      }
    }
    socket.close();
    return 0;
  });
}

void setControlClientIPandPort(const std::string& ip, sim_int port) {
  say("Control Client IP and Port: " + ip + ":" + std::to_string(port));
  std::lock_guard<std::mutex> hold(endpointMutex);
  control_client_ip = ip;
  control_client_port = port;
}

void startControlClient() {
  clientDone = true;
  threadClient.Create(threadClientControl);
  say("create client done...");
}

// ---- Transfer ---------------------------------------------------------------------
sim_int threadClientTransfer(void*) {
  return guardedThread("transfer client", 1, [] {
    const sdNumbers n = store.numbers();
    ssd record;
    record.allocate(n.nStates, n.nAlgebraic, n.nParameters);
    Socket socket;
    std::unique_lock<std::mutex> endpoint(endpointMutex);
    const std::string host = transfer_client_ip.empty() ? kLoopback : transfer_client_ip;
    const sim_int port = transfer_client_port != 0 ? transfer_client_port : kDefaultTransferPort;
    endpoint.unlock();
    bool connected = connectOrReport(socket, host, port, "transfer client", "results are not sent");
    while (handshake()) {
      if (store.getResultData(record) == 0) continue;
      const std::string message = createResultMessageWithNames(record, store.filter(), n);
      if (connected && !socket.send(message)) {
        complain("Error: sending results to the client GUI failed (" + socket.lastError() +
                 "); results are not sent");
        connected = false;
      }
      // Paced at the step size read as seconds; the end of the session
      // cuts the pause short.
      const double ms = std::floor(get_stepSize() * 1000.0);
      const sim_int pause = ms > 0 ? (ms < 3.6e6 ? static_cast<sim_int>(ms) : 3600000) : 0;
      if (pause > 0) sessionEnded.WaitFor(pause);
    }
    socket.close();
    return 1;
  });
}

// ---- Calculation ------------------------------------------------------------------
sim_int calculate() {
  double stepSize = 1;
  sim_int outputSteps = 1;
  double tolerance = 0.0001;
  std::string method;
  std::string outputFormat;
  getSimulationStartData(&stepSize, &outputSteps, &tolerance, &method, &outputFormat);
  set_lastEmittedTime(0);
  set_forceEmit(0);

  const sdNumbers n = store.numbers();
  ssd record;
  record.allocate(n.nStates, n.nAlgebraic, n.nParameters);
  double currentStep = stepSize;
  while (handshake()) {
    std::string failure;
    gdMutex.Lock();
    double start;
    double stop;
    const bool initialising = forZero.exchange(false);
    if (initialising) {
      // The run (re)starts at time 0 with the tiny first step and a full
      // initialisation.
      start = 0;
      stop = currentStep = kTinyStep;
    } else {
      // Every cycle continues from the last stored step (a time change
      // moves it back), so stored steps lie one step size apart.
      start = globalData->lastEmittedTime;
      stop = start + currentStep;
    }
    const sim_int generation = store.generation();
    const sim_int solverStatus = stepModelLocked(method, outputFormat, start, stop, currentStep, outputSteps,
                                                 tolerance, initialising, &failure);
    if (solverStatus == 0) {
      currentStep = stepSize;
      fillSimulationStepDataLocked(&record);
    }
    gdMutex.Unlock();
    if (solverStatus != 0) {
      if (!failure.empty()) complain(failure);
      say("kvx_Calculation: error occurred while calculating");
      return 1;
    }
    set_stepSize(stepSize);
    store.setResultData(record, generation);
  }
  say("*** calculation end: calculationInterrupted -> 0");
  return 0;
}

sim_int threadSimulationCalculation(void*) { return guardedThread("calculation", 1, calculate); }

void setTransferIPandPort(const std::string& ip, sim_int port) {
  std::lock_guard<std::mutex> hold(endpointMutex);
  transfer_client_ip = ip;
  transfer_client_port = port;
}

void createProducerAndConsumer() {
  say("Creating producers and consumers!");
  transferDone = true;
  producerThreads.Create(threadSimulationCalculation);
  consumerThreads.Create(threadClientTransfer);
  say("create producer and consumer done...");
}

// ---- Operations of the control server ---------------------------------------------
void startSimulation() {
  if (status != "start") {
    mutexSimulationStatus.Lock();
    simulationStatus = 0;
    waitForResume.Post(2);
    mutexSimulationStatus.Unlock();
    status = "start";
    say("start done");
  } else {
    say("already started");
  }
}

void pauseSimulation() {
  if (status == "start") {
    store.lock();
    denied_work_on_GD();
    mutexSimulationStatus.Lock();
    simulationStatus = 1;
    mutexSimulationStatus.Unlock();
    allow_work_on_GD();
    store.unlock();
    status = "pause";
    say("pause done");
  } else {
    say("already paused or stopped");
  }
  store.lock();
  const double oldest = store.getMinTime_inSSD();
  const double newest = store.getMaxTime_inSSD();
  store.unlock();
  say("[" + num(oldest) + " - " + num(newest) + "]");
}

void reInitAll() {
  store.lock();
  ssd* first = store.getResultDataFirstStart();
  say("p_ssdAtChangedSimulationTime->forTimeStep: " + num(first->forTimeStep));
  // Before the first step there is nothing to restore: the model still
  // holds its start values.
  if (first->forTimeStep != -1) setGlobalSimulationValuesFromSimulationStepData(first);
  store.resetSRDFAfterChangetime();
  store.resetSSDArrayWithNullSSD();
  store.unlock();
  say("globalData->lastEmittedTime: " + num(get_lastEmittedTime()));
  forZero = true;
}

void stopSimulation() {
  if (status != "stop") {
    pauseSimulation();
    reInitAll();
    status = "stop";
    say("stop done");
  } else {
    say("already stopped");
  }
}

// Moves the paused run to the stored step that answers for t, after
// writing assignments (when given) into that step; the queue of unsent
// steps is dropped. A time change takes no step below the step size, a
// parameter change any stored step.
void moveToStoredStep(double t, const std::string* assignments) {
  const double h = get_stepSize();
  store.lock();
  ssd* r = store.getResultDataForTime(h, t);
  say("p_ssdAtChangedSimulationTime->forTimeStep: " + num(r->forTimeStep));
  const bool stored = assignments != nullptr ? r->forTimeStep != -1 : r->forTimeStep >= h;
  if (stored) {
    if (assignments != nullptr) parseAssignments(r, 'p', *assignments, store.names(), counts, createMessage, say);
    setGlobalSimulationValuesFromSimulationStepData(r);
    store.resetSRDFAfterChangetime();
  }
  store.unlock();
  if (stored)
    say("globalData->lastEmittedTime: " + num(get_lastEmittedTime()));
  else
    createMessage("Error: Time is not stored anymore");
}

void changeSimulationTime(double t) {
  say("time: " + num(t));
  const std::string previous = status;
  say("preStatus: " + previous);
  if (status == "start") pauseSimulation();
  say("preStatus: " + previous);
  moveToStoredStep(t, nullptr);
  if (previous == "start") startSimulation();
}

void changeParameterValues(double t, const std::string& assignments) {
  say("changeParameterValues --> time: " + num(t) + " parameter: " + assignments);
  const std::string previous = status;
  if (status == "start") pauseSimulation();
  moveToStoredStep(t, &assignments);
  if (previous == "start") startSimulation();
}

void initialize() {
  counts.nStates = get_NStates();
  counts.nAlgebraic = get_NAlgebraic();
  counts.nParameters = get_NParameters();
  store.initialize(counts.nStates, counts.nAlgebraic, counts.nParameters);
  status = "stop";
  say("***** Store the DataNames *****");
  store.updateFilter([](sdNamesForTransfer& filter) {
    fillSimDataNames_AND_SimDataNamesFilter_WithValuesFromGlobalData(&store.names(), &filter);
  });
  say("***** End store the DataNames *****");
  say("initialize done...");
}

void parseMessageFromClient(const std::string& message) {
  const ParsedMessage m = parseMessageText(message);
  if (!m.error.empty()) {
    createMessage(m.error);
    return;
  }
  say("Operation: " + m.operation);
  const std::string reply = "done#" + m.sequence + "#end";
  if (m.operation == "setcontrolclienturl") {
    if (clientDone) {
      createMessage("Error: The control client is already running");
      return;
    }
    const std::string ip = parseIP(m.parameters, createMessage);
    const sim_int port = parsePort(m.parameters, createMessage);
    say(ip);
    say(std::to_string(port));
    setControlClientIPandPort(ip, port);
    startControlClient();
    return;
  }
  if (m.operation == "settransferclienturl") {
    if (transferDone) {
      createMessage("Error: The transfer client is already running");
      return;
    }
    const std::string ip = parseIP(m.parameters, createMessage);
    const sim_int port = parsePort(m.parameters, createMessage);
    setTransferIPandPort(ip, port);
    createProducerAndConsumer();
    return;
  }
  if (!clientDone) {
    setControlClientIPandPort(kLoopback, kDefaultClientPort);
    startControlClient();
  }
  if (!transferDone) {
    setTransferIPandPort(kLoopback, kDefaultTransferPort);
    createProducerAndConsumer();
  }
  if (m.operation == "changevalue") {
    const size_t hash = m.parameters.find('#');
    if (hash == std::string::npos) {
      createMessage("Error: Missing '#' symbol to separate time from parameter");
      return;
    }
    double t = 0;
    if (!parseTimeText(m.parameters.substr(0, hash), &t)) {
      createMessage("Error: The time value is not a valid double value");
      return;
    }
    changeParameterValues(t, m.parameters.substr(hash + 1));
  } else if (m.operation == "changetime") {
    double t = 0;
    if (!parseTimeText(m.parameters, &t)) {
      createMessage("Error: The time value is not a valid double value");
      return;
    }
    changeSimulationTime(t);
  } else if (m.operation == "pause") {
    pauseSimulation();
  } else if (m.operation == "start") {
    startSimulation();
  } else if (m.operation == "stop") {
    stopSimulation();
  } else if (m.operation == "shutdown") {
    mutexSimulationStatus.Lock();
    simulationStatus = 2;
    mutexSimulationStatus.Unlock();
    shutDownSignal = true;
  } else if (m.operation == "setfilter") {
    say("filterstring: " + m.parameters);
    const sdNames& names = store.names();
    store.updateFilter([&](sdNamesForTransfer& filter) {
      parseNameTypes(m.parameters, names, counts, &filter, say);
    });
  } else {
    createMessage("Error: Unknown operation [please view documentation]");
    return;
  }
  createMessage(reply);
}

// Ends the session: the run state becomes "ended", every waiting thread is
// released, the replies posted so far are still sent, and all threads are
// joined.
void endSession() {
  mutexSimulationStatus.Lock();
  simulationStatus = 2;
  mutexSimulationStatus.Unlock();
  shutDownSignal = true;
  waitForResume.Cancel();
  sessionEnded.Cancel();
  store.cancel();
  replies.close();
  threadClient.Join();
  producerThreads.Join();
  consumerThreads.Join();
}

// Serves the one controlling peer until its session ends.
sim_int serveOneSession() {
  const sim_int port = control_server_port != 0 ? control_server_port : kDefaultServerPort;
  Socket listener;
  if (!listener.create() || !listener.bind(port) || !listener.listen()) {
    complain("Error: the control server cannot listen on 127.0.0.1 port " + std::to_string(port) + " (" +
             listener.lastError() + ")");
    serverStatus = 1;
    return 1;
  }
  Socket peer;
  if (!listener.accept(peer)) {
    complain("Error: the control server could not accept a connection (" + listener.lastError() + ")");
    serverStatus = 1;
    return 1;
  }
  initialize();
  MessageSplitter splitter;
  std::string bytes;
  while (!shutDownSignal) {
    const sim_int got = peer.recv(bytes);
    if (got < 0) {
      complain("Error: reading from the controlling peer failed (" + peer.lastError() +
               "); the session ends");
      break;
    }
    if (got == 0) {
      say("The controlling peer closed the connection; the session ends");
      break;
    }
    splitter.append(bytes);
    std::string message;
    for (;;) {
      const MessageSplitter::Result r = splitter.next(&message);
      if (r == MessageSplitter::kNone) break;
      if (r == MessageSplitter::kTooLong) {
        createMessage(kTooLongError);
        continue;
      }
      say("Client Message: " + message);
      parseMessageFromClient(message);
      if (shutDownSignal) break;
    }
  }
  return 0;
}

sim_int threadServerControl(void*) {
  const sim_int result = guardedThread("control server", 0, serveOneSession);
  endSession();
  return result;
}


}  // namespace

void setControlServerPort(sim_int port) { control_server_port = port; }

void setIPandPortOfTransferClient(const std::string& ip, sim_int port) { setTransferIPandPort(ip, port); }

void setIPAndPortOfControlClient(const std::string& ip, sim_int port) { setControlClientIPandPort(ip, port); }

sim_int controlServerStatus() { return serverStatus; }

Thread* createControlThread() {
  Thread* thread = new Thread();
  if (!thread->Create(threadServerControl)) {
    delete thread;
    return nullptr;
  }
  return thread;
}

}  // namespace interactive
}  // namespace kvc

// ---- The driver's entry points ------------------------------------------------------
void setPortOfControlServer(int port) { kvc::interactive::setControlServerPort(port); }

int startInteractiveSimulation(int argc, char** argv) {
  using namespace kvc::interactive;
  initServiceInterfaceData(argc, argv);
  // The init file is read once here, before any thread runs, so that a bad
  // one ends the program at once with its message (the calculation thread
  // reads it again for its run).
  {
    double stepSize = 1;
    sim_int outputSteps = 1;
    double tolerance = 0.0001;
    std::string method, outputFormat;
    getSimulationStartData(&stepSize, &outputSteps, &tolerance, &method, &outputFormat);
  }
  Thread* server = createControlThread();
  if (server == nullptr) {
    std::fprintf(stderr, "Error: the control server thread could not be started\n");
    return 1;
  }
  server->Join();
  delete server;
  deinitDelay();
  if (controlServerStatus() != -1) return controlServerStatus();
  say("simulation finished!");
  return -1;
}
