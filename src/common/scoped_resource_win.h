#pragma once

#include <objbase.h>
#include <windows.h>

#include <memory>
#include <utility>

namespace setup {

// What the Windows code owns and must give back once: kernel handles, search handles, GDI
// objects and device contexts, an object selected into a device context, a paint, COM on a
// thread, and (beside their code) registry keys, WinHTTP handles, certificate chains,
// stores and chain engines. One template owns them all; a traits type says what the value
// is, which value is empty, whether one is held, and how it is given back.
template <typename Traits>
class Owned {
 public:
  using Value = typename Traits::Value;

  Owned() = default;
  explicit Owned(Value value) : value_(value) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, Traits::empty())) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, Traits::empty()));
    return *this;
  }
  ~Owned() { reset(); }

  Value get() const { return value_; }
  bool valid() const { return Traits::held(value_); }
  explicit operator bool() const { return valid(); }
  // Lets go of the value without giving it back, for one that something else gave back.
  Value release() { return std::exchange(value_, Traits::empty()); }
  // Gives back what is held, if anything, and holds `value` instead.
  void reset(Value value = Traits::empty()) {
    if (Traits::held(value_)) Traits::give_back(value_);
    value_ = value;
  }

 private:
  Value value_ = Traits::empty();
};

// Traits of a value whose empty form is a null pointer.
template <typename Pointer, auto GiveBack>
struct NullEmptyTraits {
  using Value = Pointer;
  static Value empty() { return nullptr; }
  static bool held(Value value) { return value != nullptr; }
  static void give_back(Value value) { GiveBack(value); }
};

// A handle for which both null and INVALID_HANDLE_VALUE mean none: a kernel handle, closed
// with CloseHandle, or a search handle, which is ended with FindClose instead.
template <auto GiveBack>
struct HandleTraits {
  using Value = HANDLE;
  static Value empty() { return nullptr; }
  static bool held(Value handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void give_back(Value handle) { GiveBack(handle); }
};
using ScopedHandle = Owned<HandleTraits<&::CloseHandle>>;
using ScopedFind = Owned<HandleTraits<&::FindClose>>;

// A pen, brush, font, bitmap or region, deleted with DeleteObject.
template <typename Object>
using ScopedGdiObject = Owned<NullEmptyTraits<Object, &::DeleteObject>>;

// A memory device context made with CreateCompatibleDC, deleted with DeleteDC.
class ScopedMemoryDc : public Owned<NullEmptyTraits<HDC, &::DeleteDC>> {
 public:
  explicit ScopedMemoryDc(HDC compatible_with) : Owned(::CreateCompatibleDC(compatible_with)) {}
};

// An object selected into a device context until the end of the scope, when the one it
// replaced is selected again (before either can be deleted).
struct Selection {
  HDC dc = nullptr;
  HGDIOBJ previous = nullptr;
};
struct SelectionTraits {
  using Value = Selection;
  static Value empty() { return {}; }
  static bool held(const Value& selection) { return selection.previous != nullptr && selection.previous != HGDI_ERROR; }
  static void give_back(const Value& selection) { ::SelectObject(selection.dc, selection.previous); }
};
class ScopedSelection : public Owned<SelectionTraits> {
 public:
  ScopedSelection(HDC dc, HGDIOBJ object) : Owned(Selection{dc, dc ? ::SelectObject(dc, object) : nullptr}) {}
};

// A paint of a window, from BeginPaint to EndPaint; the device context is empty when
// Windows gave none.
struct Paint {
  HWND window = nullptr;
  PAINTSTRUCT paint{};
  HDC dc = nullptr;
};
struct PaintTraits {
  using Value = Paint;
  static Value empty() { return {}; }
  static bool held(const Value& paint) { return paint.window != nullptr; }
  static void give_back(Value paint) { ::EndPaint(paint.window, &paint.paint); }
};
class ScopedPaint : public Owned<PaintTraits> {
 public:
  explicit ScopedPaint(HWND window) : Owned(begin(window)) {}
  HDC dc() const { return get().dc; }

 private:
  static Paint begin(HWND window) {
    Paint paint{window, {}, nullptr};
    paint.dc = ::BeginPaint(window, &paint.paint);
    return paint;
  }
};

// COM on the calling thread, apartment-threaded as every thread of the setup unless it asks
// otherwise, until the end of the scope; uninitialised only when this scope's
// initialisation took.
struct ComTraits {
  using Value = bool;
  static Value empty() { return false; }
  static bool held(Value initialised) { return initialised; }
  static void give_back(Value) { ::CoUninitialize(); }
};
class ScopedCom : public Owned<ComTraits> {
 public:
  explicit ScopedCom(COINIT model = COINIT_APARTMENTTHREADED) : Owned(SUCCEEDED(::CoInitializeEx(nullptr, model))) {}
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
