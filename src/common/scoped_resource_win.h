#pragma once

#include <objbase.h>
#include <windows.h>

#include <memory>
#include <utility>

namespace setup {

// What the Windows code releases besides kernel handles (scoped_handle_win.h), each
// released once when its owner goes: GDI objects and device contexts, an object selected
// into a device context, and memory that Windows allocated for the caller.

// A pen, brush, font, bitmap or region, deleted with DeleteObject.
template <typename Object>
class ScopedGdiObject {
 public:
  ScopedGdiObject() = default;
  explicit ScopedGdiObject(Object object) : object_(object) {}
  ScopedGdiObject(const ScopedGdiObject&) = delete;
  ScopedGdiObject& operator=(const ScopedGdiObject&) = delete;
  ScopedGdiObject(ScopedGdiObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ScopedGdiObject& operator=(ScopedGdiObject&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~ScopedGdiObject() { reset(); }

  Object get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset(Object object = nullptr) {
    if (object_) ::DeleteObject(object_);
    object_ = object;
  }

 private:
  Object object_ = nullptr;
};

// A memory device context made with CreateCompatibleDC, deleted with DeleteDC.
class ScopedMemoryDc {
 public:
  explicit ScopedMemoryDc(HDC compatible_with) : dc_(::CreateCompatibleDC(compatible_with)) {}
  ScopedMemoryDc(const ScopedMemoryDc&) = delete;
  ScopedMemoryDc& operator=(const ScopedMemoryDc&) = delete;
  ~ScopedMemoryDc() {
    if (dc_) ::DeleteDC(dc_);
  }

  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HDC dc_;
};

// An object selected into a device context until the end of the scope, when the one it
// replaced is selected again (before either can be deleted).
class ScopedSelection {
 public:
  ScopedSelection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(dc ? ::SelectObject(dc, object) : nullptr) {}
  ScopedSelection(const ScopedSelection&) = delete;
  ScopedSelection& operator=(const ScopedSelection&) = delete;
  ~ScopedSelection() {
    if (valid()) ::SelectObject(dc_, previous_);
  }

  bool valid() const { return previous_ != nullptr && previous_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

// Memory that Windows allocated with LocalAlloc for the caller (FormatMessage, security
// descriptors and SID texts).
struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
template <typename T = void>
using LocalMemory = std::unique_ptr<T, LocalFreeDeleter>;

// Memory from the COM task allocator (known folder paths, shell item names).
struct CoTaskMemFreeDeleter {
  void operator()(void* memory) const { ::CoTaskMemFree(memory); }
};
template <typename T>
using CoTaskMemory = std::unique_ptr<T, CoTaskMemFreeDeleter>;

}  // namespace setup
