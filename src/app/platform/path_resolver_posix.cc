#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "app/platform/path_resolver.h"
#include "core/uuid.h"

namespace lumaket::app::platform {
namespace {

namespace fs = std::filesystem;

struct FreeChars {
  void operator()(char* p) const { std::free(p); }
};

std::optional<fs::path> real_path(const fs::path& path) {
  std::unique_ptr<char, FreeChars> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

// Where a symbolic link whose target does not exist leads: the target's
// folder resolved, plus its name.
Result<fs::path> dangling_target(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return fail(ec.message());
  if (target.is_relative()) target = link.parent_path() / target;
  fs::path resolved = fs::weakly_canonical(fs::absolute(target, ec), ec);
  if (ec) return fail(ec.message());
  return resolved;
}

class PosixPathResolver : public PathResolver {
 public:
  Result<std::optional<fs::path>> final_path(const fs::path& path) const override {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::optional<fs::path>();
      return fail(std::strerror(errno));
    }
    if (auto resolved = real_path(path)) return resolved;
    if (errno != ENOENT || !S_ISLNK(info.st_mode)) return fail(std::strerror(errno));
    auto target = dangling_target(path);
    if (!target) return std::unexpected(std::move(target.error()));
    return std::optional<fs::path>(std::move(*target));
  }

  Result<fs::path> probe_final_path(const fs::path& folder) const override {
    auto id = random_uuid_v4();
    if (!id) return std::unexpected(std::move(id.error()));
    const fs::path probe = folder / (".lumaket-mcp-probe-" + to_string(*id));
    // O_EXCL and O_NOFOLLOW: the probe is a new file of ours, never something
    // already there under that name.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::strerror(errno));
    std::optional<fs::path> resolved = real_path(probe);
    const int resolve_error = errno;
    ::unlink(probe.c_str());
    ::close(fd);
    if (!resolved) return fail(std::strerror(resolve_error));
    return *resolved;
  }

  bool same_folder(const fs::path& a, const fs::path& b) const override {
    return a.lexically_normal() == b.lexically_normal();
  }
};

}  // namespace

const PathResolver& system_path_resolver() {
  static const PosixPathResolver resolver;
  return resolver;
}

}  // namespace lumaket::app::platform
