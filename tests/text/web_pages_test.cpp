/*
 * Checks the web addresses of the legal and help pages and the choice between Turkish and English.
 * A legal address is the site, the language, then the page name; the language is picked from a
 * Windows language identifier.
 */
#include "text/web_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/build_settings.h"
#include "text/ui_language.h"

namespace setup {
namespace {

TEST(WebPagesTest, LegalPagesInTheLanguage) {
  const std::string site(build_settings::web_site);
  EXPECT_EQ(legal_page_url(UiLanguage::Turkish, "privacy"), site + "/tr/legal/privacy");
  EXPECT_EQ(legal_page_url(UiLanguage::Turkish, "terms"), site + "/tr/legal/terms");
  EXPECT_EQ(legal_page_url(UiLanguage::English, "privacy"), site + "/en/legal/privacy");
  EXPECT_EQ(legal_page_url(UiLanguage::English, "terms"), site + "/en/legal/terms");
  // The help page takes no language and has one address for both.
  EXPECT_EQ(help_page_url(), site + "/support");
  EXPECT_TRUE(site.starts_with("https://"));
}

TEST(UiLanguageTest, TurkishForEveryTurkishSublanguage) {
  struct Case {
    std::uint16_t langid;
    UiLanguage language;
  };
  // The low ten bits are the primary language and 0x1F is Turkish: 0xFC1F masks to 0x1F, whereas
  // 0x011F keeps bit 8 and must not match, so comparing just the low byte would fail here.
  for (const Case& c : {
           Case{0x041F, UiLanguage::Turkish},  // Turkish (Turkey)
           Case{0x081F, UiLanguage::Turkish},  // another sublanguage
           Case{0xFC1F, UiLanguage::Turkish},  // the highest sublanguage
           Case{0x001F, UiLanguage::Turkish},  // neutral
           Case{0x0407, UiLanguage::English},  // German
           Case{0x0409, UiLanguage::English},  // English (United States)
           Case{0x0809, UiLanguage::English},  // English (United Kingdom)
           Case{0x0000, UiLanguage::English},
           Case{0x011F, UiLanguage::English},  // primary language 0x11F, not Turkish
           Case{0x041E, UiLanguage::English},  // Thai, next to Turkish
           Case{0x0420, UiLanguage::English},  // Urdu
           Case{0xFFFF, UiLanguage::English},
       }) {
    EXPECT_EQ(ui_language_for(c.langid), c.language) << std::hex << c.langid;
  }
}

}  // namespace
}  // namespace setup
