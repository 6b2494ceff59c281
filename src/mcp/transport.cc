#include "mcp/transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "core/text.h"
#include "mcp/dispatch.h"
#include "mcp/memory_reserve.h"
#include "mcp/stdio_io.h"

namespace lumaket::mcp {

namespace {

// Holds a stream's lock so that nothing else in the process reads our input
// or writes between our replies while the loop runs.
class StreamLock {
 public:
  explicit StreamLock(std::FILE* stream) : stream_(stream) { lock_stream(stream_); }
  ~StreamLock() { unlock_stream(stream_); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

 private:
  std::FILE* stream_;
};

struct Line {
  std::string_view bytes;  // without the line feed
  bool terminated;         // false only for a last line that had none
};

// Splits a descriptor's bytes into lines of any length. It takes whatever a
// read hands over instead of waiting for a fixed amount: a host writes one
// request and waits for the answer, so blocking for a full buffer would
// never return. Lines are handed out as views into the buffer, without a
// copy; only an unfinished line is moved to the front before the next read.
class LineReader {
 public:
  explicit LineReader(int fd)
      : fd_(fd),
        buffer_(std::make_unique_for_overwrite<char[]>(INITIAL_CAPACITY)),
        capacity_(INITIAL_CAPACITY) {}

  // The next line, valid until the next call; none at the end of input.
  // Throws std::bad_alloc when the line does not fit in the memory left;
  // then skip_line() drops it.
  Result<std::optional<Line>> next() {
    while (true) {
      const char* data = buffer_.get();
      if (const void* feed = std::memchr(data + scanned_, '\n', end_ - scanned_)) {
        const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(feed) - data);
        const Line line{std::string_view(data + begin_, stop - begin_), true};
        begin_ = scanned_ = stop + 1;
        if (std::exchange(skipping_, false)) continue;
        return line;
      }
      // The scan never revisits bytes, so a long line costs one pass.
      scanned_ = end_;
      // A skipped line's bytes are dropped as they come, so it never grows
      // the buffer.
      if (skipping_) begin_ = end_;
      if (ended_) {
        if (begin_ == end_) return std::nullopt;
        const Line line{std::string_view(data + begin_, end_ - begin_), false};
        begin_ = end_;
        return line;
      }
      if (auto filled = fill(); !filled) return std::unexpected(std::move(filled.error()));
    }
  }

  // Drops the rest of the line that next() could not hold.
  void skip_line() { skipping_ = true; }

 private:
  static constexpr std::size_t INITIAL_CAPACITY = 64 * 1024;
  static constexpr std::size_t MIN_READ = 16 * 1024;

  Result<void> fill() {
    // Keep only the unfinished line, at the front, with room behind it. A
    // new buffer is left uninitialised: the reads fill what is used.
    // After a very long line the buffer shrinks back, so that one huge
    // message does not hold its memory for the rest of the session.
    const std::size_t pending = end_ - begin_;
    std::size_t capacity = capacity_;
    if (capacity - pending < MIN_READ) {
      capacity = std::max(capacity * 2, pending + MIN_READ);
    } else if (capacity > 16 * INITIAL_CAPACITY && pending + MIN_READ <= INITIAL_CAPACITY) {
      capacity = INITIAL_CAPACITY;
    }
    if (capacity != capacity_) {
      auto moved = std::make_unique_for_overwrite<char[]>(capacity);
      std::memcpy(moved.get(), buffer_.get() + begin_, pending);
      buffer_ = std::move(moved);
      capacity_ = capacity;
    } else if (begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, pending);
    }
    scanned_ -= begin_;
    end_ = pending;
    begin_ = 0;
    while (true) {
      const long count = read_some(fd_, buffer_.get() + end_, capacity_ - end_);
      if (count > 0) {
        end_ += static_cast<std::size_t>(count);
        return {};
      }
      if (count == 0) {
        ended_ = true;
        return {};
      }
      if (errno == EINTR) continue;
      // A host that closed its end of the pipe, or a process started without
      // standard input, has simply nothing more to say.
      if (errno == EPIPE || errno == EBADF) {
        ended_ = true;
        return {};
      }
      return fail(std::strerror(errno));
    }
  }

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t begin_ = 0;    // first byte not yet handed out
  std::size_t scanned_ = 0;  // bytes before this hold no line feed
  std::size_t end_ = 0;      // end of the bytes read
  bool ended_ = false;
  bool skipping_ = false;    // dropping a line too long for memory
};

// Stops at the first character that is not White_Space: a request line
// starts with "{", so the usual cost is one byte.
bool is_blank(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (!is_white_space(next_char(line, pos))) return false;
  }
  return true;
}

// The reply when memory runs out so far that no reply can be built: the
// request's id is unknown, so it is null.
constexpr std::string_view OUT_OF_MEMORY_LINE =
    R"({"error":{"code":-32603,"message":"Internal error: out of memory"},"id":null,"jsonrpc":"2.0"})";

// Writes to the stream and remembers whether every write went through; a
// failing stream is reported once the whole line was offered.
class StreamSink final : public TextSink {
 public:
  explicit StreamSink(std::FILE* out) : out_(out) {}
  void write(std::string_view text) override {
    if (ok_ && std::fwrite(text.data(), 1, text.size(), out_) != text.size()) ok_ = false;
  }
  bool ok() const { return ok_; }

 private:
  std::FILE* out_;
  bool ok_ = true;
};

std::unexpected<Error> transport_failure(Error cause) {
  return fail("stdio transport failed", std::move(cause));
}

}  // namespace

Result<void> serve_stdio(std::FILE* in, std::FILE* out,
                         storage::SnippetLibrary& library, bool allow_writes) {
  const StreamLock in_lock(in);
  const StreamLock out_lock(out);
  std::optional<LineReader> lines;
  try {
    lines.emplace(stream_descriptor(in));
  } catch (const std::bad_alloc&) {
    return transport_failure(Error("out of memory"));
  }
  LineReader& reader = *lines;
  // After the line buffer: the reserve is held back only from memory left.
  const MemoryReserve reserve;
  while (true) {
    if (!MemoryReserve::replenish()) {
      library.release_snapshot();
      MemoryReserve::replenish();
    }
    // Running out of memory never ends the loop: a line that cannot be held
    // is dropped, and a reply that cannot be built, even reply_line's reply
    // to running out of memory, is this fixed line, built in advance.
    std::optional<ReplyLine> reply;
    bool out_of_memory = false;
    try {
      Result<std::optional<Line>> next = std::nullopt;
      try {
        next = reader.next();
      } catch (const std::bad_alloc&) {
        reader.skip_line();
        throw;
      }
      if (!next) return transport_failure(std::move(next.error()));
      if (!*next) return {};
      std::string_view line = (*next)->bytes;
      if (!is_valid_utf8(line)) {
        return transport_failure(Error("stream did not contain valid UTF-8"));
      }
      if ((*next)->terminated && line.ends_with('\r')) line.remove_suffix(1);
      if (is_blank(line)) continue;
      reply = reply_to(line, library, allow_writes);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    if (!out_of_memory && !reply) continue;
    StreamSink sink(out);
    if (out_of_memory) {
      sink.write(OUT_OF_MEMORY_LINE);
    } else {
      reply->write_to(sink);
    }
    // Flushed at once: the host waits for the reply before it sends the next
    // request.
    if (!sink.ok() || std::fputc('\n', out) == EOF || std::fflush(out) != 0) {
      return transport_failure(Error(std::strerror(errno)));
    }
  }
}

}  // namespace lumaket::mcp
