// Where one analysis call's diagnostics go: its trace lines, its progress and
// the variogram path's distance file. A host that opens no scope gets the first
// interface's behaviour: trace lines on the process's standard streams, the
// distance file in the working directory, no progress.
//
// The calling thread knows its call through a thread-local pointer. The
// scheduler's worker threads do not: a parallel body that traces runs under
// inThisCall(), which hands the call from the thread that started the loop to
// whichever thread runs the body. Progress from parallel bodies goes through a
// ProgressCounter, which holds its call itself.
#pragma once

#include "common/error.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace graniq {

// The trace streams, numbered as the companion interface numbers them.
constexpr int kTraceOutput = 1;  // standard output without a scope
constexpr int kTraceError = 2;   // standard error without a scope

// What one call does with its diagnostics.
struct CallSinks {
  // Receives every trace line, one at a time, without its end of line; empty:
  // the lines are dropped.
  std::function<void(int stream, const std::string& line)> trace;
  // Receives the name of the running stage (static text) and the share of the
  // whole call done, from 0 to 1, never decreasing; returning false stops the
  // call with CallCancelled. Empty: no progress is measured.
  std::function<bool(const char* stage, double done)> progress;
  // The variogram path's distance file, replaced atomically; empty: none is
  // written.
  std::optional<std::string> distanceFile;
};

// The failure of a call whose progress sink asked it to stop.
class CallCancelled : public std::runtime_error, public Coded {
 public:
  CallCancelled()
      : std::runtime_error("The analysis was cancelled by its progress callback"), Coded(ErrorCode::Cancelled) {}
};

class CallContext;

// Sends the diagnostics of everything the calling thread runs while the scope
// lives, and of the parallel bodies it starts, to `sinks`. Scopes nest: the
// innermost one wins, and the enclosing one is back when it ends. The sinks are
// called one at a time (a mutex per scope), from any thread of the call, and
// never after the scope ended.
class CallScope {
 public:
  explicit CallScope(CallSinks sinks);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  std::unique_ptr<CallContext> context_;
  CallContext* enclosing_;
};

// The call the calling thread works for; null outside every scope.
CallContext* currentCall() noexcept;

// Makes `call` the calling thread's call while it lives, then restores the one before.
class CallBinding {
 public:
  explicit CallBinding(CallContext* call) noexcept;
  ~CallBinding();
  CallBinding(const CallBinding&) = delete;
  CallBinding& operator=(const CallBinding&) = delete;

 private:
  CallContext* previous_;
};

// `body` wrapped so that it runs in the call of the thread that wraps it,
// whichever thread runs it: every parallel body that traces (itself or through
// what it calls) is wrapped where its loop starts. A thread that waits for a
// loop may meanwhile run another call's bodies, so the binding is per body run.
template <typename Body>
auto inThisCall(Body body) {
  return [call = currentCall(), body = std::move(body)](auto&&... args) -> decltype(auto) {
    const CallBinding binding(call);
    return body(std::forward<decltype(args)>(args)...);
  };
}

// Where the calling thread's trace lines go.
enum class TraceRoute {
  StandardStreams,  // no scope
  Sink,             // the scope's trace sink
  Dropped,          // a scope without a trace sink
};
TraceRoute traceRoute() noexcept;

// Hands one line, without its end of line, to the calling thread's trace sink
// (traceRoute() is Sink).
void sendTraceLine(int stream, const std::string& line);

// The file the calling thread's call writes its distances to: `defaultName`
// outside every scope, the scope's distanceFile inside one (none when it has none).
std::optional<std::string> distanceFileOfCall(const std::string& defaultName);

// One stage of the call's progress: a share of the enclosing stage, which is
// the whole call for the outermost one. Stages follow one another within their
// enclosing stage; a stage starts where the one before it ended. Opened and
// closed by the thread that runs the call; cheap when the call measures no
// progress.
class ProgressStage {
 public:
  // Opens the stage and reports its start.
  // @param name  static text ("surface"), handed to the progress sink
  // @param share of the enclosing stage, 0 to 1
  // @throws CallCancelled when the progress sink says stop
  ProgressStage(const char* name, double share);
  // Opens a stage without a name of its own, which only divides its share
  // among the stages inside it: nothing is reported when it opens, and its
  // reports carry the name last reported.
  explicit ProgressStage(double share);
  // Closes the stage: the enclosing one goes on from this one's end.
  ~ProgressStage();
  ProgressStage(const ProgressStage&) = delete;
  ProgressStage& operator=(const ProgressStage&) = delete;

  // Reports that `fraction` (0 to 1) of this stage is done; 1 reports its end.
  // Any thread of the call may report.
  // @throws CallCancelled when the progress sink says stop
  void report(double fraction) const;

 private:
  friend class CallContext;
  CallContext* call_ = nullptr;  // null when the call measures no progress
  const char* name_ = nullptr;
  double begin_ = 0.0, end_ = 1.0;  // shares of the whole call
  double next_ = 0.0;               // where the next stage inside this one starts
  ProgressStage* enclosing_ = nullptr;
};

// Reports that `fraction` (0 to 1) of the calling thread's innermost stage is
// done; nothing when the call measures no progress.
// @throws CallCancelled when the progress sink says stop
void reportProgress(double fraction);

// Counts the items of the calling thread's innermost stage done, from any
// thread, and reports the stage's progress in steps of a hundredth of it. Built
// before the loop by the thread that runs the stage; cheap when the call
// measures no progress.
class ProgressCounter {
 public:
  // @param total items the stage has; 0 reports nothing
  explicit ProgressCounter(std::size_t total);

  // Counts `items` more as done.
  // @throws CallCancelled when the progress sink says stop
  void add(std::size_t items = 1);

 private:
  const ProgressStage* stage_ = nullptr;  // null when nothing is reported
  std::size_t total_ = 0;
  std::atomic<std::size_t> done_{0};
};

}  // namespace graniq
