#ifndef LUMAKET_APP_PLATFORM_PATH_RESOLVER_H_
#define LUMAKET_APP_PLATFORM_PATH_RESOLVER_H_

#include <filesystem>
#include <optional>

#include "core/error.h"

namespace lumaket::app::platform {

// How the system resolves file names: where a name actually leads once
// symbolic links, junctions and (on Windows) the file virtualisation of a
// packaged parent process have had their say. An interface, so that what is
// decided from its answers can be tested with made-up ones on any system.
class PathResolver {
 public:
  virtual ~PathResolver() = default;

  // The final path of whatever exists at `path` (a file or a folder); none
  // when nothing does. POSIX: every symbolic link resolved, the last one
  // included (a dangling link leads to where its target would be). Windows:
  // GetFinalPathNameByHandleW, without the "\\?\" prefix; a link that is the
  // last component is not followed, since SQLite on Windows keeps the
  // journal beside the link itself. Fails when the system cannot say.
  virtual Result<std::optional<std::filesystem::path>> final_path(
      const std::filesystem::path& path) const = 0;

  // The folder in which a file newly created in `folder` (a final path)
  // lands. POSIX: `folder` itself, found without creating anything, since
  // nothing there redirects the files a process creates. Windows: the
  // folder of the final path of a probe file created there under a unique
  // name and deleted by the system when its handle closes, also when the
  // process is killed first. Fails when the probe cannot be created or its
  // final path cannot be had.
  virtual Result<std::filesystem::path> new_files_folder(
      const std::filesystem::path& folder) const = 0;

  // Whether two final paths of folders name the same folder: byte for byte
  // on POSIX, without regard to letter case on Windows.
  virtual bool same_folder(const std::filesystem::path& a,
                           const std::filesystem::path& b) const = 0;
};

// The resolver of the system the program runs on.
const PathResolver& system_path_resolver();

}  // namespace lumaket::app::platform

#endif  // LUMAKET_APP_PLATFORM_PATH_RESOLVER_H_
