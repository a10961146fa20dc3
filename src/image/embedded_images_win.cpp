/*
 * Finds a picture by its id in the running executable's resources and hands out a view straight
 * onto the mapped bytes, without a copy.
 */
#include "image/embedded_images_win.h"

#include <windows.h>

#include "image/image_resources.h"

namespace setup {
namespace {

// Resource data stays mapped with the module, so nothing here is ever released.
std::span<const std::uint8_t> resource_bytes(int id) {
  // A null name gives the module of the process's executable, even if this code were linked into a
  // library.
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_RCDATA);
  if (!found) return {};
  HGLOBAL loaded = ::LoadResource(module, found);
  if (!loaded) return {};
  const void* data = ::LockResource(loaded);
  const DWORD size = ::SizeofResource(module, found);
  if (!data || size == 0) return {};
  return {static_cast<const std::uint8_t*>(data), size};
}

}  // namespace

std::span<const std::uint8_t> embedded_logo() { return resource_bytes(SETUP_LOGO_IMAGE); }

std::span<const std::uint8_t> embedded_background() { return resource_bytes(SETUP_BACKGROUND_IMAGE); }

}  // namespace setup
