#ifndef LUMAKET_TESTS_SUPPORT_SCOPED_ENV_H_
#define LUMAKET_TESTS_SUPPORT_SCOPED_ENV_H_

#include <optional>
#include <string>

namespace lumaket::testing {

// Sets (or, given none, unsets) one environment variable of this process for
// the life of the object, then restores it. Not for tests that run threads.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_SUPPORT_SCOPED_ENV_H_
