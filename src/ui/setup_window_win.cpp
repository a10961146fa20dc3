#include "ui/setup_window_win.h"

#include <dwmapi.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shobjidl.h>
#include <windowsx.h>
#include <wrl/client.h>

#include <chrono>
#include <string>

#include "common/scoped_resource_win.h"
#include "common/utf.h"
#include "common/win_text_win.h"
#include "image/picture_cache_win.h"
#include "shell/client_launch_win.h"
#include "startup/setup_state_win.h"
#include "ui/accessible_object_win.h"
#include "ui/accessible_tree.h"
#include "ui/painter_win.h"
#include "ui/screen_layout.h"
#include "ui/window_input.h"

namespace setup {

namespace {

using Microsoft::WRL::ComPtr;

constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerPeriodMs = 33;
constexpr int kWidth = 720;
constexpr int kHeight = 420;
// Older SDK headers lack the Windows 11 corner preference.
constexpr DWORD kCornerPreference = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD kRoundCorners = 2;       // DWMWCP_ROUND

// Filled once, before the window exists; the window procedure reaches the state here.
std::shared_ptr<SetupState>& shared_state_slot() {
  static std::shared_ptr<SetupState> slot;
  return slot;
}

// Filled once, from create_setup_window's parameter, before the window exists.
WindowSettings& settings_slot() {
  static WindowSettings slot;
  return slot;
}

// The window's elements for screen readers, from its creation to its destruction.
std::unique_ptr<WindowAccessibility>& accessibility_slot() {
  static std::unique_ptr<WindowAccessibility> slot;
  return slot;
}

// Every paint's frame becomes the elements screen readers see, in client pixels (the object
// turns them into screen pixels when asked, wherever the window is by then).
void paint_and_describe(HWND window, SetupState& state, std::chrono::steady_clock::time_point now) {
  const std::optional<PaintedFrame> painted = paint_window(window, state);
  if (!painted || !accessibility_slot()) return;
  const TextLookup lookup = [&state](std::string_view key, std::span<const TextArg> args) {
    return tr_with(state, key, args);
  };
  accessibility_slot()->painted(accessible_elements(painted->frame, painted->input, lookup, ScreenOrigin{}), now);
}

// Whether a dialog of the setup (the folder picker) is open over the window. Windows
// disables the window then, so no click or key reaches it; a reader's action is a posted
// message, which the dialog's own message loop would hand to the window all the same.
bool& dialog_open_slot() {
  static bool open = false;
  return open;
}

bool takes_input(HWND window) { return !dialog_open_slot() && ::IsWindowEnabled(window); }

void repaint(HWND window) { ::InvalidateRect(window, nullptr, FALSE); }

void open_external(const std::string& address) {
  ::ShellExecuteW(nullptr, L"open", to_wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The common folder picker, owned by the window. Nothing on cancel or on any failure.
std::optional<std::filesystem::path> pick_folder(HWND owner) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options)) ||
      FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM)) || FAILED(dialog->Show(owner))) {
    return std::nullopt;
  }
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(&item))) return std::nullopt;
  PWSTR raw_name = nullptr;
  const HRESULT named = item->GetDisplayName(SIGDN_FILESYSPATH, &raw_name);
  const CoTaskMemory<wchar_t> name(raw_name);
  if (FAILED(named) || !name) return std::nullopt;
  const std::wstring_view wide_name(name.get());
  const auto text =
      utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide_name.data()), wide_name.size()));
  if (!text) return std::nullopt;
  return path_from_text(*text);
}

// The picker with the window behind it: readers see nothing there to act on until it closes.
std::optional<std::filesystem::path> pick_folder_over(HWND window) {
  dialog_open_slot() = true;
  if (accessibility_slot()) accessibility_slot()->set_behind_dialog(true, std::chrono::steady_clock::now());
  std::optional<std::filesystem::path> chosen = pick_folder(window);
  dialog_open_slot() = false;
  if (accessibility_slot()) accessibility_slot()->set_behind_dialog(false, std::chrono::steady_clock::now());
  return chosen;
}

void set_title(HWND window, SetupState& state) { ::SetWindowTextW(window, to_wide(tr(state, "title")).c_str()); }

void carry_out(HWND window, const std::shared_ptr<SetupState>& state, WindowEffects effects) {
  if (effects.switch_language) {
    switch_language(*state, *effects.switch_language);
    set_title(window, *state);
    effects.repaint = true;
  }
  if (effects.choose_location && !dialog_open_slot()) {
    if (const auto chosen = pick_folder_over(window)) effects.notify |= location_chosen(*state, *chosen).notify;
  }
  if (effects.open_url) open_external(*effects.open_url);
  if (effects.minimize) ::ShowWindow(window, SW_MINIMIZE);
  if (effects.notify) post_state_changed(*state);
  if (effects.start_pipeline) settings_slot().start_run(state);
  if (effects.repaint) repaint(window);
  if (effects.launch_and_close) {
    if (effects.launch_client) launch_client(*effects.launch_client, settings_slot().custom_directories);
    ::DestroyWindow(window);
  } else if (effects.destroy) {
    ::DestroyWindow(window);
  }
}

POINT client_point(LPARAM lparam) { return POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}; }

RegionId region_at(SetupState& state, LPARAM lparam) {
  const POINT point = client_point(lparam);
  return hit_test(state, point.x, point.y);
}

LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam, const std::shared_ptr<SetupState>& state) {
  const auto now = std::chrono::steady_clock::now();
  switch (message) {
    case WM_DESTROY:
      accessibility_slot().reset();
      ::PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      paint_and_describe(window, *state, now);
      return 0;
    case WM_GETOBJECT:
      if (accessibility_slot()) {
        if (const LRESULT answer = accessibility_slot()->answer(wparam, lparam)) return answer;
      }
      break;
    case kAccessibleActionMessage:
      // Only what a click could do now: nothing while a dialog of the setup is open.
      if (takes_input(window)) carry_out(window, state, default_action(*state, static_cast<RegionId>(wparam)));
      return 0;
    case WM_CLOSE:
      carry_out(window, state, request_close(*state));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SETCURSOR: {
      const RegionId hovered = state->hovered_region.with([](RegionId id) { return id; }).value_or(RegionId::None);
      const bool hand = static_cast<std::uint8_t>(hovered) >= 2;
      ::SetCursor(::LoadCursorW(nullptr, hand ? IDC_HAND : IDC_ARROW));
      return 1;
    }
    case WM_NCHITTEST: {
      POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      ::ScreenToClient(window, &point);
      return drags_window(*state, hit_test(*state, point.x, point.y)) ? HTCAPTION : HTCLIENT;
    }
    case WM_KEYDOWN:
      carry_out(window, state, key_down(*state, static_cast<unsigned>(wparam)));
      return 0;
    case WM_TIMER:
      if (wparam != kTimerId) break;
      if (accessibility_slot()) accessibility_slot()->flush(now);
      carry_out(window, state, timer_tick(*state, now));
      return 0;
    case WM_MOUSEMOVE: {
      TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window, 0};
      ::TrackMouseEvent(&track);
      carry_out(window, state, hover(*state, region_at(*state, lparam)));
      return 0;
    }
    case WM_LBUTTONDOWN:
      carry_out(window, state, press(*state, region_at(*state, lparam)));
      ::SetCapture(window);
      return 0;
    case WM_LBUTTONUP: {
      const RegionId up = region_at(*state, lparam);
      ::ReleaseCapture();
      carry_out(window, state, release(*state, up));
      return 0;
    }
    case WM_MOUSELEAVE:
      carry_out(window, state, hover(*state, RegionId::None));
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER);
      repaint(window);
      return 0;
    }
    case kStateChangedMessage:
      carry_out(window, state, state_changed(*state, now));
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == setup_window_question() && message != 0) return kSetupWindowAnswer;
  // Holds the state for the length of the message: a handler may destroy the window.
  const std::shared_ptr<SetupState> state = shared_state_slot();
  if (!state) return ::DefWindowProcW(window, message, wparam, lparam);
  return handle(window, message, wparam, lparam, state);
}

// The DPI of the primary monitor (the one whose top left corner is the screen's origin),
// where the window opens.
int primary_monitor_dpi() {
  const HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  if (FAILED(::GetDpiForMonitor(primary, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) {
    dpi_x = ::GetDpiForSystem();
  }
  return static_cast<int>(dpi_x);
}

// The window's rectangle at `dpi`, centred on the primary monitor.
RECT centred_on_primary_monitor(int dpi) {
  const int width = kWidth * dpi / 96;
  const int height = kHeight * dpi / 96;
  const int x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  return RECT{x, y, x + width, y + height};
}

void register_window_class(HINSTANCE instance) {
  const HICON icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, 0));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW | CS_DROPSHADOW;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hIcon = icon;
  window_class.hIconSm = icon;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kWindowClassName;
  ::RegisterClassExW(&window_class);
}

}  // namespace

UINT setup_window_question() {
  static const UINT question = ::RegisterWindowMessageW(kSetupWindowQuestion);
  return question;
}

std::shared_ptr<PicturePrefetch> prefetch_first_frame_pictures(const SetupView& view) {
  // At the size the window opens with, on the primary monitor; a paint at another size
  // (the window moved to another monitor) decodes its pictures itself.
  LayoutInput input;
  input.view = view;
  input.dpi = primary_monitor_dpi();
  const RECT placement = centred_on_primary_monitor(input.dpi);
  input.width = placement.right - placement.left;
  input.height = placement.bottom - placement.top;
  std::vector<std::uint32_t> logo_sizes;
  for (const DrawPicture& picture : frame_pictures(input)) {
    if (picture.picture == Picture::logo)
      logo_sizes.push_back(static_cast<std::uint32_t>(picture.rect.right - picture.rect.left));
  }
  auto prefetch = std::make_shared<PicturePrefetch>(embedded_picture_requests(
      static_cast<std::uint32_t>(input.width), static_cast<std::uint32_t>(input.height), logo_sizes));
  use_prefetched_pictures(prefetch);
  return prefetch;
}

HWND create_setup_window(std::shared_ptr<SetupState> state, WindowSettings settings) {
  shared_state_slot() = state;
  settings_slot() = std::move(settings);
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  register_window_class(instance);

  // Centred on the primary monitor at that monitor's DPI from its creation on, so that the
  // window is never moved or resized before it is first shown.
  const RECT placement = centred_on_primary_monitor(primary_monitor_dpi());
  const HWND window = ::CreateWindowExW(0, kWindowClassName, to_wide(tr(*state, "title")).c_str(),
                                        WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, placement.left, placement.top,
                                        placement.right - placement.left, placement.bottom - placement.top, nullptr,
                                        nullptr, instance, nullptr);
  if (!window) return nullptr;
  accessibility_slot() = std::make_unique<WindowAccessibility>(window);

  const DWORD corners = kRoundCorners;
  ::DwmSetWindowAttribute(window, kCornerPreference, &corners, sizeof(corners));

  state->window_handle.with([&](std::optional<void*>& handle) { handle = window; });
  ::SetTimer(window, kTimerId, kTimerPeriodMs, nullptr);
  ::ShowWindow(window, SW_SHOW);

  const auto view = snapshot(*state);
  if (view && view->screen == SetupScreen::Progress) settings_slot().start_run(state);
  return window;
}

}  // namespace setup
