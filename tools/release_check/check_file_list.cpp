/*
 * Holds a release's file list against both the signed manifest and the archive it describes, and
 * reports each mismatch with what to do about it. The list must first pass the checks a setup
 * makes on it: size, digest, then parsing. Only then is the archive opened, and its directory
 * records are walked in step with the list's entries. For each pair the local header is read and
 * the content inflated and hashed, so the comparison rests on the archive's bytes. Problems
 * collect in one verdict, and a failure that makes later checks meaningless ends the run early.
 */
#include "check_file_list.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "archive/zip_reader.h"
#include "crypto/sha256.h"
#include "file_update/file_list.h"

namespace setup::release_check {
namespace {

// Past this many differing entries the rest are counted, not named: a list made from
// another archive differs everywhere.
constexpr std::size_t kMostEntriesNamed = 10;
constexpr std::string_view kMakeAgain = "make the list again from this archive (publish.py release writes both)";
constexpr std::string_view kUploadAgain = "upload the list that was made with this manifest, beside the archive";

// read_at may deliver fewer bytes than asked, so the loop continues from where the last read
// ended. A read of zero before the end is an error, as it would otherwise loop forever. An empty
// source gives an empty vector.
Result<std::vector<std::uint8_t>> read_whole(ByteSource& source) {
  std::vector<std::uint8_t> bytes(source.size());
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t count = TRY(source.read_at(done, std::span(bytes).subspan(done)));
    if (count == 0) return fail(SetupErrorKind::file_system, "shorter than its size");
    done += count;
  }
  return bytes;
}

// Hashes the unpacked content in blocks of 256 KiB, so memory use does not grow with the entry. A
// read of zero bytes marks the end, and a read error leaves through TRY without a digest.
Result<Sha256::Digest> inflated_sha256(const ZipReader& reader, const ZipEntry& entry) {
  auto data = TRY(reader.open_entry(entry));
  Sha256 digest;
  std::vector<std::uint8_t> block(256 * 1024);
  for (std::size_t count; (count = TRY(data.read(block))) > 0;) digest.update(std::span(block).first(count));
  return digest.finish();
}

// "span 120 where the archive holds 118, sha256 ... where ...": every field that differs.
std::string differences(const ListedEntry& listed, const ListedEntry& held) {
  std::string text;
  // Both sides arrive as text, so one comparison serves names, numbers and digests alike; equal
  // fields add nothing.
  const auto add = [&](std::string_view member, const std::string& said, const std::string& holds) {
    if (said == holds) return;
    text += (text.empty() ? "" : ", ") + std::string(member) + " " + said + " where the archive holds " + holds;
  };
  add("name", "\"" + listed.name + "\"", "\"" + held.name + "\"");
  add("offset", std::to_string(listed.offset), std::to_string(held.offset));
  add("span", std::to_string(listed.span), std::to_string(held.span));
  add("method", std::to_string(listed.method), std::to_string(held.method));
  add("size", std::to_string(listed.size), std::to_string(held.size));
  add("sha256", to_hex(listed.sha256), to_hex(held.sha256));
  return text;
}

// A setup that fetches one entry by range reads its local header instead of the directory:
// where the two disagree, that setup refuses an entry the whole archive installs.
std::optional<std::string> local_header_disagreement(const LocalHeader& header, const ZipEntry& record) {
  // Bits 0 and 6 of a ZIP entry's flags mark encryption and strong encryption; either one is
  // enough to refuse.
  constexpr std::uint16_t kEncrypted = 1 << 0 | 1 << 6;
  const auto says = [](const std::string& what) {
    return std::optional("its local header says " + what +
                         ", unlike the archive's directory, so a setup that fetches it alone refuses it; "
                         "make the archive again (publish.py release makes it whole)");
  };
  if (header.name != record.name) return says("name \"" + header.name + "\"");
  if (header.method != record.method) return says("method " + std::to_string(header.method));
  // The header's CRC-32 is optional, and a header without one is not counted as a disagreement.
  if (header.crc32 && *header.crc32 != record.crc32) return says("another CRC-32");
  if (header.flags & kEncrypted) return says("the entry is encrypted");
  return std::nullopt;
}

// What the archive holds for one central-directory record, in the list's terms.
Result<ListedEntry> held_entry(const LocalHeader& header, const ZipReader& reader, const ZipEntry& record,
                               const ZipEntry& merged) {
  // The span runs from the start of the local header to the end of the compressed data: a header
  // of 38 bytes and 80 compressed bytes give 118. It needs the local header's own size, which is
  // why that header is read first.
  return ListedEntry{record.name,   record.local_header_offset, header.size + record.compressed_size,
                     record.method, record.uncompressed_size,   TRY(inflated_sha256(reader, merged))};
}

// Why the list's entry is not what the archive holds at its place; empty when it is.
std::string entry_problem(const ListedEntry& listed, ByteSource& archive, const ZipReader& reader,
                          const ZipEntry& record, const ZipEntry& merged) {
  const auto header = read_local_header(archive, record.local_header_offset);
  if (!header) return error_text(header.error(), "the archive's entry cannot be read");
  // Checked before the content is inflated: a bad header calls for a new archive, so comparing the
  // list with it would give the wrong advice.
  if (auto disagreement = local_header_disagreement(*header, record)) return *disagreement;
  const auto held = held_entry(*header, reader, record, merged);
  if (!held) return error_text(held.error(), "the archive's entry cannot be read");
  if (*held == listed) return {};
  return "the list says " + differences(listed, *held) + "; " + std::string(kMakeAgain);
}

// The list as a setup takes it: the signed size, the signed digest, the list's own rules.
Result<FileList> read_signed_list(const std::filesystem::path& list_file, const ReleaseManifest& release,
                                  FileStore& files, std::vector<Problem>& problems) {
  // The release must carry a file list reference; the caller has to make sure of that before
  // calling.
  const FileListReference& signed_list = *release.file_list;
  // The message goes straight into the caller's problems. The returned error just signals a stop,
  // and check_file_list does not report it again.
  const auto refuse = [&](std::string why) {
    problems.emplace_back(list_file.string(), std::move(why));
    return fail(SetupErrorKind::manifest_invalid);
  };
  if (files.kind_of(list_file) != PathKind::file) {
    return refuse("missing (the server would answer 404), so a setup updates by the whole archive; " +
                  std::string(kUploadAgain));
  }
  auto source = files.open_for_reading(list_file);
  if (!source) return refuse(error_text(source.error()));
  // Comparing sizes first avoids loading a file that is already known to be the wrong one.
  if ((*source)->size() != signed_list.size) {
    return refuse(std::to_string((*source)->size()) + " bytes where the manifest signs " +
                  std::to_string(signed_list.size) + ", so a setup refuses it; " + std::string(kUploadAgain));
  }
  auto bytes = read_whole(**source);
  if (!bytes) return refuse(error_text(bytes.error()));
  // The digests are compared as text, so the signed one has to be spelled the way to_hex writes
  // it.
  if (const std::string digest = to_hex(sha256(*bytes)); digest != signed_list.sha256) {
    return refuse("its SHA-256 is " + digest + " where the manifest signs " + signed_list.sha256 +
                  ", so a setup refuses it; " + std::string(kUploadAgain));
  }
  // Parsing comes after the digest check, so a failure here lies in the signed list itself and
  // uploading it again would not help. The archive's size and digest go along to tie the list to
  // this release.
  auto list = read_file_list(*bytes, release.archive_size, release.archive_sha256);
  if (!list) return refuse(error_text(list.error(), "a setup cannot use this list; " + std::string(kMakeAgain)));
  return list;
}

}  // namespace

// Builds "code (detail): why", leaving out the brackets or the colon when that part is empty.
std::string error_text(const SetupError& error, std::string_view why) {
  std::string text(error_code_text(error.kind()));
  if (!error.detail().empty()) text += " (" + error.detail() + ")";
  if (!why.empty()) text += ": " + std::string(why);
  return text;
}

FileListVerdict check_file_list(const std::filesystem::path& list_file, const std::filesystem::path& archive_file,
                                const ReleaseManifest& release, FileStore& files) {
  FileListVerdict verdict;
  const auto list = read_signed_list(list_file, release, files, verdict.problems);
  if (!list) return verdict;
  // Set before the archive is opened, so the count is reported even when the archive cannot be
  // read.
  verdict.entries = list->entries.size();

  // Returns a copy of the verdict with the new problem added, so each early exit keeps what was
  // found before it.
  const auto refuse = [&](std::string why) {
    verdict.problems.emplace_back(list_file.string(), std::move(why));
    return verdict;
  };
  auto source = files.open_for_reading(archive_file);
  if (!source) return refuse(error_text(source.error()));
  ByteSource& archive = **source;
  auto records = ZipReader::read_records(archive);
  auto reader = ZipReader::open(archive);
  // When both readings fail, the error from the records is the one reported.
  if (!records || !reader) return refuse(error_text(records ? reader.error() : records.error()));
  // The archive's reader keeps one entry per name; the list keeps every record.
  if (reader->entries().size() != records->size()) {
    return refuse(
        "the archive holds a name twice, so the list cannot be held against it; make the archive "
        "with each name once");
  }
  // The loop below uses one index for list, records and reader entries, so all three must have the
  // same length. It also pairs them by position: the same entries in another order count as
  // differing.
  if (list->entries.size() != records->size()) {
    return refuse("it lists " + std::to_string(list->entries.size()) + " entries where the archive's directory holds " +
                  std::to_string(records->size()) + " records; " + std::string(kMakeAgain));
  }

  std::size_t differing = 0;
  for (std::size_t i = 0; i < records->size(); ++i) {
    const ListedEntry& listed = list->entries[i];
    std::string why = entry_problem(listed, archive, *reader, (*records)[i], reader->entries()[i]);
    // The counter goes up for each differing entry, even past the limit. With 13 differing, 10 are
    // named and the closing line reports 3 more.
    if (why.empty() || ++differing > kMostEntriesNamed) continue;
    verdict.problems.emplace_back(list_file.string() + ": entry " + std::to_string(i) + " \"" + listed.name + "\"",
                                  std::move(why));
  }
  if (differing > kMostEntriesNamed) {
    verdict.problems.emplace_back(list_file.string(), std::to_string(differing - kMostEntriesNamed) +
                                                          " more entries differ from the archive; " +
                                                          std::string(kMakeAgain));
  }
  return verdict;
}

}  // namespace setup::release_check
