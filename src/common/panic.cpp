/*
 * Ends the process on an internal failure after telling the installed handler, and formats the
 * text of such a report.
 */
#include "common/panic.h"

#include <atomic>
#include <cstdlib>

namespace setup {
namespace {

// Null until a handler is installed; a panic before that just exits.
std::atomic<PanicHandler> g_handler{nullptr};

}  // namespace

void set_panic_handler(PanicHandler handler) { g_handler.store(handler); }

void panic(std::optional<std::string_view> message, std::source_location location) {
  // Loaded once, so the pointer tested is the one called.
  if (const PanicHandler handler = g_handler.load()) handler(location, message);
  // _Exit skips atexit handlers and static destructors: state may be inconsistent here.
  std::_Exit(kPanicExitCode);
}

std::string crash_log_text(std::string_view file, unsigned line, unsigned column,
                           std::optional<std::string_view> message) {
  std::string text = "panicked at ";
  text += file;
  text += ':' + std::to_string(line) + ':' + std::to_string(column);
  if (message) {
    text += ":\n";
    text += *message;
  }
  return text;
}

}  // namespace setup
