#pragma once

#include <string_view>

namespace setup {

// The English and Turkish text documents (UTF-8 JSON), compiled in from resources/text by
// a build step, so the exe and the tests carry the same bytes.
extern const std::string_view english_text_document;
extern const std::string_view turkish_text_document;

}  // namespace setup
