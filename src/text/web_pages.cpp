/*
 * Builds addresses by adding paths to the web_site setting; {locale} is filled before {page}, so a
 * "{locale}" inside `page` stays as written.
 */
#include "text/web_pages.h"

#include <array>

#include "common/build_settings.h"

namespace setup {

std::string legal_page_url(UiLanguage language, std::string_view page) {
  const std::array<TextArg, 2> args{{
      {"locale", std::string(locale_code(language))},
      {"page", std::string(page)},
  }};
  return fill_placeholders(std::string(build_settings::web_site) + "/{locale}/legal/{page}", args);
}

std::string help_page_url() { return std::string(build_settings::web_site) + "/support"; }

}  // namespace setup
