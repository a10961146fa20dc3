// Prints the frame the layout gives for one state of the window, for reading a layout
// while working on it. Text widths are estimated at 7 pixels a character (at 96 DPI);
// the window measures with the real fonts.
//
//   frame_dump welcome|progress|done|retry|final [--dpi N] [--turkish] [--update]
//              [--confirm] [--ticked] [--stage 0..5] [--done BYTES] [--total BYTES]
//              [--speed BYTES_PER_S] [--hover ID] [--pressed ID] [--ms N] [--done-ms N]
//              [--path TEXT] [--error KEY CODE]

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf.h"
#include "text/locale_table.h"
#include "ui/frame_text.h"
#include "ui/screen_layout.h"

namespace {

using namespace setup;

// Ends the program with exit status 2. Being [[noreturn]], it lets screen_named finish on a call
// to it without returning a value.
[[noreturn]] void usage(std::string_view problem) {
  std::fprintf(stderr, "frame_dump: %.*s (see the comment at the top of frame_dump.cpp)\n",
               static_cast<int>(problem.size()), problem.data());
  std::exit(2);
}

// Takes the whole text or nothing: "12x" stops at the x, so end falls short and usage ends the
// run. An empty text, a minus sign or a number beyond 64 bits sets error instead.
std::uint64_t number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) usage("not a whole number: " + std::string(text));
  return value;
}

SetupScreen screen_named(std::string_view name) {
  if (name == "welcome") return SetupScreen::Welcome;
  if (name == "progress") return SetupScreen::Progress;
  if (name == "done") return SetupScreen::Done;
  if (name == "retry") return SetupScreen::RetryableError;
  if (name == "final") return SetupScreen::FinalError;
  usage("unknown screen: " + std::string(name));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) usage("no screen given");
  LayoutInput input;
  input.view.screen = screen_named(args[0]);
  input.view.install_location = path_from_text("C:\\Users\\Player\\AppData\\Local\\OrvaneKell");
  // Kept alive for the string views the view holds.
  std::string error_key;
  std::string error_code;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Moves the loop's own i on to the value, so the next round starts after it. Whatever follows
    // the option is taken, even text that begins with "--".
    auto value = [&]() -> std::string_view {
      if (++i >= args.size()) usage(std::string(arg) + " needs a value");
      return args[i];
    };
    if (arg == "--dpi") {
      input.dpi = static_cast<int>(number(value()));
    } else if (arg == "--turkish") {
      input.language_is_english = false;
    } else if (arg == "--update") {
      input.view.update_mode = true;
    } else if (arg == "--confirm") {
      input.view.confirm_visible = true;
    } else if (arg == "--ticked") {
      input.view.terms_accepted = true;
    } else if (arg == "--stage") {
      // Lowered to 5 before the cast, so --stage 9 gives the same frame as --stage 5.
      input.view.stage = static_cast<SetupStage>(std::min<std::uint64_t>(number(value()), 5));
    } else if (arg == "--done") {
      input.view.done = number(value());
    } else if (arg == "--total") {
      input.view.total = number(value());
    } else if (arg == "--speed") {
      input.view.speed = static_cast<double>(number(value()));
    } else if (arg == "--hover") {
      input.hovered = static_cast<RegionId>(std::min<std::uint64_t>(number(value()), 13));
    } else if (arg == "--pressed") {
      input.pressed = static_cast<RegionId>(std::min<std::uint64_t>(number(value()), 13));
    } else if (arg == "--ms") {
      input.ms_since_created = number(value());
    } else if (arg == "--done-ms") {
      input.ms_since_done = number(value());
    } else if (arg == "--path") {
      input.view.install_location = path_from_text(value());
    } else if (arg == "--error") {
      // Two calls in two statements, because each one advances i: the key has to be read before
      // the code.
      error_key = value();
      error_code = value();
    } else {
      usage("unknown option: " + std::string(arg));
    }
  }
  // The view refers to these strings, so it is set after the loop, when no further --error can
  // replace their contents.
  input.view.error_ui_key = error_key;
  input.view.error_code = error_code;
  // Worked out after the loop since --dpi may stand anywhere among the options; at 120 DPI the
  // client becomes 900 by 525.
  input.width = scale(720, input.dpi);
  input.height = scale(420, input.dpi);

  // Loaded here, once --turkish has been seen, and kept in a local because the lambda below refers
  // to it during layout_frame.
  const LocaleTable texts = LocaleTable::load(input.language_is_english ? UiLanguage::English : UiLanguage::Turkish);
  const int dpi = input.dpi;
  const Frame frame = layout_frame(
      input, [&](std::string_view key, std::span<const TextArg> text_args) { return texts.text_with(key, text_args); },
      [dpi](std::string_view text, FontRole) {
        // next_code_point moves pos past one character, so the loop counts characters and not
        // bytes. The width of one is scaled before multiplying: at 120 DPI 7 becomes 8, and ten
        // characters take 80 pixels, not 87.
        std::int32_t characters = 0;
        for (std::size_t pos = 0; pos < text.size(); ++characters) next_code_point(text, pos);
        return characters * scale(7, dpi);
      });
  std::fputs(describe_frame(frame).c_str(), stdout);
  return 0;
}
