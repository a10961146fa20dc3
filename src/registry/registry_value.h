#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace setup {

// One value of a registry key: a REG_SZ text (UTF-8 here) or a REG_DWORD number.
struct RegistryValue {
  std::string name;
  std::variant<std::string, std::uint32_t> data;

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

}  // namespace setup
