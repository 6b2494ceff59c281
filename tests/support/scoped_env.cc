/*
 * Override and restore share one setter, in which an empty optional means unset.
 */
#include "support/scoped_env.h"

#include <stdlib.h>

#include <cstdlib>
#include <utility>

namespace lumaket::testing {
namespace {

void set_variable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty string removes the variable here, so "" and unset coincide.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied before the write, which may invalidate `old`; a variable that was unset leaves `old_`
  // empty.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  set_variable(name_, value);
}

ScopedEnv::~ScopedEnv() { set_variable(name_, old_); }

}  // namespace lumaket::testing
