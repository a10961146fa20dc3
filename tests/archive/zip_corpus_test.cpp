// The archive reader against the corpus of make_zip_corpus.py: first the outcome the corpus
// expects of each archive, then a comparison with Python's zipfile and Info-ZIP's `unzip -t`.
//
// A disagreement with a reference is "explained" only by a named reason checked against
// what the reference itself reported or against facts the generator found in the archive's
// bytes with struct and zlib, never against the reader's own claims:
//   duplicate_names        zipfile lists every record of a repeated name; the reader has one
//                          entry per name, at the first position with the last record's
//                          data, which is what the merged zipfile listing must equal.
//   unicode_path_extra     zipfile ignores the Info-ZIP Unicode Path field; the reader's name
//                          is the one the generator decoded from that field.
//   unsupported_method     zipfile also reads bzip2 and LZMA; the reader only stored and
//                          deflate.
//   longer_than_declared   zipfile cuts the output at the declared size and checks the CRC
//                          of what is left; the reader refuses data that inflates to more.
//   shorter_than_declared  zipfile accepts data that ends before the declared size when the
//                          CRC matches; the reader refuses it.
//   local_name_differs     zipfile refuses an entry whose local header names it differently;
//                          the reader takes the central directory's name.
//   entry_count_mismatch, record_overruns_directory, trailing_bytes, comment_overruns,
//   directory_offset_mismatch, multi_disk, zip64_locator_misplaced, end_signature_in_comment:
//                          zipfile walks the directory by its size, finds it just before the
//                          end records whatever its offset says (which makes it read
//                          archives with bytes put in front), tolerates bytes after the
//                          archive, ignores disk numbers outside the ZIP64 locator, a
//                          locator's offset and a comment's length, and takes the last end
//                          signature; the reader requires a consistent directory.
//   zipfile_fails_later    zipfile opens the directory but can read none of its entries.
// unzip -t is compared on whether the whole archive is usable, with the same kind of reasons;
// it checks less than zipfile (no size check, flag bit 6, malformed extra fields and names).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "crypto/sha512.h"
#include "support/host_file_store.h"
#include "support/temp_folder.h"

namespace setup {
namespace {

using nlohmann::json;

const std::filesystem::path kCorpus = ARCHIVE_CORPUS_DIR;

// ---------------------------------------------------------------------------------------
// What the reader makes of an archive

struct EntryOutcome {
  ZipEntry entry;
  std::optional<std::string> error;  // of opening or reading the data
  std::uint64_t read_size = 0;
  std::string sha512;
};

struct Outcome {
  std::optional<std::string> open_error;
  std::vector<EntryOutcome> entries;
};

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char pair[3];
  for (const std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

std::string hex(std::string_view text) {
  return hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Reader errors caused by the archive must all be archive_invalid; anything else is kept
// whole so that the comparison shows it.
std::string error_text(const SetupError& error) {
  return error.kind() == SetupErrorKind::archive_invalid ? error.detail() : error.text();
}

EntryOutcome read_entry(const ZipReader& archive, const ZipEntry& entry) {
  EntryOutcome out;
  out.entry = entry;
  Result<ZipEntryReader> reader = archive.open_entry(entry);
  if (!reader) {
    out.error = error_text(reader.error());
    return out;
  }
  Sha512 hash;
  std::vector<std::uint8_t> buffer(64 << 10);
  while (true) {
    const Result<std::size_t> got = reader->read(buffer);
    if (!got) {
      out.error = error_text(got.error());
      return out;
    }
    if (*got == 0) break;
    hash.update(std::span(buffer).first(*got));
    out.read_size += *got;
  }
  out.sha512 = hex(hash.finish());
  return out;
}

Outcome read_archive(const std::filesystem::path& path) {
  Outcome out;
  test::HostFileStore files;
  Result<std::unique_ptr<ByteSource>> source = files.open_for_reading(path);
  if (!source) {
    out.open_error = source.error().text();
    return out;
  }
  const Result<ZipReader> archive = ZipReader::open(**source);
  if (!archive) {
    out.open_error = error_text(archive.error());
    return out;
  }
  for (const ZipEntry& entry : archive->entries()) out.entries.push_back(read_entry(*archive, entry));
  return out;
}

bool usable(const Outcome& ours) {
  return !ours.open_error && std::ranges::all_of(ours.entries, [](const auto& e) { return !e.error; });
}

// ---------------------------------------------------------------------------------------
// The corpus

json load_corpus() {
  const std::string text = test::read_file(kCorpus / "corpus.json");
  return json::parse(text);
}

struct CorpusCase {
  std::string file;
  json description;
  Outcome ours;
};

const std::vector<CorpusCase>& corpus() {
  static const std::vector<CorpusCase> cases = [] {
    std::vector<CorpusCase> out;
    const json loaded = load_corpus();
    for (const json& c : loaded.at("cases")) {
      out.push_back({c.at("file").get<std::string>(), c, read_archive(kCorpus / c.at("file").get<std::string>())});
    }
    return out;
  }();
  return cases;
}

TEST(ZipCorpus, EveryArchiveGivesTheExpectedOutcome) {
  ASSERT_FALSE(corpus().empty());
  for (const CorpusCase& c : corpus()) {
    SCOPED_TRACE(c.file + ": " + c.description.at("about").get<std::string>());
    const json& expect = c.description.at("expect");
    if (expect.contains("open_error")) {
      EXPECT_EQ(c.ours.open_error.value_or("(opened)"), expect.at("open_error").get<std::string>());
      continue;
    }
    ASSERT_FALSE(c.ours.open_error.has_value()) << *c.ours.open_error;
    const json& entries = expect.at("entries");
    ASSERT_EQ(c.ours.entries.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const EntryOutcome& got = c.ours.entries[i];
      EXPECT_EQ(hex(got.entry.name), hex(entries[i][0].get<std::string>())) << "entry " << i;
      EXPECT_EQ(got.error.value_or("ok"), entries[i][1].get<std::string>()) << got.entry.name;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Comparison with zipfile

struct Facts {
  explicit Facts(const json& facts) : all(facts) {}
  template <typename T>
  T get(const char* name, T fallback) const {
    return all.contains(name) ? all.at(name).get<T>() : fallback;
  }
  const json& all;
};

struct Verdict {
  enum Kind { agree, explained, unexplained } kind;
  std::string why;
};

// One line per listed value that differs, empty when the listing agrees.
std::vector<std::string> listing_differences(const ZipEntry& ours, const json& theirs) {
  std::vector<std::string> out;
  const auto check = [&](const char* field, std::uint64_t mine, std::uint64_t reference) {
    if (mine != reference)
      out.push_back(std::string(field) + " " + std::to_string(mine) + " vs " + std::to_string(reference));
  };
  check("size", ours.uncompressed_size, theirs.at("size"));
  check("compressed size", ours.compressed_size, theirs.at("compressed_size"));
  check("crc", ours.crc32, theirs.at("crc"));
  check("method", ours.method, theirs.at("method"));
  check("flags", ours.flags, theirs.at("flags"));
  check("host", ours.host_system, theirs.at("host"));
  check("attributes", ours.external_attributes, theirs.at("attributes"));
  return out;
}

// Why our reading of one entry differs from zipfile's, or nothing when it does not; the
// reason is checked against zipfile's listing and the generator's facts.
std::optional<std::string> entry_reason(const EntryOutcome& ours, const json& theirs, std::string& mismatch) {
  const bool their_read = theirs.at("read").get<bool>();
  if (ours.error && their_read) {
    const std::uint64_t method = theirs.at("method");
    const std::uint64_t declared = theirs.at("size");
    if (method != 0 && method != 8) return "unsupported_method";
    if (theirs.contains("inflated_size")) {
      const std::uint64_t inflated = theirs.at("inflated_size");
      if (inflated > declared) return "longer_than_declared";
      if (inflated < declared) return "shorter_than_declared";
    }
    mismatch = "we fail (" + *ours.error + "), zipfile reads it";
    return std::nullopt;
  }
  if (!ours.error && !their_read) {
    if (theirs.value("local_name_differs", false)) return "local_name_differs";
    mismatch = "we read it, zipfile fails (" + theirs.at("error").get<std::string>() + ")";
    return std::nullopt;
  }
  if (!ours.error && (ours.read_size != theirs.at("read_size") || ours.sha512 != theirs.at("sha512"))) {
    mismatch = "different bytes";
  }
  return std::nullopt;
}

// zipfile's listing merged by the reader's rule for repeated names.
json merge_duplicate_names(const json& entries) {
  json merged = json::array();
  std::map<std::string, std::size_t> position;
  for (const json& entry : entries) {
    const auto [at, inserted] = position.try_emplace(entry.at("name").get<std::string>(), merged.size());
    if (inserted) {
      merged.push_back(entry);
    } else {
      merged[at->second] = entry;
    }
  }
  return merged;
}

// Reasons for refusing an archive that zipfile opens, each a fact about the archive.
const std::vector<std::pair<std::string, std::function<bool(const Facts&, const json&)>>> kOpenReasons = {
    {"entry_count_mismatch",
     [](const Facts& f, const json&) {
       return f.get<std::uint64_t>("declared_entries", 0) != f.get<std::uint64_t>("records", 0);
     }},
    {"record_overruns_directory",
     [](const Facts& f, const json&) { return f.get("record_overruns_directory", false); }},
    {"trailing_bytes", [](const Facts& f, const json&) { return f.get<std::uint64_t>("trailing_bytes", 0) > 0; }},
    {"comment_overruns", [](const Facts& f, const json&) { return f.get("comment_overruns", false); }},
    {"directory_offset_mismatch",
     [](const Facts& f, const json&) { return f.get<std::int64_t>("prepended_bytes", 0) != 0; }},
    {"multi_disk", [](const Facts& f, const json&) { return f.get("multi_disk_fields", false); }},
    {"zip64_locator_misplaced", [](const Facts& f, const json&) { return f.get("zip64_locator_misplaced", false); }},
    {"zipfile_fails_later",
     [](const Facts&, const json& zf) {
       const json& entries = zf.at("entries");
       return !entries.empty() && std::ranges::none_of(entries, [](const json& e) { return e.at("read").get<bool>(); });
     }},
};

Verdict compare_with_zipfile(const CorpusCase& c) {
  const json& zf = c.description.at("zipfile");
  const Facts facts(c.description.at("facts"));
  const bool they_open = zf.at("opened").get<bool>();
  if (c.ours.open_error) {
    if (!they_open) return {Verdict::agree, ""};
    for (const auto& [reason, holds] : kOpenReasons) {
      if (holds(facts, zf)) return {Verdict::explained, reason};
    }
    return {Verdict::unexplained, "we refuse (" + *c.ours.open_error + "), zipfile opens"};
  }
  if (!they_open) {
    if (facts.get("end_signatures_in_tail", 0) > 1) return {Verdict::explained, "end_signature_in_comment"};
    return {Verdict::unexplained, "we open, zipfile fails (" + zf.at("error").get<std::string>() + ")"};
  }

  std::set<std::string> reasons;
  json listed = merge_duplicate_names(zf.at("entries"));
  if (listed.size() != zf.at("entries").size()) reasons.insert("duplicate_names");
  if (listed.size() != c.ours.entries.size()) {
    return {Verdict::unexplained,
            std::to_string(c.ours.entries.size()) + " entries, zipfile " + std::to_string(listed.size())};
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const EntryOutcome& ours = c.ours.entries[i];
    const json& theirs = listed[i];
    const std::string where = "entry " + std::to_string(i) + ": ";
    if (hex(ours.entry.name) != theirs.at("name")) {
      if (theirs.value("unicode_path_name", "") != hex(ours.entry.name)) {
        return {Verdict::unexplained, where + "name " + ours.entry.name};
      }
      reasons.insert("unicode_path_extra");
    }
    if (const auto differences = listing_differences(ours.entry, theirs); !differences.empty()) {
      return {Verdict::unexplained, where + differences.front()};
    }
    std::string mismatch;
    if (const std::optional<std::string> reason = entry_reason(ours, theirs, mismatch)) reasons.insert(*reason);
    if (!mismatch.empty()) return {Verdict::unexplained, where + mismatch};
  }
  if (reasons.empty()) return {Verdict::agree, ""};
  std::string why;
  for (const std::string& reason : reasons) why += (why.empty() ? "" : "+") + reason;
  return {Verdict::explained, why};
}

// ---------------------------------------------------------------------------------------
// Comparison with unzip -t, on whether the archive is usable as a whole. Exit status 0 is
// success and 1 success with warnings; more is failure.

std::optional<std::string> unzip_reason(const CorpusCase& c, bool we_use) {
  const json& zf = c.description.at("zipfile");
  const Facts facts(c.description.at("facts"));
  if (we_use) {
    if (facts.get("end_signatures_in_tail", 0) > 1) return "end_signature_in_comment";
    return std::nullopt;
  }
  if (!zf.at("opened").get<bool>()) {
    // zipfile agrees with the reader; unzip accepts what neither does.
    const std::string error = zf.at("error").get<std::string>();
    if (error.starts_with("UnicodeDecodeError")) return "invalid_utf8_name";
    if (error.starts_with("BadZipFile: Corrupt") && error.find("extra field") != std::string::npos) {
      return "malformed_extra_field";
    }
    return std::nullopt;
  }
  for (const auto& [reason, holds] : kOpenReasons) {
    if (reason != "zipfile_fails_later" && holds(facts, zf)) return reason;
  }
  for (const json& entry : zf.at("entries")) {
    const std::uint64_t method = entry.at("method");
    const std::uint64_t flags = entry.at("flags");
    if (method != 0 && method != 8) return "unsupported_method";
    if ((flags & 0x40) && !(flags & 0x01)) return "strong_encryption_flag";
    if (entry.contains("inflated_size") && entry.at("inflated_size") != entry.at("size")) return "declared_size";
    if (entry.value("data_beyond_file", false)) return "data_beyond_file";
  }
  return std::nullopt;
}

Verdict compare_with_unzip(const CorpusCase& c) {
  const json& status = c.description.at("unzip");
  const bool we_use = usable(c.ours);
  const bool they_use = status.get<int>() <= 1;
  if (we_use == they_use) return {Verdict::agree, ""};
  if (const std::optional<std::string> reason = unzip_reason(c, we_use)) return {Verdict::explained, *reason};
  return {Verdict::unexplained, std::string(we_use ? "we read it" : "we refuse it") + ", unzip -t exits with " +
                                    std::to_string(status.get<int>())};
}

void report(const char* reference, const std::function<Verdict(const CorpusCase&)>& compare) {
  std::size_t cases = 0;
  std::map<Verdict::Kind, std::size_t> counts;
  std::map<std::string, std::size_t> reasons;
  for (const CorpusCase& c : corpus()) {
    ++cases;
    const Verdict verdict = compare(c);
    ++counts[verdict.kind];
    if (verdict.kind == Verdict::explained) ++reasons[verdict.why];
    if (verdict.kind == Verdict::unexplained) ADD_FAILURE() << reference << ", " << c.file << ": " << verdict.why;
  }
  std::string explained_by;
  for (const auto& [reason, count] : reasons)
    explained_by += (explained_by.empty() ? "" : ", ") + reason + " " + std::to_string(count);
  std::printf("%s: %zu cases, %zu agree, %zu explained (%s), %zu unexplained\n", reference, cases,
              counts[Verdict::agree], counts[Verdict::explained], explained_by.c_str(), counts[Verdict::unexplained]);
  EXPECT_GT(cases, 0u);
}

TEST(ZipCorpus, AgreesWithPythonZipfile) { report("zipfile", compare_with_zipfile); }

TEST(ZipCorpus, AgreesWithInfoZipUnzip) {
  if (corpus().front().description.at("unzip").is_null())
    GTEST_SKIP() << "unzip was not installed when the corpus was made";
  report("unzip -t", compare_with_unzip);
}

}  // namespace
}  // namespace setup
