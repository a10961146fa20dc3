#pragma once

#include <filesystem>

#include "common/file_store.h"
#include "common/install_layout.h"
#include "common/setup_error.h"

namespace setup {

// Swaps the staged files into the app folder through the backup folder: the old
// installation moves to ".previous", the staging folder becomes the app folder, and only
// then is the backup deleted. A failed second rename puts the old installation back.
//
// A backup left by an interrupted run is deleted first when the app folder exists. When
// the app folder is missing, the process died between the two renames and the backup is
// the complete old installation: it is put back instead of deleted, so no interruption
// anywhere loses the installed client.
Result<void> commit_staged_files(const InstallLayout& layout, FileStore& files);

// Puts a backup that an interrupted swap left behind back as the app folder, when the app
// folder is missing. Run before anything else of an install, so that a run which fails
// later (no network, say) still leaves the old client where it belongs.
Result<void> restore_interrupted_swap(const InstallLayout& layout, FileStore& files);

// Places a copy of the running setup at `setup_exe`, through "OrvaneKellSetup.exe.new" so
// that a complete copy is always on disk, replaced by one rename. Nothing to do when the
// setup runs from `setup_exe` itself: the paths are equal component by component (case
// significant), or they name one file on disk.
Result<void> install_setup_copy(const InstallLayout& layout, const std::filesystem::path& running_exe,
                                FileStore& files);

}  // namespace setup
