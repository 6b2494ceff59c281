#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "app/platform/path_resolver.h"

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

  Result<fs::path> new_files_folder(const fs::path& folder) const override {
    // `folder` is a final path, and POSIX systems redirect no file that a
    // process creates: a probe file could only land here, and a start-up
    // killed while it existed would leave it behind.
    return folder;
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
