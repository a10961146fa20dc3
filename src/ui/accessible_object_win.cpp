/*
 * Presents the painted window to MSAA clients such as screen readers. WindowAccessibility keeps
 * the last painted elements, gives a copy to a reference-counted COM object and raises the events
 * its tracker reports. The COM object answers client calls from that copy, addressing elements by
 * child id. Clients may hold the object longer than the window exists, so the owner disconnects it
 * first, and the calls that need the window then return CO_E_OBJNOTCONNECTED. The element list has
 * no lock, so it must not be replaced while a client call is reading it.
 */
#include "ui/accessible_object_win.h"

#include <oleacc.h>

#include <optional>
#include <string>
#include <utility>

#include "common/win_text_win.h"

namespace setup {

namespace {

// Spelled out: MinGW's import library resolves the name IID_IAccessible to a code thunk.
constexpr GUID kIidIAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

long msaa_role(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::push_button:
      return ROLE_SYSTEM_PUSHBUTTON;
    case AccessibleRole::radio_button:
      return ROLE_SYSTEM_RADIOBUTTON;
    case AccessibleRole::check_button:
      return ROLE_SYSTEM_CHECKBUTTON;
    case AccessibleRole::link:
      return ROLE_SYSTEM_LINK;
    case AccessibleRole::progress_bar:
      return ROLE_SYSTEM_PROGRESSBAR;
    // Breaking out instead of returning gives a value outside the enum the static text role too.
    case AccessibleRole::static_text:
      break;
  }
  return ROLE_SYSTEM_STATICTEXT;
}

// Combines independent bits: a checked, hot element gives STATE_SYSTEM_CHECKED |
// STATE_SYSTEM_HOTTRACKED, 0x10 | 0x80 = 0x90. The linked and read-only bits come from the role,
// not from the recorded states.
long msaa_state(const AccessibleElement& element) {
  long state = 0;
  if (element.states.unavailable) state |= STATE_SYSTEM_UNAVAILABLE;
  if (element.states.checked) state |= STATE_SYSTEM_CHECKED;
  if (element.states.hot) state |= STATE_SYSTEM_HOTTRACKED;
  if (element.states.pressed) state |= STATE_SYSTEM_PRESSED;
  if (element.role == AccessibleRole::link) state |= STATE_SYSTEM_LINKED;
  if (element.role == AccessibleRole::static_text || element.role == AccessibleRole::progress_bar) {
    state |= STATE_SYSTEM_READONLY;
  }
  return state;
}

// An empty text is no text: S_FALSE with no string, as MSAA clients expect.
HRESULT give_text(const std::string& text, BSTR* out) {
  if (text.empty()) return S_FALSE;
  const std::wstring wide = to_wide(text);
  *out = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Also carries roles and state flags, which MSAA returns as VT_I4 as well. It overwrites without
// freeing, so callers run VariantInit on `out` first.
void give_child(int child, VARIANT* out) {
  out->vt = VT_I4;
  out->lVal = child;
}

}  // namespace

// The client object. Its children are simple elements (child ids 1 to n, in reading
// order); it lives as long as any client holds it, but answers only while the window does.
class AccessibleClientObject final : public IAccessible {
 public:
  explicit AccessibleClientObject(HWND window) : window_(window) {}

  void set_elements(const std::vector<AccessibleElement>& elements) { elements_ = elements; }
  void disconnect() {
    window_ = nullptr;
    elements_.clear();
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // IAccessible derives from IDispatch and that from IUnknown, so one pointer serves all three
    // interfaces.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kIidIAccessible) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = ::InterlockedDecrement(&references_);
    // The count is returned from a local, because no member may be read after the delete.
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IDispatch: no type information; clients call the IAccessible methods directly.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    if (!window_) return CO_E_OBJNOTCONNECTED;
    return ::AccessibleObjectFromWindow(window_, static_cast<DWORD>(OBJID_WINDOW), IID_IDispatch,
                                        reinterpret_cast<void**>(parent));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    if (!window_) return CO_E_OBJNOTCONNECTED;
    *count = static_cast<LONG>(elements_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!window_) return CO_E_OBJNOTCONNECTED;
    // The children are simple elements, reached through this object with their ids.
    return find(child).has_value() ? S_FALSE : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    return with_element(child, name, [&](const AccessibleElement* element) {
      if (element) return give_text(element->name, name);
      // The client object takes the window title as its name, cut at 255 characters. Unlike an
      // element without a name, a window without a title gives S_OK and an empty string.
      wchar_t title[256] = {};
      const int length = ::GetWindowTextW(window_, title, 256);
      *name = ::SysAllocStringLen(title, static_cast<UINT>(length));
      return *name ? S_OK : E_OUTOFMEMORY;
    });
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return with_element(child, value, [&](const AccessibleElement* element) {
      // Elements other than progress bars report the property as unsupported, not as empty.
      if (!element || element->role != AccessibleRole::progress_bar) return DISP_E_MEMBERNOTFOUND;
      return give_text(element->value, value);
    });
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* out) override {
    // Going through with_element still gives a bad child id or a lost window its own error before
    // the "no text" answer.
    return with_element(child, out, [](const AccessibleElement*) { return S_FALSE; });
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return with_variant(child, role, [&](const AccessibleElement* element) {
      give_child(element ? static_cast<int>(msaa_role(element->role)) : ROLE_SYSTEM_CLIENT, role);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return with_variant(child, state, [&](const AccessibleElement* element) {
      long flags = 0;
      if (element) {
        flags = msaa_state(*element);
      } else {
        // GetFocus sees only the calling thread's message queue, so the focused bit depends on the
        // call running on the window's thread.
        flags = STATE_SYSTEM_FOCUSABLE | (::GetFocus() == window_ ? STATE_SYSTEM_FOCUSED : 0);
      }
      give_child(static_cast<int>(flags), state);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* out) override {
    return with_element(child, out, [](const AccessibleElement*) { return S_FALSE; });
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
    if (!topic) return E_POINTER;
    *topic = 0;
    return with_element(child, file, [](const AccessibleElement*) { return S_FALSE; });
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* out) override {
    return with_element(child, out, [](const AccessibleElement*) { return S_FALSE; });
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (!focus) return E_POINTER;
    ::VariantInit(focus);
    if (!window_) return CO_E_OBJNOTCONNECTED;
    // No element takes the keyboard focus; the client area has it when the window does.
    if (::GetFocus() != window_) return S_FALSE;
    give_child(CHILDID_SELF, focus);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (!selection) return E_POINTER;
    ::VariantInit(selection);
    return window_ ? S_FALSE : CO_E_OBJNOTCONNECTED;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return with_element(child, action, [&](const AccessibleElement* element) {
      return element ? give_text(element->action_name, action) : S_FALSE;
    });
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
    if (!window_) return CO_E_OBJNOTCONNECTED;
    const auto index = find(child);
    if (!index) return E_INVALIDARG;
    // Nothing in the window is selectable; only the client area itself takes the focus.
    if (*index >= 0 || flags != SELFLAG_TAKEFOCUS) return DISP_E_MEMBERNOTFOUND;
    ::SetFocus(window_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
    if (!left || !top || !width || !height) return E_POINTER;
    *left = *top = *width = *height = 0;
    if (!window_) return CO_E_OBJNOTCONNECTED;
    const auto index = find(child);
    if (!index) return E_INVALIDARG;
    // Both branches give client pixels, shifted to the screen below. An element from (10, 20) to
    // (110, 50) with the client origin at screen (300, 200) yields left 310, top 220, width 100,
    // height 30.
    RECT area{};
    if (*index < 0) {
      ::GetClientRect(window_, &area);
    } else {
      const Rect& r = elements_[static_cast<std::size_t>(*index)].location;
      area = RECT{r.left, r.top, r.right, r.bottom};
    }
    // Elements are kept in client pixels: the window may have been dragged since the paint.
    POINT origin{0, 0};
    ::ClientToScreen(window_, &origin);
    *left = area.left + origin.x;
    *top = area.top + origin.y;
    *width = area.right - area.left;
    *height = area.bottom - area.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
    if (!end) return E_POINTER;
    ::VariantInit(end);
    if (!window_) return CO_E_OBJNOTCONNECTED;
    const auto index = find(start);
    if (!index) return E_INVALIDARG;
    const int count = static_cast<int>(elements_.size());
    // A zero-based index, with -1 for "nowhere to go"; adding 1 at the end makes it a child id.
    // With 3 elements, NAVDIR_NEXT from child 2 (index 1) gives index 2, so child 3; from child 3
    // it stays -1 and returns S_FALSE, as do directions not handled here.
    int target = -1;
    if (*index < 0) {
      if (direction == NAVDIR_FIRSTCHILD && count > 0) target = 0;
      if (direction == NAVDIR_LASTCHILD && count > 0) target = count - 1;
    } else if (direction == NAVDIR_NEXT && *index + 1 < count) {
      target = *index + 1;
    } else if (direction == NAVDIR_PREVIOUS && *index > 0) {
      target = *index - 1;
    }
    if (target < 0) return S_FALSE;
    give_child(target + 1, end);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* found) override {
    if (!found) return E_POINTER;
    ::VariantInit(found);
    if (!window_) return CO_E_OBJNOTCONNECTED;
    POINT point{x, y};
    ::ScreenToClient(window_, &point);
    RECT client{};
    ::GetClientRect(window_, &client);
    if (!::PtInRect(&client, point)) return S_FALSE;
    // Adding 1 turns an index into a child id, and an index of -1 into CHILDID_SELF, the client
    // area itself.
    give_child(accessible_element_at(elements_, point.x, point.y) + 1, found);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    if (!window_) return CO_E_OBJNOTCONNECTED;
    const auto index = find(child);
    if (!index) return E_INVALIDARG;
    if (*index < 0) return DISP_E_MEMBERNOTFOUND;
    const RegionId action = elements_[static_cast<std::size_t>(*index)].action;
    if (action == RegionId::None) return DISP_E_MEMBERNOTFOUND;
    // The window clicks the region when it gets the message, and only if its last paint
    // still shows the region clickable.
    ::PostMessageW(window_, kAccessibleActionMessage, static_cast<WPARAM>(action), 0);
    // S_OK does not mean the action is done: PostMessageW returns without waiting for the window
    // to handle the message.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  // Private, so outside code cannot delete the object while a client still holds a reference;
  // Release does it.
  ~AccessibleClientObject() = default;

  // -1 for the client object itself, the element's index, or nothing for an unknown id.
  std::optional<int> find(const VARIANT& child) const {
    // Ids are one above the index: with 3 elements, id 1 gives 0, id 3 gives 2 and id 4 nothing.
    // They are positions in the current list, so after a repaint the same id may name another
    // element.
    if (child.vt != VT_I4) return std::nullopt;
    if (child.lVal == CHILDID_SELF) return -1;
    if (child.lVal < 1 || child.lVal > static_cast<long>(elements_.size())) return std::nullopt;
    return static_cast<int>(child.lVal - 1);
  }

  // The shared checks of a text property: the out pointer, the connection, the child id.
  template <typename Answer>
  HRESULT with_element(const VARIANT& child, BSTR* out, Answer answer) const {
    // The out value is cleared before any later check can fail, so a client never reads a stale
    // pointer. The window check must stay ahead of find, which accepts CHILDID_SELF even after
    // disconnect. `answer` gets null for the client object, or a pointer into elements_ meant only
    // for the length of the call.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!window_) return CO_E_OBJNOTCONNECTED;
    const auto index = find(child);
    if (!index) return E_INVALIDARG;
    return answer(*index < 0 ? nullptr : &elements_[static_cast<std::size_t>(*index)]);
  }
  template <typename Answer>
  HRESULT with_variant(const VARIANT& child, VARIANT* out, Answer answer) const {
    // The same checks for a VARIANT result. VariantInit rather than VariantClear, because the
    // client's variant may hold uninitialised bytes that must not be freed as a value.
    if (!out) return E_POINTER;
    ::VariantInit(out);
    if (!window_) return CO_E_OBJNOTCONNECTED;
    const auto index = find(child);
    if (!index) return E_INVALIDARG;
    return answer(*index < 0 ? nullptr : &elements_[static_cast<std::size_t>(*index)]);
  }

  // Starts at 1 for the WindowAccessibility that creates the object and gives this reference up in
  // its destructor.
  LONG references_ = 1;
  HWND window_;
  std::vector<AccessibleElement> elements_;
};

WindowAccessibility::WindowAccessibility(HWND window) : window_(window), object_(new AccessibleClientObject(window)) {}

WindowAccessibility::~WindowAccessibility() {
  // The order matters: disconnecting first makes a late client call fail instead of using a dead
  // window, and Release comes last because it may delete the object the other two steps use.
  object_->disconnect();
  // Drops the stubs other processes call through; their proxies then fail cleanly.
  ::CoDisconnectObject(object_, 0);
  object_->Release();
}

void WindowAccessibility::painted(std::vector<AccessibleElement> elements, std::chrono::steady_clock::time_point now) {
  elements_ = std::move(elements);
  publish(now);
}

void WindowAccessibility::set_behind_dialog(bool behind, std::chrono::steady_clock::time_point now) {
  behind_dialog_ = behind;
  publish(now);
}

void WindowAccessibility::publish(std::chrono::steady_clock::time_point now) {
  // elements_ stays as painted and the form shown behind a dialog is derived from it here, so
  // closing the dialog brings the elements back without a new paint.
  const std::vector<AccessibleElement> shown = behind_dialog_ ? behind_dialog(elements_) : elements_;
  // The object is updated before the events go out, because a client may query it as soon as it is
  // notified.
  object_->set_elements(shown);
  notify(tracker_.update(shown, now));
}

// Runs the tracker again on the elements already published, with only the time moved on. The
// object needs no update, since painted and set_behind_dialog both publish right after their
// change.
void WindowAccessibility::flush(std::chrono::steady_clock::time_point now) {
  notify(tracker_.update(behind_dialog_ ? behind_dialog(elements_) : elements_, now));
}

LRESULT WindowAccessibility::answer(WPARAM wparam, LPARAM lparam) {
  // OBJID_CLIENT is 0xFFFFFFFC, or -4 as a LONG. Cutting lparam to 32 bits makes it match whether
  // its upper half was sign-extended or zero.
  if (static_cast<LONG>(lparam) != OBJID_CLIENT) return 0;
  return ::LresultFromObject(kIidIAccessible, wparam, object_);
}

// Events name OBJID_CLIENT and a child id, which leads a client back through `answer` to the
// object and its `find`.
void WindowAccessibility::notify(const std::vector<AccessibleEvent>& events) {
  for (const AccessibleEvent& event : events) {
    DWORD kind = EVENT_OBJECT_REORDER;
    switch (event.kind) {
      case AccessibleEventKind::reorder:
        break;
      case AccessibleEventKind::name_change:
        kind = EVENT_OBJECT_NAMECHANGE;
        break;
      case AccessibleEventKind::value_change:
        kind = EVENT_OBJECT_VALUECHANGE;
        break;
      case AccessibleEventKind::state_change:
        kind = EVENT_OBJECT_STATECHANGE;
        break;
    }
    ::NotifyWinEvent(kind, window_, OBJID_CLIENT, event.child);
  }
}

}  // namespace setup
