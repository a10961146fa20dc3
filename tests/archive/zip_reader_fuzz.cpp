// libFuzzer target for the archive reader and the entry name rules: opens the bytes as an
// archive, reads every entry (at most 1 MiB of output each) and checks what must hold for
// any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/entry_path.h"
#include "archive/zip_reader.h"
#include "common/utf.h"

namespace {

// Keeps strongly compressed inputs from using up the fuzzing time. It is tested before each read,
// so the total may pass it by less than one buffer.
constexpr std::uint64_t kOutputCap = 1 << 20;

// Aborts instead of using assert, which would vanish in builds with NDEBUG; libFuzzer records the
// abort as a crash.
void require(bool condition) {
  if (!condition) std::abort();
}

// A name the path rules refuse is a valid outcome. Only an accepted one must be relative,
// non-empty and free of dot parts.
void check_name(const std::string& name) {
  require(setup::utf8_to_utf16(name).has_value());
  const auto path = setup::entry_relative_path(name);
  if (!path) return;
  require(path->is_relative() && !path->empty());
  for (const auto& part : *path) require(part != ".." && part != "." && !part.empty());
}

void read_entry(const setup::ZipReader& archive, const setup::ZipEntry& entry) {
  auto reader = archive.open_entry(entry);
  if (!reader) {
    require(reader.error().kind() == setup::SetupErrorKind::archive_invalid);
    return;
  }
  std::vector<std::uint8_t> buffer(16 << 10);
  std::uint64_t total = 0;
  while (total < kOutputCap) {
    const auto got = reader->read(buffer);
    if (!got) {
      require(got.error().kind() == setup::SetupErrorKind::archive_invalid);
      return;
    }
    if (*got == 0) break;
    require(*got <= buffer.size());
    total += *got;
    // Checked after each read, so no excess over the declared size goes unnoticed even if a later
    // read reports an error.
    require(total <= entry.uncompressed_size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setup::MemorySource source({data, size});
  const auto archive = setup::ZipReader::open(source);
  if (!archive) {
    require(archive.error().kind() == setup::SetupErrorKind::archive_invalid);
    return 0;
  }
  for (const setup::ZipEntry& entry : archive->entries()) {
    check_name(entry.name);
    if (const auto located = archive->locate(entry)) {
      // Subtracting after the first test avoids a sum that could wrap. With 100 input bytes and
      // offset 40, the size may be at most 60.
      require(located->offset <= size && located->size <= size - located->offset);
    }
    read_entry(*archive, entry);
  }
  return 0;
}
