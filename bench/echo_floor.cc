// The pipe floor: answers every line on standard input with one fixed reply
// line, as fast as two pipes allow. Started and timed by lumaket-bench exactly
// like the server, it shows what process start and one round trip cost before
// the server does any work of its own.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view REPLY = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n";

bool write_all(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main() {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    // One reply per line feed read; a request never spans less than a line.
    for (const char* p = buffer; (p = static_cast<const char*>(std::memchr(p, '\n', buffer + n - p))); ++p) {
      if (!write_all(REPLY)) return 0;
    }
  }
}
