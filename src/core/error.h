#ifndef LUMAKET_CORE_ERROR_H_
#define LUMAKET_CORE_ERROR_H_

#include <expected>
#include <memory>
#include <string>

namespace lumaket {

// A failure: a message and, optionally, the error that caused it. Shown to a
// person as the chain from the outermost message to the innermost, joined by
// ": ".
class Error {
 public:
  explicit Error(std::string message);
  Error(std::string context, Error cause);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  std::string chain() const;  // "outer: ...: inner"

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// std::expected that a caller cannot drop unread: a failure ignored by
// mistake is a compile error (the build treats unused results as errors),
// and a result ignored on purpose says so with a (void) cast.
template <typename T, typename E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
};

template <typename T>
using Result = Expected<T, Error>;

std::unexpected<Error> fail(std::string message);
std::unexpected<Error> fail(std::string context, Error cause);

}  // namespace lumaket

#endif  // LUMAKET_CORE_ERROR_H_
