/*
 * Reads the JSON list of an archive's entries and accepts it only if it is well shaped, belongs to
 * the given archive and describes spans that fit in it. The parser drives a handler whose state
 * says which value may come next; the handler fills one entry at a time and appends it when its
 * object closes. After the parse the reader takes the list and checks it against the archive and
 * the size limit, first each entry on its own, then the spans against each other. The first fault
 * found ends the reading with an error, and no partial list is returned.
 */
#include "file_update/file_list.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>

#include "archive/entry_path.h"

namespace setup {
namespace {

using Json = nlohmann::json;

std::unexpected<SetupError> refuse(std::string what) {
  return fail(SetupErrorKind::manifest_invalid, "file list " + std::move(what));
}

// The members of one entry, in the order their bits are kept.
enum EntryMember : std::uint8_t { kName, kOffset, kSpan, kMethod, kSize, kSha256, kEntryMemberCount };
// The position of a name here is its EntryMember value, its bit in seen_entry_ and its slot in
// numbers_, so the two orders must stay the same.
constexpr std::array<std::string_view, kEntryMemberCount> kEntryMemberNames = {"name",   "offset", "span",
                                                                               "method", "size",   "sha256"};

// SAX handler for the list's shape. It stores what the known members hold and leaves the
// checks of their values to the caller, except the entry count, refused as soon as it
// passes the limit so that memory follows the limit and never the document.
class ListHandler final : public nlohmann::json_sax<Json> {
 public:
  explicit ListHandler(std::uint64_t max_entries) : max_entries_(max_entries) {}

  // No known member takes one of these types. Negative numbers arrive as number_integer and
  // numbers with a fraction or exponent as number_float, so they are refused for known members and
  // passed over under other names.
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(Json::number_integer_t) override { return scalar(); }
  bool number_float(Json::number_float_t, const Json::string_t&) override { return scalar(); }
  bool binary(Json::binary_t&) override { return scalar(); }

  bool number_unsigned(Json::number_unsigned_t value) override {
    if (skipping()) return true;
    switch (place_) {
      case Place::schema_version:
        schema_version_ = value;
        return member_done(Place::top);
      case Place::entry_member:
        if (member_ == kName || member_ == kSha256) return refuse_with("entry " + index_text() + " " + member_name());
        numbers_[member_] = value;
        return member_done(Place::entry);
      default:
        return wrong_type();
    }
  }

  bool string(Json::string_t& value) override {
    if (skipping()) return true;
    switch (place_) {
      case Place::archive_sha256:
        archive_sha256_ = std::move(value);
        return member_done(Place::top);
      case Place::entry_member:
        if (member_ == kName) {
          current_.name = std::move(value);
        } else if (member_ == kSha256) {
          sha256_text_ = std::move(value);
        } else {
          return refuse_with("entry " + index_text() + " " + member_name());
        }
        return member_done(Place::entry);
      default:
        return wrong_type();
    }
  }

  bool start_object(std::size_t) override {
    if (skipping()) return ++skip_depth_, true;
    switch (place_) {
      case Place::start:
        place_ = Place::top;
        return true;
      case Place::entries:
        // Tested before the entry is read: with a limit of 2 the third opening brace is refused.
        if (list_.entries.size() >= max_entries_) return refuse_with("has too many entries");
        // All per-entry state starts afresh, or a member missing here would seem present from the
        // entry before.
        current_ = {};
        numbers_ = {};
        seen_entry_ = 0;
        sha256_text_.clear();
        place_ = Place::entry;
        return true;
      case Place::other:
        return skip();
      default:
        return wrong_type();
    }
  }

  bool start_array(std::size_t) override {
    if (skipping()) return ++skip_depth_, true;
    switch (place_) {
      case Place::entries_member:
        place_ = Place::entries;
        return true;
      case Place::other:
        return skip();
      default:
        return wrong_type();
    }
  }

  bool key(Json::string_t& name) override {
    if (skipping()) return true;
    if (place_ == Place::top) return top_key(name);
    if (place_ == Place::entry) return entry_key(name);
    return wrong_type();
  }

  bool end_object() override {
    if (skipping()) return end_skipped();
    if (place_ == Place::entry) return end_entry();
    if (place_ == Place::top) {
      place_ = Place::done;
      return true;
    }
    return wrong_type();
  }

  bool end_array() override {
    if (skipping()) return end_skipped();
    if (place_ != Place::entries) return wrong_type();
    return member_done(Place::top);
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    if (!error_) error_ = "is not JSON";
    return false;
  }

  // Call once, after the parse: it moves the list out. Reaching done proves that the top object
  // was closed; the members are then checked for presence. The archive digest stays behind in the
  // handler, so it can still be read afterwards.
  Result<FileList> take() {
    if (error_) return refuse(*error_);
    if (place_ != Place::done) return refuse("is not JSON");
    if (!schema_version_) return refuse("has no schema_version");
    if (*schema_version_ != 1) return refuse("schema_version " + std::to_string(*schema_version_));
    if (!archive_sha256_) return refuse("has no archive_sha256");
    if (!has_entries_) return refuse("has no entries");
    return std::move(list_);
  }

  const std::optional<std::string>& archive_sha256() const { return archive_sha256_; }

 private:
  enum class Place : std::uint8_t {
    start,
    top,
    schema_version,
    archive_sha256,
    entries_member,
    entries,
    entry,
    entry_member,
    other,  // the value of a member of another name, skipped whole
    done,
  };

  bool skipping() const { return skip_depth_ > 0; }
  // The value of another member is an object or array: passed over to its end.
  bool skip() {
    // For {"x": [{"a": 1}]} the depth is 1 at the bracket and 2 at the inner brace, then falls to
    // 0 at the closing bracket, where end_skipped returns to the object that held x.
    skip_depth_ = 1;
    return true;
  }
  bool end_skipped() {
    if (--skip_depth_ == 0) place_ = previous_;
    return true;
  }

  // A scalar ends a skipped member at once; inside a skipped value it is passed over.
  bool scalar() {
    if (skipping()) return true;
    if (place_ == Place::other) return member_done(previous_);
    if (place_ == Place::entry_member) return refuse_with("entry " + index_text() + " " + member_name());
    return wrong_type();
  }

  bool member_done(Place back) {
    place_ = back;
    return true;
  }

  bool top_key(const std::string& name) {
    // A repeated known name is refused, since JSON readers differ on which value wins. Names not
    // known here are not tracked and may repeat.
    const auto take = [&](bool& seen, Place place) {
      if (seen) return refuse_with("repeats " + name);
      seen = true;
      place_ = place;
      return true;
    };
    if (name == "schema_version") return take(seen_schema_, Place::schema_version);
    if (name == "archive_sha256") return take(seen_sha_, Place::archive_sha256);
    if (name == "entries") {
      has_entries_ = true;
      return take(seen_entries_, Place::entries_member);
    }
    previous_ = Place::top;
    place_ = Place::other;
    return true;
  }

  bool entry_key(const std::string& name) {
    const auto known = std::find(kEntryMemberNames.begin(), kEntryMemberNames.end(), name);
    if (known == kEntryMemberNames.end()) {
      previous_ = Place::entry;
      place_ = Place::other;
      return true;
    }
    member_ = static_cast<EntryMember>(known - kEntryMemberNames.begin());
    // Each member has one bit: name is 1, sha256 is 32, and an entry with all six has 63.
    if (seen_entry_ & (1u << member_)) return refuse_with("entry " + index_text() + " repeats " + name);
    seen_entry_ |= 1u << member_;
    place_ = Place::entry_member;
    return true;
  }

  bool end_entry() {
    for (std::size_t m = 0; m < kEntryMemberCount; ++m) {
      if (!(seen_entry_ & (1u << m))) {
        return refuse_with("entry " + index_text() + " has no " + std::string(kEntryMemberNames[m]));
      }
    }
    const auto digest = digest_from_hex(sha256_text_);
    if (!digest) return refuse_with("entry " + index_text() + " sha256");
    // Tested before the cast to 16 bits, which would turn 65544 into 8.
    if (numbers_[kMethod] > 0xFFFF) return refuse_with("entry " + index_text() + " method");
    current_.offset = numbers_[kOffset];
    current_.span = numbers_[kSpan];
    current_.method = static_cast<std::uint16_t>(numbers_[kMethod]);
    current_.size = numbers_[kSize];
    current_.sha256 = *digest;
    // Appending moves index_text() on to the next entry, so everything that may still refuse this
    // one comes before.
    list_.entries.push_back(std::move(current_));
    place_ = Place::entries;
    return true;
  }

  // Finished entries are counted, so while an entry is open this is its index from zero.
  std::string index_text() const { return std::to_string(list_.entries.size()); }
  std::string member_name() const { return std::string(kEntryMemberNames[member_]); }

  bool wrong_type() { return refuse_with("is not shaped as a file list"); }
  // Returning false makes the parser stop; the first reason given is the one take() reports.
  bool refuse_with(std::string why) {
    if (!error_) error_ = std::move(why);
    return false;
  }

  const std::uint64_t max_entries_;
  Place place_ = Place::start;
  Place previous_ = Place::top;
  std::size_t skip_depth_ = 0;
  bool seen_schema_ = false;
  bool seen_sha_ = false;
  bool seen_entries_ = false;
  bool has_entries_ = false;
  std::optional<std::uint64_t> schema_version_;
  std::optional<std::string> archive_sha256_;
  FileList list_;
  ListedEntry current_;
  EntryMember member_ = kName;
  unsigned seen_entry_ = 0;
  std::array<std::uint64_t, kEntryMemberCount> numbers_{};
  std::string sha256_text_;
  std::optional<std::string> error_;
};

Result<void> check_entry(const ListedEntry& entry, std::size_t index, std::uint64_t archive_size) {
  const std::string which = "entry " + std::to_string(index);
  if (!entry_relative_path(entry.name)) return refuse(which + " name");
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) return refuse(which + " method");
  if (entry.is_directory() && entry.size != 0) return refuse(which + " is a folder with data");
  // The first test keeps the subtraction in the second from wrapping. A stored entry has its data
  // uncompressed, so its span must hold at least the header and size bytes; deflated data can be
  // shorter than size, so only the header is asked of it here.
  if (entry.span < kLocalHeaderSize || (entry.method == kMethodStored && entry.span - kLocalHeaderSize < entry.size)) {
    return refuse(which + " span");
  }
  // Written with a subtraction because offset + span could wrap. In an archive of 1000 bytes,
  // offset 900 leaves 100, so a span of 200 is refused.
  if (entry.offset > archive_size || entry.span > archive_size - entry.offset) {
    return refuse(which + " lies outside the archive");
  }
  return {};
}

// Spans in the order of their offsets, each ending before the next begins.
Result<void> check_no_overlap(const FileList& list) {
  // Pointers are sorted rather than entries, so the list keeps its own order.
  std::vector<const ListedEntry*> by_offset;
  by_offset.reserve(list.entries.size());
  for (const ListedEntry& entry : list.entries) by_offset.push_back(&entry);
  std::ranges::sort(by_offset, {}, &ListedEntry::offset);
  for (std::size_t i = 1; i < by_offset.size(); ++i) {
    // The sum cannot wrap, because check_entry has held it to the archive size; that check must
    // therefore run first. With a span of 100 at offset 0, a next offset of 100 passes and 99 is
    // refused.
    if (by_offset[i - 1]->offset + by_offset[i - 1]->span > by_offset[i]->offset) {
      return refuse("spans overlap at offset " + std::to_string(by_offset[i]->offset));
    }
  }
  return {};
}

}  // namespace

bool ListedEntry::is_directory() const { return is_directory_entry(name); }

Result<FileList> read_file_list(std::span<const std::uint8_t> bytes, std::uint64_t archive_size,
                                std::string_view archive_sha256, const FileListLimits& limits) {
  // A byte-order mark or a NUL would let two readers see different documents.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return refuse("is not JSON");
  if (std::ranges::find(bytes, std::uint8_t{0}) != bytes.end()) return refuse("is not JSON");

  ListHandler handler(limits.max_entries);
  try {
    // Through the virtual handler interface and from characters, as the manifest's reader
    // parses: the program holds one copy of the parser.
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    // The return value is not needed, since a failed parse leaves its reason in the handler for
    // take(). Strict mode refuses anything but white space after the document.
    Json::sax_parse(begin, begin + bytes.size(), static_cast<nlohmann::json_sax<Json>*>(&handler),
                    Json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  } catch (...) {
    return refuse("could not be read");  // out of memory, say
  }
  auto list = TRY(handler.take());
  // take() has made sure the digest is there. The texts are compared as they are, so a different
  // letter case counts as another archive.
  if (*handler.archive_sha256() != archive_sha256) return refuse("is for another archive");

  std::uint64_t total = 0;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const ListedEntry& entry = list.entries[i];
    TRY(check_entry(entry, i, archive_size));
    // total never exceeds the limit, so the subtraction cannot wrap. With a limit of 100 and 70
    // used, a size of 31 fails.
    if (entry.size > limits.max_total_bytes - total) return fail(SetupErrorKind::archive_too_large);
    total += entry.size;
  }
  TRY(check_no_overlap(list));
  return list;
}

}  // namespace setup
