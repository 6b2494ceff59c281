/*
 * Builds errors that own their message and share an immutable cause, so copies of an error point
 * to the same cause.
 */
#include "core/error.h"

#include <utility>

namespace lumaket {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(std::string context, Error cause)
    : message_(std::move(context)),
      cause_(std::make_shared<const Error>(std::move(cause))) {}

std::string Error::chain() const {
  std::string text = message_;
  // Walks outermost to innermost until a null cause: "scan" caused by "no memory" gives "scan: no
  // memory".
  for (const Error* inner = cause(); inner != nullptr; inner = inner->cause()) {
    text += ": ";
    text += inner->message();
  }
  return text;
}

std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

std::unexpected<Error> fail(std::string context, Error cause) {
  return std::unexpected(Error(std::move(context), std::move(cause)));
}

}  // namespace lumaket
