#pragma once

#include <cstdint>

#include "text/locale_table.h"

namespace setup {

// Turkish for any Windows language identifier whose primary language (low 10 bits) is
// Turkish, whatever the sublanguage; English for every other language.
UiLanguage ui_language_for(std::uint16_t langid);

}  // namespace setup
