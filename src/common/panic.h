#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace setup {

// Receives every internal failure: where it was raised and, when there is one, its message.
using PanicHandler = void (*)(const std::source_location& location, std::optional<std::string_view> message);

// The exit status of a process ended by an internal failure.
inline constexpr int kPanicExitCode = 101;

// Installed once by the program entry, before anything else runs.
void set_panic_handler(PanicHandler handler);

// A broken invariant: reports to the handler and ends the process. Never returns.
[[noreturn]] void panic(std::optional<std::string_view> message = std::nullopt,
                        std::source_location location = std::source_location::current());

// "panicked at {file}:{line}:{column}", then ":", a line feed and the message if any.
std::string crash_log_text(std::string_view file, unsigned line, unsigned column,
                           std::optional<std::string_view> message);

}  // namespace setup
