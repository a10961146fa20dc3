#pragma once

#include <string>
#include <string_view>

#include "text/locale_table.h"

// Addresses on the publisher's web site (build setting `web_site`). The program that
// links these also links one of the build-settings objects.
namespace setup {

// The legal page "terms" or "privacy" in the language: {web_site}/{locale}/legal/{page}.
std::string legal_page_url(UiLanguage language, std::string_view page);

// {web_site}/support.
std::string help_page_url();

}  // namespace setup
