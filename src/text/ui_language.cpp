/*
 * Drops the sublanguage bits before comparing: 0x041F becomes 0x1F and gives Turkish, 0x0409
 * becomes 0x09 and gives English.
 */
#include "text/ui_language.h"

namespace setup {

namespace {
constexpr std::uint16_t kPrimaryLanguageMask = 0x03FF;
constexpr std::uint16_t kLangTurkish = 0x1F;
}  // namespace

UiLanguage ui_language_for(std::uint16_t langid) {
  return (langid & kPrimaryLanguageMask) == kLangTurkish ? UiLanguage::Turkish : UiLanguage::English;
}

}  // namespace setup
