#pragma once

#include <windows.h>

#include <chrono>
#include <vector>

#include "ui/accessible_tree.h"

// The window's client area as an IAccessible for screen readers (UI Automation clients reach
// it through Windows' bridge): its children are the elements of the last paint, and their
// default actions come back to the window as clicks through kAccessibleActionMessage.
namespace setup {

// Posted by a default action: WPARAM is the RegionId to click. Posted rather than done in
// the call, so that a reader never waits on the folder picker and the window is never
// destroyed inside a call from another process.
inline constexpr UINT kAccessibleActionMessage = WM_APP + 2;

class AccessibleClientObject;

class WindowAccessibility {
 public:
  explicit WindowAccessibility(HWND window);
  WindowAccessibility(const WindowAccessibility&) = delete;
  WindowAccessibility& operator=(const WindowAccessibility&) = delete;
  // Disconnects the object: a client that still holds it gets CO_E_OBJNOTCONNECTED.
  ~WindowAccessibility();

  // The elements of a paint, in client pixels; tells listening readers what changed.
  void painted(std::vector<AccessibleElement> elements, std::chrono::steady_clock::time_point now);
  // Sends what the last paint changed but the event gap held back.
  void flush(std::chrono::steady_clock::time_point now);
  // While a dialog of the setup is open over the window, readers get the elements as
  // behind_dialog gives them; the paints in between are kept for when it closes.
  void set_behind_dialog(bool behind, std::chrono::steady_clock::time_point now);
  // WM_GETOBJECT: the object for OBJID_CLIENT; 0 for every other object id, which the
  // caller then hands to DefWindowProcW.
  LRESULT answer(WPARAM wparam, LPARAM lparam);

 private:
  void notify(const std::vector<AccessibleEvent>& events);
  // The elements readers get now, and the events their change makes.
  void publish(std::chrono::steady_clock::time_point now);

  HWND window_;
  bool behind_dialog_ = false;
  AccessibleClientObject* object_;
  std::vector<AccessibleElement> elements_;
  AccessibleEventTracker tracker_;
};

}  // namespace setup
