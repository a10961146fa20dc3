#pragma once

#include <filesystem>
#include <optional>
#include <source_location>
#include <string_view>

#include "common/setup_error.h"

namespace setup {

// The user's temporary folder: GetTempPath2W where the system has it, else GetTempPathW;
// empty when neither can tell.
std::filesystem::path temporary_folder();

// Appends one line to the setup log. Every failure is ignored.
void append_setup_log(const std::filesystem::path& log_file, std::string_view text);

// Writes the error's code text as the whole argument-error log and ends the process
// with exit code 2. The log is skipped when the temporary folder is unknown.
[[noreturn]] void fail_arguments(const SetupError& error);

// Writes the crash log (truncating it). Every failure is ignored.
void write_crash_log(const std::source_location& location, std::optional<std::string_view> message);

// Routes panics, std::terminate and unhandled structured exceptions on every thread to
// the crash log, with no dialog and nothing printed.
void install_crash_handler();

}  // namespace setup
