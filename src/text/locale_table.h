#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace setup {

enum class UiLanguage : std::uint8_t { English, Turkish };

// "en" or "tr": the language's part of the legal page addresses.
std::string_view locale_code(UiLanguage language);

// One placeholder value; `name` is written without braces ("done" fills "{done}").
struct TextArg {
  std::string name;
  std::string value;
};

// For each argument in order, every "{name}" of the text becomes the value, left to right.
// Later arguments also see what earlier ones put in; placeholders without an argument stay.
std::string fill_placeholders(std::string text, std::span<const TextArg> args);

// The texts of one language with English behind it. A key names a string by its member
// names joined with "." ("stage.downloading"); a key found in neither document is shown
// as itself. A document that does not parse counts as empty. Parsed once when built, so
// lookups are cheap; moving is cheap too, copying is not offered.
class LocaleTable {
 public:
  // Empty: every lookup yields the key.
  LocaleTable();
  ~LocaleTable();
  LocaleTable(LocaleTable&&) noexcept;
  LocaleTable& operator=(LocaleTable&&) noexcept;
  LocaleTable(const LocaleTable&) = delete;
  LocaleTable& operator=(const LocaleTable&) = delete;

  // The compiled-in document of `language` and the English one. Never fails.
  static LocaleTable load(UiLanguage language);
  // The same from any two documents (tests, broken documents).
  static LocaleTable from_documents(std::string_view selected, std::string_view english);

  std::string text(std::string_view key) const;
  std::string text_with(std::string_view key, std::span<const TextArg> args) const;

 private:
  struct Documents;
  explicit LocaleTable(std::unique_ptr<const Documents> documents);

  std::unique_ptr<const Documents> documents_;
};

}  // namespace setup
