#pragma once

#include "text/locale_table.h"

namespace setup {

// The setup's language for the user's Windows display language.
UiLanguage detect_ui_language();

}  // namespace setup
