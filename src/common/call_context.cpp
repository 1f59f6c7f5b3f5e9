/*
 * Routes a call's trace lines and progress to the sinks of the scope open on the current thread. A
 * thread-local pointer names that call; scopes and bindings save the previous pointer and put it
 * back, so they must end in reverse order of creation. Progress stages form a linked stack of
 * intervals between 0 and 1, and a report maps a stage's fraction into its interval before the
 * call hands it to the sink. One mutex per call guards the stack, the last reported state and the
 * sink calls.
 */
#include "common/call_context.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace graniq {

// One call's sinks, and the state that keeps their calls one at a time and the
// progress never decreasing.
class CallContext {
 public:
  explicit CallContext(CallSinks sinks) : sinks_(std::move(sinks)) {}

  bool tracesToSink() const { return static_cast<bool>(sinks_.trace); }
  bool measuresProgress() const { return static_cast<bool>(sinks_.progress); }
  const std::optional<std::string>& distanceFile() const { return sinks_.distanceFile; }

  void traceLine(int stream, const std::string& line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The sink runs with the mutex held, and the mutex is not recursive, so a sink must not trace
    // or report into its own call.
    sinks_.trace(stream, line);
  }

  // Links `stage` in as the innermost stage, from where the enclosing one is.
  void open(ProgressStage& stage, double share) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const double begin = innermost_ != nullptr ? innermost_->next_ : next_;
    const double end = innermost_ != nullptr ? innermost_->end_ : 1.0;
    stage.begin_ = begin;
    // The share is of the enclosing stage's whole length, not of what is left. In a stage from 0.2
    // to 0.6 whose next start is 0.3, a share of 0.5 gives 0.3 to 0.5; the min keeps shares that
    // add up to more than 1 from passing 0.6.
    stage.end_ = std::min(end, begin + std::clamp(share, 0.0, 1.0) * enclosingLength());
    stage.next_ = begin;
    stage.enclosing_ = innermost_;
    innermost_ = &stage;
  }

  const ProgressStage* innermost() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return innermost_;
  }

  void close(ProgressStage& stage) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Unlinking first lets the next statement advance the enclosing level, even when this stage
    // never reported its end.
    innermost_ = stage.enclosing_;
    (innermost_ != nullptr ? innermost_->next_ : next_) = stage.end_;
  }

  void progress(const char* stage, double done) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Once the sink has refused, later reports throw here without calling it again, which also
    // stops the other threads at their next report.
    if (cancelled_) throw CallCancelled();
    if (stage == nullptr) stage = reportedStage_ != nullptr ? reportedStage_ : "";
    // Threads can report out of order: 0.40 after 0.42 is raised to 0.42, then dropped below if
    // the stage name is the same pointer.
    done = std::max(done, reported_);
    if (done == reported_ && stage == reportedStage_) return;
    reported_ = done;
    reportedStage_ = stage;
    if (!sinks_.progress(stage, done)) {
      cancelled_ = true;
      throw CallCancelled();
    }
  }

 private:
  double enclosingLength() const {
    return innermost_ != nullptr ? innermost_->end_ - innermost_->begin_ : 1.0;
  }

  CallSinks sinks_;
  std::mutex mutex_;  // one sink call at a time, and the stages below
  ProgressStage* innermost_ = nullptr;
  double next_ = 0.0;  // where the next outermost stage starts
  double reported_ = 0.0;
  const char* reportedStage_ = nullptr;
  bool cancelled_ = false;
};

namespace {

thread_local CallContext* t_call = nullptr;

}  // namespace

CallScope::CallScope(CallSinks sinks)
    : context_(std::make_unique<CallContext>(std::move(sinks))), enclosing_(t_call) {
  t_call = context_.get();
}

CallScope::~CallScope() { t_call = enclosing_; }

CallContext* currentCall() noexcept { return t_call; }

CallBinding::CallBinding(CallContext* call) noexcept : previous_(t_call) { t_call = call; }

CallBinding::~CallBinding() { t_call = previous_; }

TraceRoute traceRoute() noexcept {
  if (t_call == nullptr) return TraceRoute::StandardStreams;
  return t_call->tracesToSink() ? TraceRoute::Sink : TraceRoute::Dropped;
}

// Dereferences t_call unchecked, so the same thread must have got Sink from traceRoute() first.
void sendTraceLine(int stream, const std::string& line) { t_call->traceLine(stream, line); }

std::optional<std::string> distanceFileOfCall(const std::string& defaultName) {
  if (t_call == nullptr) return defaultName;
  return t_call->distanceFile();
}

ProgressStage::ProgressStage(const char* name, double share) : name_(name) {
  CallContext* call = t_call;
  if (call == nullptr || !call->measuresProgress()) return;
  call->open(*this, share);
  call_ = call;
  try {
    report(0.0);
  } catch (...) {
    // No destructor runs for a constructor that throws, so without this innermost_ would point at
    // a dead stage.
    call_->close(*this);
    throw;
  }
}

ProgressStage::ProgressStage(double share) {
  CallContext* call = t_call;
  if (call == nullptr || !call->measuresProgress()) return;
  call->open(*this, share);
  call_ = call;
}

ProgressStage::~ProgressStage() {
  if (call_ != nullptr) call_->close(*this);
}

void ProgressStage::report(double fraction) const {
  if (call_ == nullptr) return;
  // A full fraction takes end_ itself, so rounding cannot leave the stage just short of it.
  const double done = fraction >= 1.0 ? end_ : begin_ + std::max(fraction, 0.0) * (end_ - begin_);
  call_->progress(name_, done);
}

void reportProgress(double fraction) {
  if (t_call == nullptr || !t_call->measuresProgress()) return;
  if (const ProgressStage* stage = t_call->innermost()) stage->report(fraction);
}

ProgressCounter::ProgressCounter(std::size_t total) : total_(total) {
  // Keeps a plain pointer, so the stage must outlive the counter.
  if (t_call != nullptr && t_call->measuresProgress() && total > 0) stage_ = t_call->innermost();
}

void ProgressCounter::add(std::size_t items) {
  constexpr double kSteps = 100.0;
  if (stage_ == nullptr) return;
  // The atomic add gives each caller its own range of items, so only one of them crosses a given
  // step. With a total of 250, going from 2 to 3 items moves from step 0 to step 1 and reports
  // 0.012.
  const std::size_t before = std::min(done_.fetch_add(items, std::memory_order_relaxed), total_);
  const std::size_t after = std::min(before + items, total_);
  // Whole steps passed, in double so that no product overflows.
  const auto step = [this](std::size_t n) { return std::floor(static_cast<double>(n) * kSteps / total_); };
  if (step(after) == step(before)) return;
  stage_->report(static_cast<double>(after) / static_cast<double>(total_));
}

}  // namespace graniq
