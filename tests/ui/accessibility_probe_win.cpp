// Reads the setup window as a screen reader does, from another process, through the
// client object the window gives AccessibleObjectFromWindow:
//   accessibility_probe list         one line for the client, then one per element:
//                                    "client\t{children}\t{name}" and
//                                    "child\t{id}\t{role}\t{state}\t{left}\t{top}\t{width}\t{height}\t{name}\t{value}\t{action}"
//                                    (role and state as MSAA numbers, names in UTF-8)
//   accessibility_probe do NAME      the default action of the first element named NAME
//   accessibility_probe watch NAME   with one object held from start to end ("holding" first): a line
//                                    "value\t{bar's value}\t{every name}" each time the progress
//                                    bar's value changes (from looks that read the same twice over),
//                                    then the list above once an element
//                                    named NAME is there; "gone 0x{result}" instead when the
//                                    window went away first (what the held object answered then)
//   accessibility_probe events SECONDS  the window's events for that long or until it goes, as a reader hears
//                                    them without polling: "holding" first, then one line
//                                    "event\t{reorder|name|value|state}\t{child id}" each
//   accessibility_probe dialogs      "dialogs\t{n}": the shown top-level windows of the setup's process
//                                    other than its own window (the folder picker)
//   accessibility_probe close-dialogs   asks each of them to close, as Cancel does
// Prints "none" and exits with 1 when there is no window or no object.
#include <oleacc.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Spelled out: MinGW's import library resolves the name IID_IAccessible to a code thunk.
constexpr GUID kIidIAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

std::string utf8(const wchar_t* text, UINT length) {
  if (!text || length == 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

// A BSTR property as UTF-8, freed; empty when the object has none.
template <typename Getter>
std::string text_of(Getter get) {
  BSTR text = nullptr;
  const HRESULT result = get(&text);
  std::string out = SUCCEEDED(result) && text ? utf8(text, ::SysStringLen(text)) : std::string();
  ::SysFreeString(text);
  return out;
}

VARIANT child_id(long id) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

long number_of(IAccessible* object, HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, VARIANT*), long id) {
  VARIANT out;
  ::VariantInit(&out);
  const HRESULT result = (object->*get)(child_id(id), &out);
  return SUCCEEDED(result) && out.vt == VT_I4 ? out.lVal : -1;
}

int list(IAccessible* object) {
  long count = 0;
  object->get_accChildCount(&count);
  std::printf("client\t%ld\t%s\n", count,
              text_of([&](BSTR* t) { return object->get_accName(child_id(0), t); }).c_str());
  for (long id = 1; id <= count; ++id) {
    const VARIANT child = child_id(id);
    long left = 0, top = 0, width = 0, height = 0;
    object->accLocation(&left, &top, &width, &height, child);
    std::printf("child\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%s\t%s\t%s\n", id,
                number_of(object, &IAccessible::get_accRole, id), number_of(object, &IAccessible::get_accState, id),
                left, top, width, height, text_of([&](BSTR* t) { return object->get_accName(child, t); }).c_str(),
                text_of([&](BSTR* t) { return object->get_accValue(child, t); }).c_str(),
                text_of([&](BSTR* t) { return object->get_accDefaultAction(child, t); }).c_str());
  }
  return 0;
}

int press(IAccessible* object, const std::string& name) {
  long count = 0;
  object->get_accChildCount(&count);
  for (long id = 1; id <= count; ++id) {
    if (text_of([&](BSTR* t) { return object->get_accName(child_id(id), t); }) != name) continue;
    const HRESULT result = object->accDoDefaultAction(child_id(id));
    std::printf("done %ld 0x%08lx\n", id, static_cast<unsigned long>(result));
    return SUCCEEDED(result) ? 0 : 1;
  }
  std::puts("no such element");
  return 1;
}

std::string progress_value(IAccessible* object, long count, std::string* names) {
  std::string value;
  for (long id = 1; id <= count; ++id) {
    const VARIANT child = child_id(id);
    *names += "\t" + text_of([&](BSTR* t) { return object->get_accName(child, t); });
    if (number_of(object, &IAccessible::get_accRole, id) == ROLE_SYSTEM_PROGRESSBAR) {
      value = text_of([&](BSTR* t) { return object->get_accValue(child, t); });
    }
  }
  return value;
}

// Polls quickly, in one process: the done screen is shown for three seconds only.
int watch(IAccessible* object, const std::string& name) {
  std::puts("holding");
  std::fflush(stdout);
  std::string last_value;
  for (;;) {
    long count = 0;
    const HRESULT result = object->get_accChildCount(&count);
    if (FAILED(result)) {
      std::printf("gone 0x%08lx\n", static_cast<unsigned long>(result));
      return 1;
    }
    std::string names;
    const std::string value = progress_value(object, count, &names);
    // Each read is a call into the window's thread, which repaints in between: one look can
    // pair the names of one screen with the bar's value of the next (the stage text of the
    // download beside the extraction's percentage). Only a look that reads the same twice
    // is taken; a window that goes meanwhile is found by the next look.
    long count_again = 0;
    std::string names_again;
    if (FAILED(object->get_accChildCount(&count_again)) || count_again != count ||
        progress_value(object, count, &names_again) != value || names_again != names) {
      continue;
    }
    if (!value.empty() && value != last_value) std::printf("value\t%s%s\n", value.c_str(), names.c_str());
    last_value = value;
    if ((names + "\t").find("\t" + name + "\t") != std::string::npos) return list(object);
    std::fflush(stdout);
    ::Sleep(50);
  }
}

void CALLBACK print_event(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG child, DWORD, DWORD) {
  if (object != OBJID_CLIENT) return;
  const char* kind = event == EVENT_OBJECT_REORDER       ? "reorder"
                     : event == EVENT_OBJECT_NAMECHANGE  ? "name"
                     : event == EVENT_OBJECT_VALUECHANGE ? "value"
                     : event == EVENT_OBJECT_STATECHANGE ? "state"
                                                         : nullptr;
  if (!kind) return;
  std::printf("event\t%s\t%ld\n", kind, child);
  std::fflush(stdout);
}

// Out of context: the events come to this thread's message loop from the setup's process.
int listen(HWND window, DWORD seconds) {
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  const HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_OBJECT_REORDER, EVENT_OBJECT_VALUECHANGE, nullptr, print_event,
                                               process, 0, WINEVENT_OUTOFCONTEXT);
  if (!hook) {
    std::puts("no hook");
    return 1;
  }
  std::puts("holding");
  std::fflush(stdout);
  const DWORD end = ::GetTickCount() + seconds * 1000;
  while (::GetTickCount() < end && ::IsWindow(window)) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
  ::UnhookWinEvent(hook);
  return 0;
}

// The shown top-level windows of the setup window's process other than the setup window.
std::vector<HWND> dialogs_of(HWND window) {
  struct Search {
    HWND window;
    DWORD process;
    std::vector<HWND> found;
  } search{window, 0, {}};
  ::GetWindowThreadProcessId(window, &search.process);
  ::EnumWindows(
      [](HWND candidate, LPARAM context) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(context);
        DWORD process = 0;
        ::GetWindowThreadProcessId(candidate, &process);
        if (process == s.process && candidate != s.window && ::IsWindowVisible(candidate)) s.found.push_back(candidate);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring command = argc > 1 ? argv[1] : L"list";
  const HWND window = ::FindWindowW(L"OrvaneKellSetupWindow", nullptr);
  if (window && command == L"dialogs") {
    std::printf("dialogs\t%zu\n", dialogs_of(window).size());
    return 0;
  }
  if (window && command == L"close-dialogs") {
    for (const HWND dialog : dialogs_of(window)) ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    std::puts("closed");
    return 0;
  }
  IAccessible* object = nullptr;
  if (!window ||
      FAILED(::AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), kIidIAccessible,
                                          reinterpret_cast<void**>(&object))) ||
      !object) {
    std::puts("none");
    return 1;
  }
  int code = 2;
  if (command == L"events" && argc > 2) {
    code = listen(window, static_cast<DWORD>(::_wtoi(argv[2])));
  } else if (command == L"list") {
    code = list(object);
  } else if (command == L"watch" && argc > 2) {
    code = watch(object, utf8(argv[2], static_cast<UINT>(::wcslen(argv[2]))));
  } else if (command == L"do" && argc > 2) {
    code = press(object, utf8(argv[2], static_cast<UINT>(::wcslen(argv[2]))));
  } else {
    std::puts("usage: accessibility_probe list | do NAME | watch NAME");
  }
  std::fflush(stdout);
  object->Release();
  ::CoUninitialize();
  return code;
}
