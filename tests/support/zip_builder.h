#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup::test {

// One entry of a small ZIP archive written by tests: stored data, with the fields that the
// extraction rules look at open to tampering.
struct ZipTestEntry {
  std::string name;
  std::string data;
  std::uint8_t host_system = 0;  // 3: Unix
  std::uint32_t external_attributes = 0;
  std::uint16_t flags = 0x0800;  // names in UTF-8
  std::uint16_t method = 0;
  std::optional<std::uint32_t> crc32 = std::nullopt;  // the real CRC unless set
};

// A whole archive of stored entries: local headers with their data, the central directory
// and the end record.
inline std::vector<std::uint8_t> make_zip(const std::vector<ZipTestEntry>& entries) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> directory;
  const auto put = [](std::vector<std::uint8_t>& to, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const auto put_text = [](std::vector<std::uint8_t>& to, std::string_view text) {
    to.insert(to.end(), text.begin(), text.end());
  };
  for (const ZipTestEntry& entry : entries) {
    const std::uint32_t crc = entry.crc32.value_or(static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()))));
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    put(out, 0x04034b50, 4);
    put(out, 20, 2);
    put(out, entry.flags, 2);
    put(out, entry.method, 2);
    put(out, 0, 4);  // time and date
    put(out, crc, 4);
    put(out, entry.data.size(), 4);
    put(out, entry.data.size(), 4);
    put(out, entry.name.size(), 2);
    put(out, 0, 2);
    put_text(out, entry.name);
    put_text(out, entry.data);

    put(directory, 0x02014b50, 4);
    put(directory, (std::uint32_t{entry.host_system} << 8) | 20, 2);
    put(directory, 20, 2);
    put(directory, entry.flags, 2);
    put(directory, entry.method, 2);
    put(directory, 0, 4);
    put(directory, crc, 4);
    put(directory, entry.data.size(), 4);
    put(directory, entry.data.size(), 4);
    put(directory, entry.name.size(), 2);
    put(directory, 0, 2);  // extra
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    put(directory, entry.external_attributes, 4);
    put(directory, offset, 4);
    put_text(directory, entry.name);
  }
  const std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, entries.size(), 2);
  put(out, entries.size(), 2);
  put(out, directory.size(), 4);
  put(out, directory_offset, 4);
  put(out, 0, 2);
  return out;
}

}  // namespace setup::test
