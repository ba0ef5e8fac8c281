// The threads of the interactive road: control server (messages from the
// controlling peer), control client (replies), calculation (one solver call
// per step) and transfer (one result message per step to the client GUI).
//
// One Session object holds everything a session shares: its threads, the
// result store, the replies, the run state, the clients' endpoints and the
// control server's view of the run. It lives in the control server thread,
// from the start of listening until every other thread has been joined.
//
// Locks are taken in the order store lock, global-data lock, run-state
// mutex; a thread that holds the run-state mutex takes no other lock. When
// the session ends (the message "shutdown", a closed peer or a read error)
// the run state becomes "ended" (no solver step begins after that), every
// waiting thread is released, a client connection still being made is
// given up, the replies not yet sent, and the rest of a result under way,
// get a short flush time (what a silent peer does not take is dropped,
// reported once, as are replies that never had a connection), and the
// server thread joins the other three before the session goes away, so the
// driver never releases the model data while one of them could still use
// it, and a peer that reads nothing or never accepts delays the end by less
// than a second. Results go whole or not at all (result_stream.h).
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "c_locale.h"
#include "interactive.h"
#include "protocol.h"
#include "replies.h"
#include "result_stream.h"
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
// Each solver call of the calculation thread covers one step.
const sim_int kOutputStepsPerCall = 1;
// A peer that does not read its replies or results holds a send no longer.
const sim_int kSendTimeoutMilliseconds = 500;
// When the session ends, the replies not yet sent have this long to go out
// (a peer that reads them takes them at once); with the send under way the
// end waits at most kSendTimeoutMilliseconds + kReplyFlushMilliseconds.
const sim_int kReplyFlushMilliseconds = 250;
// A client thread's connection to the peer is made within this time; at the
// end of the session an attempt still under way is given up (the reply
// connection once the flush time has passed), so that it does not hold the
// end.
const sim_int kConnectTimeoutMilliseconds = 3000;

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
// when it cannot be made. An attempt still under way when giveUp says so is
// abandoned (a peer whose accept queue is full would hold it to the
// connect's time limit).
bool connectOrReport(Socket& socket, const std::string& host, sim_int port, const char* who,
                     const char* consequence, const std::function<bool()>& giveUp) {
  if (socket.create() && socket.connect(host, port, kConnectTimeoutMilliseconds, giveUp)) {
    socket.setSendTimeout(kSendTimeoutMilliseconds);
    return true;
  }
  complain(std::string("Error: the ") + who + " could not connect to " + host + ":" + std::to_string(port) +
           " (" + socket.lastError() + "); " + consequence);
  return false;
}

std::string num(double v) { return formatNumber(v); }

void announceControlClient(const std::string& ip, sim_int port) {
  say("Control Client IP and Port: " + ip + ":" + std::to_string(port));
}

// ---- Endpoints --------------------------------------------------------------------
// Where a client thread connects (an empty ip and a port 0 stand for the
// defaults): set by the control server or through the service interface,
// read once by the thread when it starts.
class Endpoint {
 public:
  void set(const std::string& ip, sim_int port) {
    const ScopedLock hold(mutex_);
    ip_ = ip;
    port_ = port;
  }
  void get(std::string* ip, sim_int* port) {
    const ScopedLock hold(mutex_);
    *ip = ip_;
    *port = port_;
  }

 private:
  Mutex mutex_;
  std::string ip_;
  sim_int port_ = 0;
};

// ---- The session ------------------------------------------------------------------
class Session {
 public:
  explicit Session(sim_int serverPort) : serverPort_(serverPort) {}
  // Ends the session first when run did not (every thread joined).
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The control server thread's work: serves the one controlling peer until
  // the session ends, then ends it. The status of the road: -1 after a
  // session, 1 when the server could not listen or accept.
  sim_int run();

  // The clients' endpoints as the service interface sets them.
  void setControlClientIPandPort(const std::string& ip, sim_int port);
  void setTransferIPandPort(const std::string& ip, sim_int port);

 private:
  // ---- Threads, and what each one touches ----
  // Control server (the thread that runs run): the peer's connection, the
  // operations' view of the run (status_, the started flags, counts_), the
  // store's lookups and resets, the filter, the run state, the endpoints;
  // posts replies and starts the other threads.
  sim_int serve();
  // Control client: its endpoint (read once) and the replies it sends.
  sim_int runControlClient();
  // Calculation: the model data under the global-data lock, the run state,
  // and the store, where it puts every step.
  sim_int runCalculation();
  sim_int calculate();
  // Transfer: its endpoint (read once), the run state, the store, from which
  // it takes every step, and the filter.
  sim_int runTransfer();
  // Starts Body in a thread of its own on this session.
  template <sim_int (Session::*Body)()>
  static sim_int entry(void* session) {
    return (static_cast<Session*>(session)->*Body)();
  }
  // Ends the session: the run state becomes "ended", every waiting thread
  // is released, the replies posted so far go out within the flush time or
  // are dropped, and all threads are joined. Only the control server thread
  // calls it; once is enough.
  void end();

  // ---- Operations of the control server ----
  void initialize();
  void parseMessageFromClient(const std::string& message);
  void startControlClient();
  void createProducerAndConsumer();
  void startSimulation();
  void pauseSimulation();
  void stopSimulation();
  void reInitAll();
  void changeSimulationTime(double t);
  void changeParameterValues(double t, const std::string& assignments);
  void moveToStoredStep(double t, const std::string* assignments);
  void createMessage(const std::string& text) { replies_.post(text); }
  TextSink poster() {
    return [this](const std::string& text) { createMessage(text); };
  }

  // ---- Shared between the threads, each under its own lock ----
  ResultStore store_;
  ReplyQueue replies_{complain};
  RunState run_;
  Endpoint controlClient_;
  Endpoint transferClient_;
  // Set by the server thread when the session is to end.
  std::atomic<bool> shutDownSignal_{false};

  // ---- The control server thread's own ----
  const sim_int serverPort_;  // 0: the default
  std::string status_;        // "stop", "start" or "pause" once initialised
  bool clientDone_ = false;
  bool transferDone_ = false;
  sdNumbers counts_;
  bool ended_ = false;
  Thread threadClient_;
  Thread producerThreads_;
  Thread consumerThreads_;
};

Session::~Session() {
  try {
    end();
  } catch (...) {
    complain("Error: the interactive session could not be ended cleanly");
  }
}

sim_int Session::run() {
  const sim_int status = guardedThread("control server", -1, [this] { return serve(); });
  end();
  return status;
}

void Session::end() {
  if (ended_) return;
  ended_ = true;
  run_.end();
  shutDownSignal_ = true;
  run_.release();
  store_.cancel();
  replies_.close(kReplyFlushMilliseconds);
  threadClient_.Join();
  producerThreads_.Join();
  consumerThreads_.Join();
  // Replies posted while no control client ran (only malformed messages
  // came) never had a connection: they count among the dropped ones.
  dropUnsentReplies(replies_, 0, complain);
}

void Session::setControlClientIPandPort(const std::string& ip, sim_int port) {
  announceControlClient(ip, port);
  controlClient_.set(ip, port);
}

void Session::setTransferIPandPort(const std::string& ip, sim_int port) { transferClient_.set(ip, port); }

// ---- Control client ---------------------------------------------------------------
sim_int Session::runControlClient() {
  return guardedThread("control client", 0, [this] {
    Socket socket;
    std::string ip;
    sim_int givenPort = 0;
    controlClient_.get(&ip, &givenPort);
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
    const bool connected = connectOrReport(socket, host, port, "control client", "replies are not sent",
                                           [this] { return replies_.flushTimeOver(); });
    sendReplies(replies_, socket, connected, kSendTimeoutMilliseconds, say, complain);
    socket.close();
    return 0;
  });
}

void Session::startControlClient() {
  clientDone_ = true;
  threadClient_.Create(&Session::entry<&Session::runControlClient>, this);
  say("create client done...");
}

// ---- Transfer ---------------------------------------------------------------------
sim_int Session::runTransfer() {
  return guardedThread("transfer client", 1, [this] {
    const sdNumbers n = store_.numbers();
    ssd record;
    record.allocate(n.nStates, n.nAlgebraic, n.nParameters);
    Socket socket;
    std::string ip;
    sim_int givenPort = 0;
    transferClient_.get(&ip, &givenPort);
    const std::string host = ip.empty() ? kLoopback : ip;
    const sim_int port = givenPort != 0 ? givenPort : kDefaultTransferPort;
    const bool connected = connectOrReport(socket, host, port, "transfer client", "results are not sent",
                                           [this] { return shutDownSignal_.load(); });
    // Each result goes whole or not at all; a client GUI that does not read
    // loses whole results, and one that takes nothing for 10 s loses the
    // connection.
    ResultStream stream(socket, connected, kSendTimeoutMilliseconds, complain);
    while (run_.handshake()) {
      {
        // A step is taken only while the run goes on, and its sending is
        // an output that a pause waits for: once a pause has returned, no
        // result goes out until the next start (a step left in the store
        // goes out after it).
        OutputUnderWay output(run_);
        if (store_.getResultData(record, -1, [&output] { return output.begin(); }) == 0) continue;
        stream.send(createResultMessageWithNames(record, store_.filter(), n));
      }
      // Paced at the step size read as seconds; the end of the session
      // cuts the pause short.
      const double ms = std::floor(get_stepSize() * 1000.0);
      const sim_int pause = ms > 0 ? (ms < 3.6e6 ? static_cast<sim_int>(ms) : 3600000) : 0;
      if (pause > 0) run_.pace(pause);
    }
    stream.finish(kReplyFlushMilliseconds);
    socket.close();
    return 1;
  });
}

// ---- Calculation ------------------------------------------------------------------
sim_int Session::runCalculation() {
  return guardedThread("calculation", 1, [this] { return calculate(); });
}

sim_int Session::calculate() {
  double stepSize = 1;
  sim_int outputSteps = 1;
  double tolerance = 0.0001;
  std::string method;
  std::string outputFormat;
  getSimulationStartData(&stepSize, &outputSteps, &tolerance, &method, &outputFormat);
  set_lastEmittedTime(0);
  set_forceEmit(0);

  const sdNumbers n = store_.numbers();
  ssd record;
  record.allocate(n.nStates, n.nAlgebraic, n.nParameters);
  double currentStep = stepSize;
  while (run_.handshake()) {
    if (afterCalculationHandshake) afterCalculationHandshake();
    std::string failure;
    sim_int generation = 0;
    sim_int solverStatus = 0;
    {
      const ScopedLock modelHeld = lockGlobalData();
      // The run may have been paused, stopped or ended since the
      // handshake (a pause takes this lock): no step begins after that
      // (one under way finishes first); the next handshake waits for the
      // next start or ends the thread.
      if (!run_.running()) continue;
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
      generation = store_.generation();
      // One output step per call: the interval is one step long, so the
      // solver's own step is that step (the init file's count of output
      // steps belongs to its whole run, whose length a step's cost must not
      // depend on).
      solverStatus = stepModelLocked(method, outputFormat, start, stop, currentStep, kOutputStepsPerCall,
                                     tolerance, initialising, &failure);
      if (solverStatus == 0) {
        currentStep = stepSize;
        fillSimulationStepDataLocked(&record);
      } else {
        // The step failed (a state that is no longer finite, a solver that
        // gives up): nothing is stored, the run holds, and the peer is told.
        // Paused under the model's lock, as a pause is, so that no time or
        // value change of the control server comes in between; the next
        // start goes on from where the peer moves the run (changetime or
        // changevalue to a stored step, or stop for a new run from 0). A
        // run whose first step failed starts anew with the next step.
        if (initialising) forZero = true;
        run_.fail();
        replies_.post("Error: The calculation failed in the step from time " + num(start) +
                      "; the run is paused until changetime, changevalue or stop moves it back");
      }
    }
    if (solverStatus != 0) {
      if (!failure.empty()) complain(failure);
      say("kvx_Calculation: error occurred while calculating");
      continue;
    }
    set_stepSize(stepSize);
    store_.setResultData(record, generation);
  }
  say("*** calculation end: calculationInterrupted -> 0");
  return 0;
}

void Session::createProducerAndConsumer() {
  say("Creating producers and consumers!");
  transferDone_ = true;
  producerThreads_.Create(&Session::entry<&Session::runCalculation>, this);
  consumerThreads_.Create(&Session::entry<&Session::runTransfer>, this);
  say("create producer and consumer done...");
}

// ---- Operations of the control server ---------------------------------------------
void Session::startSimulation() {
  if (status_ != "start") {
    run_.resume();
    status_ = "start";
    say("start done");
  } else {
    say("already started");
  }
}

void Session::pauseSimulation() {
  if (status_ == "start") {
    {
      // In the lock order: a store or take, and a solver step, that are
      // under way end first; the pause itself waits for a result being
      // sent (the transfer thread holds none of these locks meanwhile). No
      // step begins and no result is sent after it until the next start.
      const std::lock_guard<ResultStore> storeHeld(store_);
      const ScopedLock modelHeld = lockGlobalData();
      run_.pause();
    }
    status_ = "pause";
    say("pause done");
  } else {
    say("already paused or stopped");
  }
  double oldest = 0;
  double newest = 0;
  {
    const std::lock_guard<ResultStore> storeHeld(store_);
    oldest = store_.getMinTime_inSSD();
    newest = store_.getMaxTime_inSSD();
  }
  say("[" + num(oldest) + " - " + num(newest) + "]");
}

void Session::reInitAll() {
  {
    const std::lock_guard<ResultStore> storeHeld(store_);
    ssd* first = store_.getResultDataFirstStart();
    say("p_ssdAtChangedSimulationTime->forTimeStep: " + num(first->forTimeStep));
    // Before the first step there is nothing to restore: the model still
    // holds its start values.
    if (first->forTimeStep != -1) setGlobalSimulationValuesFromSimulationStepData(first);
    store_.resetSRDFAfterChangetime();
    store_.resetSSDArrayWithNullSSD();
  }
  say("globalData->lastEmittedTime: " + num(get_lastEmittedTime()));
  forZero = true;
}

void Session::stopSimulation() {
  if (status_ != "stop") {
    pauseSimulation();
    reInitAll();
    status_ = "stop";
    say("stop done");
  } else {
    say("already stopped");
  }
}

// Moves the paused run to the stored step that answers for t, after
// writing assignments (when given) into that step; the queue of unsent
// steps is dropped. A time change takes no step below the step size, a
// parameter change any stored step.
void Session::moveToStoredStep(double t, const std::string* assignments) {
  const double h = get_stepSize();
  bool stored = false;
  {
    const std::lock_guard<ResultStore> storeHeld(store_);
    ssd* r = store_.getResultDataForTime(h, t);
    say("p_ssdAtChangedSimulationTime->forTimeStep: " + num(r->forTimeStep));
    stored = assignments != nullptr ? r->forTimeStep != -1 : r->forTimeStep >= h;
    if (stored) {
      if (assignments != nullptr)
        parseAssignments(r, 'p', *assignments, store_.names(), counts_, poster(), say);
      setGlobalSimulationValuesFromSimulationStepData(r);
      store_.resetSRDFAfterChangetime();
    }
  }
  if (stored)
    say("globalData->lastEmittedTime: " + num(get_lastEmittedTime()));
  else
    createMessage("Error: Time is not stored anymore");
}

void Session::changeSimulationTime(double t) {
  say("time: " + num(t));
  const std::string previous = status_;
  say("preStatus: " + previous);
  if (status_ == "start") pauseSimulation();
  say("preStatus: " + previous);
  moveToStoredStep(t, nullptr);
  if (previous == "start") startSimulation();
}

void Session::changeParameterValues(double t, const std::string& assignments) {
  say("changeParameterValues --> time: " + num(t) + " parameter: " + assignments);
  const std::string previous = status_;
  if (status_ == "start") pauseSimulation();
  moveToStoredStep(t, &assignments);
  if (previous == "start") startSimulation();
}

void Session::initialize() {
  counts_.nStates = get_NStates();
  counts_.nAlgebraic = get_NAlgebraic();
  counts_.nParameters = get_NParameters();
  store_.initialize(counts_.nStates, counts_.nAlgebraic, counts_.nParameters);
  status_ = "stop";
  say("***** Store the DataNames *****");
  store_.updateFilter([this](sdNamesForTransfer& filter) {
    fillSimDataNames_AND_SimDataNamesFilter_WithValuesFromGlobalData(&store_.names(), &filter);
  });
  say("***** End store the DataNames *****");
  say("initialize done...");
}

void Session::parseMessageFromClient(const std::string& message) {
  // A failed step has paused a started run since the last message: the
  // control view follows, so that "start" runs it again.
  if (run_.takeFailure() && status_ == "start") status_ = "pause";
  const ParsedMessage m = parseMessageText(message);
  if (!m.error.empty()) {
    createMessage(m.error);
    return;
  }
  say("Operation: " + m.operation);
  const std::string reply = "done#" + m.sequence + "#end";
  if (m.operation == "setcontrolclienturl") {
    if (clientDone_) {
      createMessage("Error: The control client is already running");
      return;
    }
    const std::string ip = parseIP(m.parameters, poster());
    const sim_int port = parsePort(m.parameters, poster());
    say(ip);
    say(std::to_string(port));
    setControlClientIPandPort(ip, port);
    startControlClient();
    return;
  }
  if (m.operation == "settransferclienturl") {
    if (transferDone_) {
      createMessage("Error: The transfer client is already running");
      return;
    }
    const std::string ip = parseIP(m.parameters, poster());
    const sim_int port = parsePort(m.parameters, poster());
    setTransferIPandPort(ip, port);
    createProducerAndConsumer();
    return;
  }
  if (!clientDone_) {
    setControlClientIPandPort(kLoopback, kDefaultClientPort);
    startControlClient();
  }
  if (!transferDone_) {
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
    run_.end();
    shutDownSignal_ = true;
  } else if (m.operation == "setfilter") {
    say("filterstring: " + m.parameters);
    const sdNames& names = store_.names();
    // Each name the results cannot carry is named in an error text, posted
    // once the filter is given back; the reply follows them.
    std::vector<std::string> errors;
    store_.updateFilter([&](sdNamesForTransfer& filter) {
      parseNameTypes(m.parameters, names, counts_, &filter,
                     [&errors](const std::string& text) { errors.push_back(text); }, say);
    });
    for (const std::string& error : errors) createMessage(error);
  } else {
    createMessage("Error: Unknown operation [please view documentation]");
    return;
  }
  createMessage(reply);
}

// ---- Control server ---------------------------------------------------------------
sim_int Session::serve() {
  const sim_int port = serverPort_ != 0 ? serverPort_ : kDefaultServerPort;
  Socket listener;
  if (!listener.create() || !listener.bind(port) || !listener.listen()) {
    complain("Error: the control server cannot listen on 127.0.0.1 port " + std::to_string(port) + " (" +
             listener.lastError() + ")");
    return 1;
  }
  Socket peer;
  if (!listener.accept(peer)) {
    complain("Error: the control server could not accept a connection (" + listener.lastError() + ")");
    return 1;
  }
  initialize();
  MessageSplitter splitter;
  std::string bytes;
  while (!shutDownSignal_) {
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
      if (shutDownSignal_) break;
    }
  }
  return -1;
}

// ---- The session of the process ---------------------------------------------------
}  // namespace

std::function<void()> afterCalculationHandshake;

namespace {

// Set before the session starts (the driver's port flag).
std::atomic<sim_int> controlServerPort{0};
// The status of the road once the server thread has ended.
std::atomic<sim_int> serverStatus{-1};

// The running session (null between sessions), which the service
// interface's endpoint setters reach.
Mutex runningSessionMutex;
Session* runningSession = nullptr;  // under runningSessionMutex

// Makes a session the running one for the scope of the guard.
class RunningSession {
 public:
  explicit RunningSession(Session* session) : session_(session) {
    const ScopedLock hold(runningSessionMutex);
    if (runningSession == nullptr) runningSession = session_;
  }
  ~RunningSession() {
    const ScopedLock hold(runningSessionMutex);
    if (runningSession == session_) runningSession = nullptr;
  }
  RunningSession(const RunningSession&) = delete;
  RunningSession& operator=(const RunningSession&) = delete;

 private:
  Session* const session_;
};

sim_int threadServerControl(void*) {
  serverStatus = guardedThread("control server", -1, [] {
    Session session(controlServerPort);
    const RunningSession running(&session);
    return session.run();
  });
  return 0;
}

}  // namespace

void setControlServerPort(sim_int port) { controlServerPort = port; }

void setIPandPortOfTransferClient(const std::string& ip, sim_int port) {
  const ScopedLock hold(runningSessionMutex);
  if (runningSession != nullptr) runningSession->setTransferIPandPort(ip, port);
}

void setIPAndPortOfControlClient(const std::string& ip, sim_int port) {
  const ScopedLock hold(runningSessionMutex);
  if (runningSession != nullptr)
    runningSession->setControlClientIPandPort(ip, port);
  else
    announceControlClient(ip, port);
}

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
  // reads it again for its run); a method that the program cannot run (of
  // the init file, -m or -s), or a start-value method of -im, is refused
  // here as a batch run refuses it, before anything listens.
  {
    double stepSize = 1;
    sim_int outputSteps = 1;
    double tolerance = 0.0001;
    std::string method, outputFormat;
    getSimulationStartData(&stepSize, &outputSteps, &tolerance, &method, &outputFormat);
    if (refuseRunMethods(argc, argv, method) != 0) return 1;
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
