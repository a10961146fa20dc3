/*
 * Turns a painted frame into a flat list of elements for screen readers, and compares successive
 * lists to find which events to send. The list is built in passes: clickable regions, then button
 * shapes without a region, then progress bars, then the texts left over. The passes share one
 * TextPool, so a text used as a button's name is not listed again as static text; this makes their
 * order matter. Rectangles stay in client pixels until the list is sorted and are moved to the
 * screen last. AccessibleEventTracker keeps what was last announced and must be given each new
 * list in turn.
 */
#include "ui/accessible_tree.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <variant>

namespace setup {

namespace {

// The switch has no default, so a compiler can warn when a RegionId is added; until it is listed,
// it reads as a push button.
AccessibleRole role_of(RegionId region) {
  switch (region) {
    case RegionId::LanguageTurkish:
    case RegionId::LanguageEnglish:
      return AccessibleRole::radio_button;
    case RegionId::TermsCheckbox:
      return AccessibleRole::check_button;
    case RegionId::ChangeLocation:
    case RegionId::TermsLink:
    case RegionId::PrivacyLink:
    case RegionId::HelpLink:
      return AccessibleRole::link;
    case RegionId::None:
    case RegionId::TitleBar:
    case RegionId::Minimize:
    case RegionId::Close:
    case RegionId::PrimaryButton:
    case RegionId::ConfirmStop:
    case RegionId::ConfirmContinue:
      break;
  }
  return AccessibleRole::push_button;
}

// `checked` matters only for a check button, whose action undoes the present state. The roles
// without an action share the fallback, but accessible_elements asks only for elements that have
// one.
std::string_view action_key(AccessibleRole role, bool checked) {
  switch (role) {
    case AccessibleRole::radio_button:
      return "action.select";
    case AccessibleRole::check_button:
      return checked ? "action.uncheck" : "action.check";
    case AccessibleRole::link:
      return "action.jump";
    case AccessibleRole::push_button:
    case AccessibleRole::static_text:
    case AccessibleRole::progress_bar:
      break;
  }
  return "action.press";
}

// Edges may coincide, so a rectangle contains itself; a label drawn over its whole button still
// counts as inside.
bool contains(const Rect& outer, const Rect& inner) {
  return outer.left <= inner.left && inner.right <= outer.right && outer.top <= inner.top &&
         inner.bottom <= outer.bottom;
}

Rect rect_of(const HitRegion& region) { return {region.left, region.top, region.right, region.bottom}; }

// The stop confirmation dims the whole client before it draws the panel: what was drawn
// before that lies under the panel and does not react.
std::size_t first_shown_op(const Frame& frame) {
  if (frame.ops.empty()) return 0;
  const auto* client = std::get_if<FillRect>(&frame.ops.front());
  if (!client) return 0;
  // Runs backwards from the last op to op 1, as op 0 is the client fill itself. With 10 ops and
  // the dimming at index 6 the result is 7, the first op drawn over it.
  for (std::size_t i = frame.ops.size(); i-- > 1;) {
    const auto* dim = std::get_if<FillTranslucent>(&frame.ops[i]);
    if (dim && dim->rect == client->rect) return i + 1;
  }
  return 0;
}

// The frame's texts from `first` on, each taken by at most one element.
class TextPool {
 public:
  // `taken_` has one flag for each op, not for each text, so it shares its index with `frame.ops`.
  // The frame is held by reference and must outlive the pool.
  TextPool(const Frame& frame, std::size_t first) : frame_(frame), first_(first), taken_(frame.ops.size()) {}

  // The first free text drawn inside `rect`, taken.
  std::optional<std::string> take_inside(const Rect& rect) {
    for (std::size_t i = first_; i < frame_.ops.size(); ++i) {
      const auto* text = std::get_if<Text>(&frame_.ops[i]);
      if (text && !taken_[i] && contains(rect, text->rect)) {
        taken_[i] = true;
        return text->text;
      }
    }
    return std::nullopt;
  }

  // Neither checks nor sets `taken_`: the percent text becomes the bar's value and can still be
  // listed as a text of its own.
  std::optional<std::string> first_in(FontRole font) const {
    for (std::size_t i = first_; i < frame_.ops.size(); ++i) {
      const auto* text = std::get_if<Text>(&frame_.ops[i]);
      if (text && text->font == font) return text->text;
    }
    return std::nullopt;
  }

  // The texts nothing took, in drawing order.
  std::vector<const Text*> free_texts() const {
    // The pointers go into `frame.ops` and hold only while that vector is unchanged.
    std::vector<const Text*> texts;
    for (std::size_t i = first_; i < frame_.ops.size(); ++i) {
      const auto* text = std::get_if<Text>(&frame_.ops[i]);
      if (text && !taken_[i]) texts.push_back(text);
    }
    return texts;
  }

 private:
  const Frame& frame_;
  std::size_t first_;
  std::vector<bool> taken_;
};

bool language_is_active(RegionId region, bool english) {
  return (region == RegionId::LanguageEnglish && english) || (region == RegionId::LanguageTurkish && !english);
}

// Every clickable region is an element named by the text drawn inside it; the title-bar
// buttons draw glyphs, so their names come from the text table.
void add_region_elements(const Frame& frame, const LayoutInput& input, const TextLookup& text, TextPool& texts,
                         std::vector<AccessibleElement>& elements) {
  for (const HitRegion& region : frame.regions) {
    // Skipping None here also means that a `hovered` of None can never mark an element as hot
    // below.
    if (region.id == RegionId::None || region.id == RegionId::TitleBar) continue;
    AccessibleElement element;
    element.role = role_of(region.id);
    element.location = rect_of(region);
    element.action = region.id;
    if (region.id == RegionId::Minimize) {
      element.name = text("window.minimize", {});
    } else if (region.id == RegionId::Close) {
      element.name = text("window.close", {});
    } else {
      // With several texts inside a region, the first one drawn becomes the name and the others
      // stay free for later passes. A region without text gets an empty name.
      element.name = texts.take_inside(element.location).value_or(std::string());
    }
    element.states.checked = (region.id == RegionId::TermsCheckbox && input.view.terms_accepted) ||
                             language_is_active(region.id, input.language_is_english);
    element.states.hot = input.hovered == region.id;
    // A press that began here stops counting once the pointer leaves, even if `input.pressed`
    // still holds this region.
    element.states.pressed = element.states.hot && input.pressed == region.id;
    elements.push_back(std::move(element));
  }
}

// A button shape with no region is a button drawn disabled: shown, named, but unavailable.
void add_disabled_buttons(const Frame& frame, std::size_t first, TextPool& texts,
                          std::vector<AccessibleElement>& elements) {
  for (std::size_t i = first; i < frame.ops.size(); ++i) {
    const auto* button = std::get_if<FillCutCorner>(&frame.ops[i]);
    if (!button) continue;
    // The region must cover the whole shape; one that merely overlaps it does not make the button
    // clickable.
    const bool clickable = std::ranges::any_of(
        frame.regions, [&](const HitRegion& region) { return contains(rect_of(region), button->rect); });
    if (clickable) continue;
    AccessibleElement element;
    element.role = AccessibleRole::push_button;
    element.location = button->rect;
    element.name = texts.take_inside(button->rect).value_or(std::string());
    element.states.unavailable = true;
    elements.push_back(std::move(element));
  }
}

// The bar's track carries the percent text as its value while the fraction is known; the
// moving bar has none.
void add_progress_bar(const Frame& frame, std::size_t first, const TextPool& texts,
                      std::vector<AccessibleElement>& elements) {
  for (std::size_t i = first; i < frame.ops.size(); ++i) {
    const auto* fill = std::get_if<FillRect>(&frame.ops[i]);
    // The track is recognised by its colour alone, so any other FillRect in Colour::Track would be
    // listed as a progress bar too.
    if (!fill || fill->colour != Colour::Track) continue;
    AccessibleElement element;
    element.role = AccessibleRole::progress_bar;
    element.location = fill->rect;
    element.value = texts.first_in(FontRole::percent).value_or(std::string());
    elements.push_back(std::move(element));
  }
}

// Rows from top to bottom, where elements whose heights overlap share a row; left to right
// in a row. Install, beside the terms box and its links, reads after them.
void sort_in_reading_order(std::vector<AccessibleElement>& elements) {
  // Sorting by top first lets the row search below look only forward.
  std::ranges::stable_sort(elements, {}, [](const AccessibleElement& e) { return e.location.top; });
  auto row_begin = elements.begin();
  while (row_begin != elements.end()) {
    std::int32_t row_bottom = row_begin->location.bottom;
    auto row_end = std::next(row_begin);
    // The row's bottom grows as elements join, so overlap carries on through neighbours. Install
    // at 490 to 540, a box at 500 to 520 and a link at 525 to 540 form one row; with lefts of 600,
    // 40 and 70 they read box, link, Install. An element whose top equals the row's bottom starts
    // a new row, as bottoms are exclusive.
    while (row_end != elements.end() && row_end->location.top < row_bottom) {
      row_bottom = std::max(row_bottom, row_end->location.bottom);
      ++row_end;
    }
    std::stable_sort(row_begin, row_end, [](const AccessibleElement& a, const AccessibleElement& b) {
      return a.location.left != b.location.left ? a.location.left < b.location.left : a.location.top < b.location.top;
    });
    row_begin = row_end;
  }
}

// Compares only the number of elements and their roles in order. Changed names, places or states
// keep the set the same, and the tracker reports them element by element.
bool same_elements(const std::vector<AccessibleElement>& a, const std::vector<AccessibleElement>& b) {
  return std::ranges::equal(a, b,
                            [](const AccessibleElement& x, const AccessibleElement& y) { return x.role == y.role; });
}

}  // namespace

std::vector<AccessibleElement> accessible_elements(const Frame& frame, const LayoutInput& input, const TextLookup& text,
                                                   ScreenOrigin origin) {
  const std::size_t first = first_shown_op(frame);
  TextPool texts(frame, first);
  std::vector<AccessibleElement> elements;
  add_region_elements(frame, input, text, texts, elements);
  add_disabled_buttons(frame, first, texts, elements);
  add_progress_bar(frame, first, texts, elements);
  for (const Text* shown : texts.free_texts()) {
    AccessibleElement element;
    element.name = shown->text;
    element.location = shown->rect;
    elements.push_back(std::move(element));
  }
  sort_in_reading_order(elements);
  // Moved only now, because the passes above compare these rectangles with the frame's, which are
  // in client pixels.
  for (AccessibleElement& element : elements) {
    element.location.left += origin.x;
    element.location.right += origin.x;
    element.location.top += origin.y;
    element.location.bottom += origin.y;
    if (element.action != RegionId::None)
      element.action_name = text(action_key(element.role, element.states.checked), {});
  }
  return elements;
}

std::vector<AccessibleElement> behind_dialog(std::vector<AccessibleElement> elements) {
  for (AccessibleElement& element : elements) {
    // Plain texts and progress bars pass through untouched. `checked` is kept below, so a reader
    // still hears which box or language is set.
    if (element.action == RegionId::None && !element.states.unavailable) continue;
    element.states.unavailable = true;
    element.states.hot = false;
    element.states.pressed = false;
    element.action = RegionId::None;
    element.action_name.clear();
  }
  return elements;
}

// The point must be in the same coordinates as the locations. Of elements with equal areas, the
// earlier in the list wins.
int accessible_element_at(const std::vector<AccessibleElement>& elements, std::int32_t x, std::int32_t y) {
  int found = -1;
  std::int64_t found_area = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Rect& r = elements[i].location;
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) continue;
    // Widened before multiplying, as the product of two 32-bit sides can exceed 32 bits.
    const std::int64_t area = std::int64_t{r.right - r.left} * (r.bottom - r.top);
    if (found < 0 || area < found_area) {
      found = static_cast<int>(i);
      found_area = area;
    }
  }
  return found;
}

std::vector<AccessibleEvent> AccessibleEventTracker::update(const std::vector<AccessibleElement>& elements,
                                                            std::chrono::steady_clock::time_point now) {
  // The first non-empty list also lands here, since nothing has been announced yet. Taking over
  // the whole list absorbs text changes still held back, and the text gap is not restarted.
  if (!same_elements(announced_, elements)) {
    announced_ = elements;
    return {{AccessibleEventKind::reorder, 0}};
  }
  std::vector<AccessibleEvent> events;
  // The flag lets the first text change through at once, whatever the clock's starting value. The
  // decision is made once per update, so all texts changed in it go out together.
  const bool texts_due = !any_text_event_ || now - last_text_event_ >= kAccessibleTextEventGap;
  bool texts_sent = false;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // Safe to index, because same_elements has established that both lists have the same length.
    AccessibleElement& heard = announced_[i];
    const AccessibleElement& shown = elements[i];
    const int child = static_cast<int>(i) + 1;
    // Changes of `hot` and `pressed` are stored below but raise no event.
    if (heard.states.checked != shown.states.checked || heard.states.unavailable != shown.states.unavailable) {
      events.push_back({AccessibleEventKind::state_change, child});
    }
    heard.states = shown.states;
    heard.location = shown.location;
    heard.action = shown.action;
    heard.action_name = shown.action_name;
    // Skipping leaves the old name and value in `announced_`, so a later update still sees the
    // difference. If a text is sent at 0 ms, changes at 100 and 200 ms are held, and an update at
    // 300 ms sends one event for the latest. There is no timer here: a held change goes out only
    // when update is called again.
    if (!texts_due) continue;
    if (heard.name != shown.name) {
      events.push_back({AccessibleEventKind::name_change, child});
      heard.name = shown.name;
      texts_sent = true;
    }
    if (heard.value != shown.value) {
      events.push_back({AccessibleEventKind::value_change, child});
      heard.value = shown.value;
      texts_sent = true;
    }
  }
  // Only a text event that was really sent restarts the gap; state changes and quiet updates leave
  // it alone.
  if (texts_sent) {
    last_text_event_ = now;
    any_text_event_ = true;
  }
  return events;
}

}  // namespace setup
