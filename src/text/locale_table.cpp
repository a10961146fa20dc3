#include "text/locale_table.h"

#include <nlohmann/json.hpp>

#include "text/text_documents.h"

namespace setup {

struct LocaleTable::Documents {
  nlohmann::json selected;
  nlohmann::json fallback;
};

namespace {

// A document that does not parse becomes null, in which every lookup misses.
nlohmann::json parse_document(std::string_view document) {
  try {
    nlohmann::json value = nlohmann::json::parse(document, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return nullptr;
    return value;
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
}

// The string the key names in `document`, or nothing. Empty pieces are kept, so "a..b"
// looks for a member named "" and misses in the setup's documents.
const std::string* find_text(const nlohmann::json& document, std::string_view key) {
  const nlohmann::json* current = &document;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = key.find('.', start);
    const std::string_view piece =
        key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!current->is_object()) return nullptr;
    const auto member = current->find(piece);
    if (member == current->end()) return nullptr;
    current = &*member;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return current->get_ptr<const std::string*>();
}

std::string_view compiled_in_document(UiLanguage language) {
  return language == UiLanguage::Turkish ? turkish_text_document : english_text_document;
}

}  // namespace

std::string_view locale_code(UiLanguage language) { return language == UiLanguage::Turkish ? "tr" : "en"; }

std::string fill_placeholders(std::string text, std::span<const TextArg> args) {
  for (const TextArg& arg : args) {
    const std::string pattern = "{" + arg.name + "}";
    // Search on after each inserted value, so a value holding its own pattern is not
    // filled again by the same argument.
    for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at)) {
      text.replace(at, pattern.size(), arg.value);
      at += arg.value.size();
    }
  }
  return text;
}

LocaleTable::LocaleTable() = default;
LocaleTable::~LocaleTable() = default;
LocaleTable::LocaleTable(LocaleTable&&) noexcept = default;
LocaleTable& LocaleTable::operator=(LocaleTable&&) noexcept = default;
LocaleTable::LocaleTable(std::unique_ptr<const Documents> documents) : documents_(std::move(documents)) {}

LocaleTable LocaleTable::load(UiLanguage language) {
  return from_documents(compiled_in_document(language), english_text_document);
}

LocaleTable LocaleTable::from_documents(std::string_view selected, std::string_view english) {
  return LocaleTable(std::make_unique<const Documents>(Documents{parse_document(selected), parse_document(english)}));
}

std::string LocaleTable::text(std::string_view key) const {
  if (documents_) {
    if (const std::string* found = find_text(documents_->selected, key)) return *found;
    if (const std::string* found = find_text(documents_->fallback, key)) return *found;
  }
  return std::string(key);
}

std::string LocaleTable::text_with(std::string_view key, std::span<const TextArg> args) const {
  return fill_placeholders(text(key), args);
}

}  // namespace setup
