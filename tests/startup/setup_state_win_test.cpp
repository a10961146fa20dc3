/*
 * Checks that post_state_changed puts one message into the queue of the window stored in the
 * state, and that it does nothing when the window is absent, destroyed or behind a broken lock.
 * Each test stores a handle under window_handle's lock, posts, and then looks into the queue of
 * its own thread with take_notification, so no message loop is needed.
 */
#include "startup/setup_state_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/utf.h"

namespace setup {
namespace {

// The text table stays empty because no test here looks up a text.
std::shared_ptr<SetupState> make_state() {
  return std::make_shared<SetupState>(std::chrono::steady_clock::now(), nullptr,
                                      initial_view(path_from_text("C:\\OrvaneKell"), false), true, LocaleTable());
}

// A message-only window of a system class: it is never shown, needs no class registration, and
// still receives posted messages.
HWND make_window() {
  return ::CreateWindowExW(0, L"STATIC", L"state test", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                           ::GetModuleHandleW(nullptr), nullptr);
}

// Takes the first state-changed message for `window`, if one is queued; with no window,
// any that reached this thread, a posting to no window included.
std::optional<MSG> take_notification(HWND window = nullptr) {
  // The filter lets only this one message through, and PM_REMOVE takes it out, so a second call
  // tells whether it was posted twice.
  MSG msg{};
  if (::PeekMessageW(&msg, window, kStateChangedMessage, kStateChangedMessage, PM_REMOVE)) return msg;
  return std::nullopt;
}

TEST(PostStateChangedTest, ReachesTheWindowWithBothParametersZero) {
  auto state = make_state();
  HWND window = make_window();
  ASSERT_NE(window, nullptr);
  state->window_handle.with([&](std::optional<void*>& handle) { handle = window; });

  post_state_changed(*state);
  const auto msg = take_notification(window);
  ASSERT_TRUE(msg);
  // The literal pins the number itself, so a changed constant fails here.
  EXPECT_EQ(msg->message, 0x8001u);
  EXPECT_EQ(msg->wParam, 0u);
  EXPECT_EQ(msg->lParam, 0);
  EXPECT_FALSE(take_notification(window));
  ::DestroyWindow(window);
}

TEST(PostStateChangedTest, DroppedSilentlyWithoutAWindowOrWithABrokenLock) {
  auto state = make_state();
  // PostMessageW with a null window posts to the calling thread, which is why the check that
  // follows looks at the whole thread and not at a window.
  post_state_changed(*state);  // no window yet: nothing may land in the thread's queue
  EXPECT_FALSE(take_notification());

  HWND window = make_window();
  ASSERT_NE(window, nullptr);
  state->window_handle.with([&](std::optional<void*>& handle) { handle = window; });
  ::DestroyWindow(window);
  post_state_changed(*state);  // window already gone
  EXPECT_FALSE(take_notification());

  HWND second = make_window();
  state->window_handle.with([&](std::optional<void*>& handle) { handle = second; });
  // The stored window is valid at this point, so the silence that follows can only come from the
  // broken lock.
  EXPECT_THROW(state->window_handle.with([](std::optional<void*>&) { throw std::runtime_error("broken"); }),
               std::runtime_error);
  post_state_changed(*state);
  EXPECT_FALSE(take_notification());
  ::DestroyWindow(second);
}

}  // namespace
}  // namespace setup
