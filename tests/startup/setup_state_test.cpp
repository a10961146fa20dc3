/*
 * Checks the state that the threads of the setup share: a view, a language flag, a text table and
 * further fields, each behind a lock of its own that is reached through with(). The tests change a
 * field in a callback and read it back through snapshot, tr or tr_with. They also pin what happens
 * after a callback throws: that one lock stays broken and its readers get nothing, while the other
 * locks go on working. The last tests cover how switch_language treats the flag and the table as
 * two separate steps.
 */
#include "startup/setup_state.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "common/setup_error.h"
#include "common/utf.h"

namespace setup {
namespace {

// The flag passed as true and the English table agree with each other, so tests that switch to
// Turkish can see both of them change.
std::shared_ptr<SetupState> make_state(bool update_mode = false) {
  return std::make_shared<SetupState>(std::chrono::steady_clock::now(), nullptr,
                                      initial_view(path_from_text("C:\\OrvaneKell"), update_mode), true,
                                      LocaleTable::load(UiLanguage::English));
}

TEST(SetupStateTest, InitialViewFollowsTheMode) {
  const SetupView install = initial_view(path_from_text("C:\\OrvaneKell"), false);
  EXPECT_EQ(install.screen, SetupScreen::Welcome);
  EXPECT_EQ(install.stage, SetupStage::checking);
  EXPECT_FALSE(install.update_mode);
  EXPECT_TRUE(install.error_code.empty());
  EXPECT_EQ(install.total, 0u);

  const SetupView update = initial_view(path_from_text("C:\\OrvaneKell"), true);
  EXPECT_EQ(update.screen, SetupScreen::Progress);
  EXPECT_EQ(update.stage, SetupStage::checking);
  EXPECT_TRUE(update.update_mode);
}

// The numbers are written out so that reordering the enumerators, or inserting one in the middle,
// fails here even where the rest of the code uses only the names.
TEST(SetupStateTest, StageAndScreenNumbers) {
  EXPECT_EQ(static_cast<int>(SetupStage::checking), 0);
  EXPECT_EQ(static_cast<int>(SetupStage::downloading), 1);
  EXPECT_EQ(static_cast<int>(SetupStage::verifying), 2);
  EXPECT_EQ(static_cast<int>(SetupStage::extracting), 3);
  EXPECT_EQ(static_cast<int>(SetupStage::installing), 4);
  EXPECT_EQ(static_cast<int>(SetupStage::finished), 5);
  EXPECT_EQ(static_cast<int>(SetupScreen::FinalError), 0);
  EXPECT_EQ(static_cast<int>(SetupScreen::RetryableError), 1);
  EXPECT_EQ(static_cast<int>(SetupScreen::Welcome), 2);
  EXPECT_EQ(static_cast<int>(SetupScreen::Progress), 3);
  EXPECT_EQ(static_cast<int>(SetupScreen::Done), 4);
}

TEST(SetupStateTest, SnapshotIsACopy) {
  auto state = make_state();
  std::optional<SetupView> copy = snapshot(*state);
  ASSERT_TRUE(copy);
  // Changes the shared view after the copy was taken; the copy must keep the old path, the empty
  // client_exe and the old screen.
  state->view.with([](SetupView& view) {
    view.install_location = path_from_text("D:\\Other");
    view.client_exe = path_from_text("D:\\Other\\Orvane Kell\\Orvane Kell.exe");
    view.screen = SetupScreen::Done;
  });
  EXPECT_EQ(copy->install_location, path_from_text("C:\\OrvaneKell"));
  EXPECT_EQ(copy->client_exe, std::nullopt);
  EXPECT_EQ(copy->screen, SetupScreen::Welcome);
  EXPECT_EQ(snapshot(*state)->screen, SetupScreen::Done);
}

TEST(SetupStateTest, ErrorTextsReferToTheConstantTables) {
  auto state = make_state();
  state->view.with([](SetupView& view) {
    view.error_ui_key = error_ui_key_for(SetupErrorKind::downgrade);
    view.error_code = error_code_text(SetupErrorKind::downgrade);
  });
  const SetupView copy = *snapshot(*state);
  EXPECT_EQ(copy.error_ui_key, "error.downgrade");
  // Comparing addresses instead of characters shows that the code is not duplicated: the snapshot
  // still points into the constant table, so it stays valid after the state is gone.
  EXPECT_EQ(copy.error_code.data(), error_code_text(SetupErrorKind::downgrade).data());
}

TEST(GuardedTest, AHolderThatFailsBreaksTheLockForGood) {
  auto state = make_state();
  // The exception passes through with() to the caller, and the lock is marked broken on the way,
  // since the view may be half changed.
  EXPECT_THROW(state->view.with([](SetupView& view) {
    view.done = 42;  // half-written when the failure strikes
    throw std::runtime_error("holder failed");
  }),
               std::runtime_error);
  EXPECT_TRUE(state->view.broken());

  // Readers get nothing, writers skip, from any thread.
  EXPECT_EQ(snapshot(*state), std::nullopt);
  bool ran = false;
  // The second thread shows that the broken mark belongs to the lock and not to the thread that
  // failed. The result of with() is false and the callback is not run at all.
  std::thread writer([&] { EXPECT_FALSE(state->view.with([&](SetupView&) { ran = true; })); });
  writer.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(snapshot(*state), std::nullopt);

  // Other locks of the same state are unaffected.
  EXPECT_EQ(state->language_is_english.with([](bool& english) { return english; }), true);
  EXPECT_EQ(state->hovered_region.with([](RegionId& id) { return id; }), RegionId::None);
  EXPECT_TRUE(state->hit_regions.with([](std::vector<HitRegion>& regions) { return regions.empty(); }).value());
}

TEST(GuardedTest, ConcurrentWritersAndReadersSeeWholeUpdates) {
  auto state = make_state();
  std::thread writer([&] {
    // Both fields change inside one callback, so total is twice done whenever the lock is free. A
    // reader that got between the two assignments could see, say, done 7 with total 12, and the
    // check in the loop below would fail.
    for (std::uint64_t i = 1; i <= 2000; ++i) {
      state->view.with([i](SetupView& view) {
        view.done = i;
        view.total = i * 2;
      });
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const SetupView copy = *snapshot(*state);
    ASSERT_EQ(copy.total, copy.done * 2);
  }
  writer.join();
  // The join comes first, so the last update (done 2000, total 4000) has to be visible.
  EXPECT_EQ(snapshot(*state)->done, 2000u);
}

// value() throws if the language lock is broken, so this helper suits only tests that leave that
// lock intact.
bool language_flag(SetupState& state) {
  return state.language_is_english.with([](const bool& english) { return english; }).value();
}

TEST(SetupStateTextTest, TrReadsTheStateTable) {
  auto state = make_state();
  EXPECT_EQ(tr(*state, "welcome.install"), "Install");
  // In the documents this key names a group of texts and not a text, so the key itself comes back.
  EXPECT_EQ(tr(*state, "stage"), "stage");
  const std::array<TextArg, 1> path{{{"path", "C:\\OrvaneKell"}}};
  EXPECT_EQ(tr_with(*state, "location", path), "Install location: C:\\OrvaneKell");
  // With no arguments nothing is replaced and the placeholder stays in the text.
  EXPECT_EQ(tr_with(*state, "location", {}), "Install location: {path}");
}

TEST(SetupStateTextTest, SwitchLanguageStoresTheFlagAndReplacesTheTable) {
  auto state = make_state();
  switch_language(*state, UiLanguage::Turkish);
  EXPECT_FALSE(language_flag(*state));
  EXPECT_EQ(tr(*state, "welcome.install"), "Kur");
  const std::array<TextArg, 1> path{{{"path", "C:\\OrvaneKell"}}};
  EXPECT_EQ(tr_with(*state, "location", path), "Kurulum yeri: C:\\OrvaneKell");

  switch_language(*state, UiLanguage::English);
  EXPECT_TRUE(language_flag(*state));
  EXPECT_EQ(tr(*state, "welcome.install"), "Install");
}

TEST(SetupStateTextTest, SwitchingToTheSameLanguageRebuildsTheTable) {
  // A state whose table is empty: the switch loads the documents again anyway.
  SetupState state(std::chrono::steady_clock::now(), nullptr, SetupView{}, true, LocaleTable());
  EXPECT_EQ(tr(state, "welcome.install"), "welcome.install");
  switch_language(state, UiLanguage::English);
  EXPECT_TRUE(language_flag(state));
  EXPECT_EQ(tr(state, "welcome.install"), "Install");
}

TEST(SetupStateTextTest, ABrokenTableLockGivesEmptyTexts) {
  auto state = make_state();
  EXPECT_THROW(state->locale_table.with([](LocaleTable&) -> void { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  // A broken lock gives an empty text, whereas a table that merely lacks the key would give the
  // key itself.
  EXPECT_EQ(tr(*state, "welcome.install"), "");
  const std::array<TextArg, 1> path{{{"path", "C:\\OrvaneKell"}}};
  EXPECT_EQ(tr_with(*state, "location", path), "");
  // The switch still stores the flag; the table stays unusable.
  switch_language(*state, UiLanguage::Turkish);
  EXPECT_FALSE(language_flag(*state));
  EXPECT_EQ(tr(*state, "welcome.install"), "");
}

TEST(SetupStateTextTest, ABrokenLanguageLockStillLetsTheTableChange) {
  auto state = make_state();
  EXPECT_THROW(state->language_is_english.with([](bool&) -> void { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  // The flag cannot be stored here, yet the switch must not stop at that and still has to replace
  // the table.
  switch_language(*state, UiLanguage::Turkish);
  EXPECT_EQ(tr(*state, "welcome.install"), "Kur");
  EXPECT_TRUE(state->language_is_english.broken());
}

// Three threads take part. The holder keeps the table's lock, the switcher calls switch_language
// and has to block on that lock, and the test thread polls the flag. If the switch took the table
// first, the flag would not change until the holder let go, and the poll would run out.
TEST(SetupStateTextTest, SwitchStoresTheFlagWithoutWaitingForTheTable) {
  auto state = make_state();
  std::atomic<bool> release{false};
  std::promise<void> held;
  std::thread holder([&] {
    state->locale_table.with([&](LocaleTable&) {
      held.set_value();
      // Ten seconds outlast the five-second poll below, so the lock is not given up on its own
      // while the poll runs normally, and a stuck test still ends.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  // The switcher may start only once the lock is really held; otherwise it could replace the table
  // first and the test would show nothing.
  held.get_future().wait();
  std::thread switcher([&] { switch_language(*state, UiLanguage::Turkish); });

  // The flag changes while another thread still holds the table's lock.
  bool flag_changed_while_table_held = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!language_flag(*state)) {
      flag_changed_while_table_held = !release;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Has to come before the joins: the holder waits for it, and the switcher waits for the holder's
  // lock.
  release = true;
  holder.join();
  switcher.join();
  EXPECT_TRUE(flag_changed_while_table_held);
  EXPECT_EQ(tr(*state, "welcome.install"), "Kur");
}

}  // namespace
}  // namespace setup
