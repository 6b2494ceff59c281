#include "app/log_file.h"

#include "app/platform/platform.h"
#include "core/log.h"

namespace lumaket::app {

void setup_log(const AppFolders& folders) {
  // Every failure here is ignored on purpose: the log is a convenience and a
  // server without one still serves. A missing data folder is reported later
  // as a missing library.
  (void)platform::create_folders(folders.data_dir);

  const auto log_path = folders.data_dir / LOG_FILE_NAME;
  // Rotation happens only at start-up, so a long run may grow the log past
  // the threshold; the next start rotates it.
  const auto size = platform::file_size(log_path);
  if (size && *size > LOG_ROTATION_BYTES) {
    (void)platform::rename_over(log_path, folders.data_dir / PREVIOUS_LOG_FILE_NAME);
  }

  auto sink = platform::open_shared_append(log_path);
  if (!sink) return;
  replace_log_sink(std::move(sink));
}

}  // namespace lumaket::app
