#ifndef LUMAKET_TESTS_SUPPORT_LOG_CAPTURE_H_
#define LUMAKET_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace lumaket::testing {

// Collects log records while alive and restores the previous sink after.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each record without its time: "[LEVEL] message".
  std::vector<std::string> messages() const;
  // True when some record's message (after "[LEVEL] ") starts with `prefix`.
  bool has_message_starting(const std::string& prefix) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<LogSink> previous_;
};

}  // namespace lumaket::testing

#endif  // LUMAKET_TESTS_SUPPORT_LOG_CAPTURE_H_
