// Failures that carry a stable code beside their text, so that hosts switch on
// the code and never on the wording. The text is unchanged by the code: the
// first interface reports only texts, and its texts are contract.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace graniq {

// What went wrong, in the terms a host acts on. The values are those of the
// companion header's GQS_ERROR_* codes (the C boundary checks that they agree).
enum class ErrorCode : std::int32_t {
  Argument = 1,
  Option = 2,
  Cutoffs = 3,
  TooFewPoints = 4,
  Input = 5,
  NoArea = 6,
  Grid = 7,
  TooLarge = 8,
  Surface = 9,
  Filter = 10,
  File = 11,
  Cancelled = 12,
  Internal = 13,
  Read = 14,
};

// The code of a failure, for catch sites that see it as a std::exception.
class Coded {
 public:
  explicit Coded(ErrorCode code) : code_(code) {}
  virtual ~Coded() = default;
  ErrorCode code() const { return code_; }

 private:
  ErrorCode code_;
};

// A standard exception of type Base that carries a code; callers that catch
// Base (std::invalid_argument, std::runtime_error) see it as before.
template <typename Base>
class CodedError : public Base, public Coded {
 public:
  CodedError(ErrorCode code, const std::string& message) : Base(message), Coded(code) {}
};

// Throws the failure: a std::invalid_argument for what the caller passed (an
// argument, an option, the input), a std::runtime_error for what the analysis
// met on the way.
[[noreturn]] inline void fail(ErrorCode code, const std::string& message) {
  switch (code) {
    case ErrorCode::Argument:
    case ErrorCode::Option:
    case ErrorCode::Cutoffs:
    case ErrorCode::Input:
      throw CodedError<std::invalid_argument>(code, message);
    default:
      throw CodedError<std::runtime_error>(code, message);
  }
}

}  // namespace graniq
