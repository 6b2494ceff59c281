/*
 * Swaps a recording sink in for the current log sink and puts the old one back on destruction, so
 * nested captures must end in reverse order. Records are stored under a mutex and handed out as
 * copies, so logging may go on while a test reads them.
 */
#include "support/log_capture.h"

namespace lumaket::testing {

class LogCapture::Sink : public LogSink {
 public:
  void append(std::string_view record) override {
    std::lock_guard lock(mutex_);
    // Drop the time stamp and the line feed.
    const auto space = record.find(' ');
    // Without a space, npos + 1 wraps to 0 and the whole record is kept.
    std::string_view rest = record.substr(space + 1);
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    records_.emplace_back(rest);
  }
  std::vector<std::string> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> records_;
};

LogCapture::LogCapture()
    : sink_(std::make_shared<Sink>()), previous_(replace_log_sink(sink_)) {}

LogCapture::~LogCapture() { replace_log_sink(previous_); }

std::vector<std::string> LogCapture::messages() const { return sink_->records(); }

bool LogCapture::has_message_starting(const std::string& prefix) const {
  for (const std::string& record : sink_->records()) {
    // For "[INFO] saved" the comparison starts at "saved".
    const auto close = record.find("] ");
    if (close != std::string::npos && record.compare(close + 2, prefix.size(), prefix) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace lumaket::testing
