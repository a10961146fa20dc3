/*
 * Passes the user's Windows display language identifier to ui_language_for, which decides.
 */
#include "text/ui_language_win.h"

#include <windows.h>

#include "text/ui_language.h"

namespace setup {

UiLanguage detect_ui_language() { return ui_language_for(::GetUserDefaultUILanguage()); }

}  // namespace setup
