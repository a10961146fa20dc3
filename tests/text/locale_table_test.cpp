/*
 * Pins the texts of the setup in both languages and the rules for looking them up. kTexts repeats
 * each text with its key; the document tests compare it with what DocumentReader collects from the
 * raw JSON, and the table tests compare it with what LocaleTable returns. Small documents made up
 * in the tests then show the fallback from the selected language to English and from there to the
 * key itself, also when a document is broken. The remaining tests cover moving a table, filling
 * placeholders and the language codes.
 */
#include "text/locale_table.h"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text_documents.h"

namespace setup {
namespace {

// One text in both languages. The key joins the names on the way to the string with dots, so
// "welcome.install" is the string "install" inside the object "welcome".
struct TextRow {
  std::string_view key;
  std::string_view english;
  std::string_view turkish;
};

// Every text of both documents, in document order.
constexpr TextRow kTexts[] = {
    {"title", "Orvane Kell Setup", "Orvane Kell Kurulumu"},
    {"brand", "Orvane Kell", "Orvane Kell"},
    {"wordmark", "ORVANE KELL", "ORVANE KELL"},
    {"tagline", "One account. Every world.", "Tek hesap. Bütün dünyalar."},
    {"location", "Install location: {path}", "Kurulum yeri: {path}"},
    {"heading.install", "Installing Orvane Kell", "Orvane Kell kuruluyor"},
    {"heading.update", "Updating Orvane Kell", "Orvane Kell güncelleniyor"},
    {"heading.uninstall", "Removing Orvane Kell", "Orvane Kell kaldırılıyor"},
    {"heading.done", "Orvane Kell is ready", "Orvane Kell hazır"},
    {"heading.error", "Setup could not finish", "Kurulum tamamlanamadı"},
    {"stage.checking", "Checking the signed release", "İmzalı sürüm doğrulanıyor"},
    {"stage.downloading", "Downloading", "İndiriliyor"},
    {"stage.verifying", "Verifying signature and integrity", "İmza ve bütünlük doğrulanıyor"},
    {"stage.extracting", "Placing files", "Dosyalar yerleştiriliyor"},
    {"stage.installing", "Creating shortcuts", "Kısayollar oluşturuluyor"},
    {"stage.finished", "Opening Orvane Kell", "Orvane Kell açılıyor"},
    {"stage.waiting", "Waiting for another setup using this folder",
     "Bu klasörü kullanan başka bir kurulum bekleniyor"},
    {"transfer.size", "{done} of {total} MB", "{done} / {total} MB"},
    {"transfer.speed", "{speed} MB/s", "{speed} MB/sn"},
    {"transfer.remainingSeconds", "{value} s left", "{value} sn kaldı"},
    {"transfer.remainingMinutes", "{value} min left", "{value} dk kaldı"},
    {"welcome.locationLabel", "Install location", "Kurulum yeri"},
    {"welcome.change", "Change", "Değiştir"},
    {"welcome.termsLink", "Terms of Use", "Kullanım Koşulları"},
    {"welcome.privacyLink", "Privacy Notice", "Gizlilik Bildirimi"},
    {"welcome.install", "Install", "Kur"},
    {"welcome.terms", "I have read and accept the Terms of Use and the Privacy Notice.",
     "Kullanım Koşulları'nı ve Gizlilik Bildirimi'ni okudum, kabul ediyorum."},
    {"done.open", "Open", "Aç"},
    {"done.openingIn", "Opening automatically in {seconds} s", "{seconds} sn içinde kendiliğinden açılacak"},
    {"confirm.title", "Stop setup?", "Kurulum durdurulsun mu?"},
    {"confirm.text", "The download is kept and continues where it stopped next time.",
     "İndirilen kısım saklanır, bir sonraki seferde kaldığı yerden sürer."},
    {"confirm.stop", "Stop", "Durdur"},
    {"confirm.continue", "Keep installing", "Kuruluma devam et"},
    {"window.minimize", "Minimize", "Simge durumuna küçült"},
    {"window.close", "Close", "Kapat"},
    {"window.language", "Language", "Dil"},
    {"action.press", "Press", "Bas"},
    {"action.check", "Check", "İşaretle"},
    {"action.uncheck", "Uncheck", "İşareti kaldır"},
    {"action.select", "Select", "Seç"},
    {"action.jump", "Jump", "Git"},
    {"button.retry", "Try again", "Yeniden dene"},
    {"button.close", "Close", "Kapat"},
    {"button.cancel", "Cancel", "İptal"},
    {"button.help", "Get help", "Yardım al"},
    {"uninstall.confirm", "Remove Orvane Kell from this computer? Installed games and your account are kept.",
     "Orvane Kell bu bilgisayardan kaldırılsın mı? Kurulu oyunların ve hesabın korunur."},
    {"uninstall.done", "Orvane Kell was removed. Installed games stay in {path}.",
     "Orvane Kell kaldırıldı. Kurulu oyunlar {path} içinde kalır."},
    {"error.network",
     "Could not reach the download server. Check your connection and try again; the download continues where it "
     "stopped.",
     "İndirme sunucusuna ulaşılamadı. Bağlantını kontrol edip yeniden dene; indirme kaldığı yerden sürer."},
    {"error.untrusted", "The release could not be verified, so nothing was installed. Try again later.",
     "Sürüm doğrulanamadı, hiçbir şey kurulmadı. Daha sonra yeniden dene."},
    {"error.corrupt", "The download was damaged and was discarded. Try again.",
     "İndirilen dosya bozuktu ve silindi. Yeniden dene."},
    {"error.downgrade", "A newer version of Orvane Kell is already installed.",
     "Orvane Kell'un daha yeni bir sürümü zaten kurulu."},
    {"error.rootUntrusted",
     "The install folder belongs to another user, so it is not safe to use. Choose another location.",
     "Kurulum klasörü başka bir kullanıcıya ait olduğu için güvenli değil. Başka bir yer seç."},
    {"error.rootUnavailable", "No install folder could be created here. Choose another location or check disk space.",
     "Burada kurulum klasörü oluşturulamadı. Başka bir yer seç ya da disk alanını kontrol et."},
    {"error.running", "Orvane Kell is still open. Close it and try again.",
     "Orvane Kell hâlâ açık. Kapatıp yeniden dene."},
    {"error.system", "Windows refused a setup step. Try again; if it repeats, contact support.",
     "Windows bir kurulum adımını reddetti. Yeniden dene; sürerse destekle iletişime geç."},
    {"error.cancelled", "Setup was stopped.", "Kurulum durduruldu."},
    {"error.busy", "Another setup is still working in this folder. Try again once it has finished.",
     "Bu klasörde hâlâ başka bir kurulum çalışıyor. O bitince yeniden dene."},
};

using KeyedTexts = std::vector<std::pair<std::string, std::string>>;

// Reads a document's dotted keys and strings in document order, duplicates kept, and
// notes every value that is neither a string nor an object of strings.
class DocumentReader : public nlohmann::json::json_sax_t {
 public:
  // Dotted key and text of each string, in the order of the document; a key that occurs twice
  // appears twice, which a parsed JSON object would hide.
  KeyedTexts texts;
  // Values of an unexpected kind and parse errors; empty for a well-formed document.
  std::vector<std::string> problems;

  // Like the other handlers for unexpected values, this notes the problem and returns true, so the
  // parse goes on and one run lists all such values.
  bool null() override { return problem("null"); }
  bool boolean(bool) override { return problem("boolean"); }
  bool number_integer(number_integer_t) override { return problem("number"); }
  bool number_unsigned(number_unsigned_t) override { return problem("number"); }
  bool number_float(number_float_t, const string_t&) override { return problem("number"); }
  bool binary(binary_t&) override { return problem("binary"); }
  bool start_array(std::size_t) override { return problem("array"); }
  // The start of the array has already been noted.
  bool end_array() override { return true; }
  bool string(string_t& value) override {
    // A string outside any object is a valid JSON document but has no key to be filed under.
    if (depth_ == 0) return problem("string document");
    texts.emplace_back(dotted_key(), value);
    return true;
  }
  // Depth counts the open objects. The outermost one has no name, so nothing is pushed for it; for
  // a nested one the member name read just before becomes a parent. With {"stage": {"checking":
  // "x"}}, "stage" is pushed at depth 1, and the string is then filed as "stage.checking".
  bool start_object(std::size_t) override {
    // Two objects are already open, so this would be a third level. The result is ignored on
    // purpose: depth and parents still have to be updated, or the keys that follow would come out
    // wrong.
    if (depth_ == 2) problem("third level");
    if (depth_ > 0) parents_.push_back(member_);
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    member_ = name;
    return true;
  }
  bool end_object() override {
    // Restores the name of the object that just ended, undoing the push made at its start. The
    // outermost object pushed nothing, so at depth 0 there is nothing to pop.
    if (--depth_ > 0) {
      member_ = parents_.back();
      parents_.pop_back();
    }
    return true;
  }
  // Returning false ends the parse and makes sax_parse return false as well.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    problems.push_back("parse error at " + std::to_string(position) + ": " + error.what());
    return false;
  }

 private:
  // Returns true in every case so that handlers can return its result directly and keep the parser
  // going.
  bool problem(const std::string& what) {
    problems.push_back(what + " at " + dotted_key());
    return true;
  }
  // Joins the open parents and the current member: the parent "stage" and the member "checking"
  // give "stage.checking". Before the first key the result is empty.
  std::string dotted_key() const {
    std::string key;
    for (const std::string& parent : parents_) key += parent + ".";
    return key + member_;
  }

  int depth_ = 0;
  // Names of the open objects from the outside in, without the nameless outermost one, so it holds
  // one entry fewer than depth_ while an object is open.
  std::vector<std::string> parents_;
  std::string member_;
};

// Gives the rows of kTexts for one language in the form that DocumentReader collects, so the two
// lists can be compared directly, order included.
KeyedTexts expected_texts(UiLanguage language) {
  KeyedTexts texts;
  for (const TextRow& row : kTexts) {
    texts.emplace_back(row.key, language == UiLanguage::English ? row.english : row.turkish);
  }
  return texts;
}

TEST(TextDocumentsTest, HoldEveryTextInOrderAndNothingElse) {
  for (const auto& [language, document] :
       {std::pair{UiLanguage::English, english_text_document}, std::pair{UiLanguage::Turkish, turkish_text_document}}) {
    SCOPED_TRACE(locale_code(language));
    DocumentReader reader;
    // The event parser is used because a parsed json object sorts its members and keeps one value
    // per key, so neither the order nor a duplicate could be checked on it.
    EXPECT_TRUE(nlohmann::json::sax_parse(document, &reader));
    EXPECT_EQ(reader.problems, std::vector<std::string>{});
    // Comparing whole lists catches a missing, extra, repeated or moved text as well as a changed
    // one. A text added to a document therefore needs a row at the same place in kTexts.
    EXPECT_EQ(reader.texts, expected_texts(language));
  }
}

TEST(TextDocumentsTest, AreUtf8WithoutByteOrderMarkWithLineFeeds) {
  for (const std::string_view document : {english_text_document, turkish_text_document}) {
    ASSERT_FALSE(document.empty());
    // Has to be checked on the bytes, since the JSON parser skips a byte order mark without
    // complaint.
    EXPECT_FALSE(document.starts_with("\xEF\xBB\xBF"));
    EXPECT_EQ(document.find('\r'), std::string_view::npos);
    EXPECT_EQ(document.find('\0'), std::string_view::npos);
    // The last object must be followed by exactly one line feed; a second one, or none, fails.
    EXPECT_TRUE(document.ends_with("}\n"));
    // nlohmann refuses malformed UTF-8 inside strings.
    EXPECT_TRUE(nlohmann::json::accept(document));
  }
}

TEST(LocaleTableTest, LoadFindsEveryKeyInBothLanguages) {
  const LocaleTable english = LocaleTable::load(UiLanguage::English);
  const LocaleTable turkish = LocaleTable::load(UiLanguage::Turkish);
  for (const TextRow& row : kTexts) {
    EXPECT_EQ(english.text(row.key), row.english) << row.key;
    EXPECT_EQ(turkish.text(row.key), row.turkish) << row.key;
  }
}

// A key is split at its dots and each piece must name a member, the last one a string. Where that
// fails the key itself is the text, so a mistake shows on the screen instead of leaving a gap.
TEST(LocaleTableTest, KeysThatNameNoStringShowAsThemselves) {
  const LocaleTable english = LocaleTable::load(UiLanguage::English);
  const LocaleTable turkish = LocaleTable::load(UiLanguage::Turkish);
  for (const std::string_view key : {
           "stage",                   // an object, in both documents
           "welcome..install",        // empty piece
           ".title",                  // empty first piece
           "title.",                  // empty last piece
           "",                        // one empty piece
           "Title",                   // names are case-sensitive
           "welcome.Install",         //
           "title.more",              // below a string
           "stage.downloading.more",  //
           "no.such.key",             //
           "welcome.missing",         //
       }) {
    EXPECT_EQ(english.text(key), key);
    EXPECT_EQ(turkish.text(key), key);
  }
}

TEST(LocaleTableTest, AnEmptyTableShowsKeys) {
  const LocaleTable empty;
  EXPECT_EQ(empty.text("title"), "title");
  const std::array<TextArg, 1> args{{{"path", "C:\\Games"}}};
  // The lookup fails and gives back the key, and the placeholder in it is then filled like in any
  // other text.
  EXPECT_EQ(empty.text_with("location{path}", args), "locationC:\\Games");
}

TEST(LocaleTableTest, TheSelectedDocumentFallsBackToEnglish) {
  // The selected document comes first and the English one second. They differ on purpose: some
  // keys exist in one only, and "n" is a number in the first but a string in the second.
  const LocaleTable table = LocaleTable::from_documents(
      R"({"a": "selected a", "n": 5, "obj": {"s": "selected s", "deep": {"x": "deep"}}, "arr": ["x"]})",
      R"({"a": "english a", "b": "english b", "n": "english n", "obj": {"s": "english s", "t": "english t"},
          "stage": {"x": "y"}})");
  struct Case {
    std::string_view key;
    std::string_view text;
  };
  // The fallback is decided key by key and not for a whole document or object: "obj.s" comes from
  // the selected document although "obj.t", in the same object, has to come from English. A value
  // that is no string counts as absent, so "arr" and "obj" find nothing in either document and
  // show as keys.
  for (const Case& c : {
           Case{"a", "selected a"},
           Case{"b", "english b"},  // only in English
           Case{"n", "english n"},  // a number in the selected document misses
           Case{"obj.s", "selected s"},
           Case{"obj.t", "english t"},
           Case{"obj", "obj"},  // objects in both
           Case{"obj.deep", "obj.deep"},
           Case{"obj.deep.x", "deep"},  // the walk follows the key as deep as it goes
           Case{"arr", "arr"},
           Case{"stage", "stage"},
       }) {
    EXPECT_EQ(table.text(c.key), c.text) << c.key;
  }
}

TEST(LocaleTableTest, ABrokenDocumentCountsAsEmpty) {
  // The first five do not parse at all: empty, cut off, a trailing comma, bad UTF-8, and text
  // after the end. The last three are valid JSON whose outermost value is not an object, so there
  // are no members to look up, and they have to count as empty too.
  constexpr std::string_view kBroken[] = {
      "",
      "{",
      R"({"title": "x",})",
      "{\"title\": \"\xC3\x28\"}",  // malformed UTF-8
      "{} trailing",
      R"(["title"])",
      R"("title")",
      "null",
  };
  // Each broken document is tried in the selected place, in the English place and in both, so a
  // fault in one of them may not spoil the lookup in the other.
  for (const std::string_view broken : kBroken) {
    SCOPED_TRACE(broken);
    // Turkish broken: Turkish users read English.
    const LocaleTable turkish_broken = LocaleTable::from_documents(broken, english_text_document);
    EXPECT_EQ(turkish_broken.text("welcome.install"), "Install");
    EXPECT_EQ(turkish_broken.text("title"), "Orvane Kell Setup");
    // English broken: what the selected document has, keys for the rest.
    const LocaleTable english_broken = LocaleTable::from_documents(R"({"welcome": {"install": "Kur"}})", broken);
    EXPECT_EQ(english_broken.text("welcome.install"), "Kur");
    EXPECT_EQ(english_broken.text("title"), "title");
    // With nothing readable on either side the result is the same as for an empty table.
    const LocaleTable both_broken = LocaleTable::from_documents(broken, broken);
    EXPECT_EQ(both_broken.text("welcome.install"), "welcome.install");
  }
}

// Covers construction and assignment from a moved table; the table assigned to was empty, so its
// text can only come from the moved one.
TEST(LocaleTableTest, MovingKeepsTheTexts) {
  LocaleTable table = LocaleTable::load(UiLanguage::Turkish);
  LocaleTable moved(std::move(table));
  EXPECT_EQ(moved.text("welcome.install"), "Kur");
  LocaleTable assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.text("welcome.install"), "Kur");
}

TEST(LocaleTableTest, TextWithFillsTheLookedUpText) {
  const std::array<TextArg, 2> sizes{{{"done", "12.3"}, {"total", "45.6"}}};
  // One set of arguments serves both languages; the words and signs around the placeholders come
  // from the document.
  EXPECT_EQ(LocaleTable::load(UiLanguage::English).text_with("transfer.size", sizes), "12.3 of 45.6 MB");
  EXPECT_EQ(LocaleTable::load(UiLanguage::Turkish).text_with("transfer.size", sizes), "12.3 / 45.6 MB");
  // Without arguments the placeholder stays visible.
  EXPECT_EQ(LocaleTable::load(UiLanguage::English).text("location"), "Install location: {path}");
  EXPECT_EQ(LocaleTable::load(UiLanguage::English).text_with("location", {}), "Install location: {path}");
  // A key that misses is filled like any text.
  const std::array<TextArg, 1> value{{{"value", "7"}}};
  EXPECT_EQ(LocaleTable::load(UiLanguage::Turkish).text_with("missing {value}", value), "missing 7");
}

// The arguments are applied one after another, each replacing its name in braces everywhere in the
// text as the earlier ones left it. The order therefore matters as soon as a value itself contains
// a placeholder.
TEST(FillPlaceholdersTest, ReplacesInArgumentOrder) {
  struct Case {
    std::string_view text;
    std::vector<TextArg> args;
    std::string_view filled;
  };
  // In the second row "done" puts in "{total}", so "{total} of {total} MB" is what the next
  // argument sees, and both become 9.9. In the fourth row the search goes on behind the inserted
  // value, otherwise "{a}" replaced by "{a}{a}" would never end. In "{{a}}" only the inner braces
  // belong to the placeholder, so the outer pair stays. Names must match exactly, including case
  // and spaces, and an empty name matches "{}".
  const Case cases[] = {
      {"{done} of {total} MB", {{"done", "1.0"}, {"total", "2.0"}}, "1.0 of 2.0 MB"},
      // A value put in by an earlier argument is searched by the later ones...
      {"{done} of {total} MB", {{"done", "{total}"}, {"total", "9.9"}}, "9.9 of 9.9 MB"},
      // ...but not by its own argument or earlier ones.
      {"{done} of {total} MB", {{"total", "9.9"}, {"done", "{total}"}}, "{total} of 9.9 MB"},
      {"{a}", {{"a", "{a}{a}"}}, "{a}{a}"},
      {"{a}{a} {a}", {{"a", "x"}}, "xx x"},
      {"{{a}}", {{"a", "x"}}, "{x}"},
      {"{path} {missing}", {{"path", "C:\\x"}}, "C:\\x {missing}"},
      {"no placeholders", {{"a", "x"}}, "no placeholders"},
      {"{a}", {{"a", ""}}, ""},
      {"{A} {a}", {{"a", "x"}}, "{A} x"},
      {"{}", {{"", "empty name"}}, "empty name"},
      {"{ a}", {{"a", "x"}}, "{ a}"},
      {"Kurulum yeri: {path}", {{"path", "D:\\Oyunlar\\Ö"}}, "Kurulum yeri: D:\\Oyunlar\\Ö"},
  };
  for (const Case& c : cases) {
    // The message prints the template, since a failed comparison alone would not tell which row it
    // was.
    EXPECT_EQ(fill_placeholders(std::string(c.text), c.args), c.filled) << c.text;
  }
}

TEST(LocaleCodeTest, NamesEachLanguage) {
  EXPECT_EQ(locale_code(UiLanguage::English), "en");
  EXPECT_EQ(locale_code(UiLanguage::Turkish), "tr");
}

}  // namespace
}  // namespace setup
