/*
 * Paints the window by turning a snapshot of the shared state into a LayoutInput, letting
 * layout_frame make a list of operations from it, and running that list through a visitor that
 * calls GDI. Drawing goes to a memory bitmap that is copied to the window at the end. Text is
 * measured during layout with the same fonts and context that later draw it, so widths agree. GDI
 * objects live in scoped holders whose declaration order decides when they are released. An
 * optional watcher is told of the steps along the way.
 */
#include "ui/painter_win.h"

#include <array>
#include <chrono>
#include <utility>

#include "common/scoped_resource_win.h"
#include "common/win_text_win.h"
#include "image/bitmap32_win.h"
#include "image/picture_cache_win.h"
#include "ui/screen_layout.h"

namespace setup {

namespace {

struct FontMetrics {
  // Tenths of a point, so that 95 can stand for 9.5 points in an integer.
  int size_tenths;
  int weight;
};

// In FontRole order.
constexpr std::array<FontMetrics, kFontRoleCount> kFontMetrics = {{
    {150, 600},  // wordmark
    {95, 600},   // brand
    {150, 600},  // display
    {210, 700},  // percent
    {100, 400},  // body
    {100, 600},  // body_strong
    {90, 400},   // small
    {105, 700},  // button
}};

COLORREF colour_ref(Colour colour) {
  const Rgb rgb = colour_rgb(colour);
  return RGB(rgb.red, rgb.green, rgb.blue);
}

// DT_VCENTER works only together with DT_SINGLELINE, so wrapped text starts at the top of its
// rectangle. DT_NOPREFIX keeps an ampersand in a path or caption from turning into an underline.
UINT text_format_flags(TextFormat format) {
  switch (format) {
    case TextFormat::left:
      return DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
    case TextFormat::right:
      return DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS | DT_RIGHT;
    case TextFormat::centered:
      return DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
    case TextFormat::wrapped:
      return DT_WORDBREAK | DT_NOPREFIX;
  }
  return DT_NOPREFIX;
}

RECT win_rect(const Rect& rect) { return RECT{rect.left, rect.top, rect.right, rect.bottom}; }

// The eight fonts of one paint, made at its start and deleted at its end.
class FontSet {
 public:
  explicit FontSet(int dpi) {
    for (int role = 0; role < kFontRoleCount; ++role) {
      const FontMetrics font = kFontMetrics[role];
      // A point is 1/72 inch, hence 720 for tenths. The negative height asks for character height
      // rather than cell height: 150 at 96 DPI gives -20, and 95 gives -12 after truncation.
      fonts_[role].reset(::CreateFontW((font.size_tenths * dpi) / -720, 0, 0, 0, font.weight, FALSE, FALSE, FALSE,
                                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0,
                                       L"Segoe UI"));
    }
  }

  // The set keeps ownership of the handle, so it must not be used after the set is gone. The role
  // is not range-checked.
  HFONT operator[](FontRole role) const { return fonts_[static_cast<int>(role)].get(); }

 private:
  std::array<ScopedGdiObject<HFONT>, kFontRoleCount> fonts_;
};

std::int32_t text_width(HDC dc, const FontSet& fonts, std::string_view text, FontRole role) {
  if (text.empty()) return 0;
  const std::wstring utf16 = to_wide(text);
  const ScopedSelection font(dc, fonts[role]);
  // Starts at zero so that a failed measurement yields a width of 0.
  SIZE size{};
  ::GetTextExtentPoint32W(dc, utf16.c_str(), static_cast<int>(utf16.size()), &size);
  return size.cx;
}

// Has one overload for each kind of DrawOp; std::visit does not compile if one is missing. It
// borrows the context and the fonts, so both must outlive it.
class FramePainter {
 public:
  FramePainter(HDC dc, const FontSet& fonts) : dc_(dc), fonts_(fonts) {}

  void operator()(const FillRect& op) const {
    const ScopedGdiObject<HBRUSH> brush(::CreateSolidBrush(colour_ref(op.colour)));
    const RECT rect = win_rect(op.rect);
    ::FillRect(dc_, &rect, brush.get());
  }

  void operator()(const FillTranslucent& op) const {
    fill_translucent(dc_, win_rect(op.rect), colour_ref(op.colour), op.alpha);
  }

  void operator()(const Line& op) const {
    const ScopedGdiObject<HPEN> pen(::CreatePen(PS_SOLID, op.width, colour_ref(op.colour)));
    // Declared after the pen so that it is destroyed first: GDI does not delete a pen properly
    // while a context still has it selected.
    const ScopedSelection selected(dc_, pen.get());
    ::MoveToEx(dc_, op.x1, op.y1, nullptr);
    ::LineTo(dc_, op.x2, op.y2);
  }

  void operator()(const FillCutCorner& op) const {
    const Rect& r = op.rect;
    // Clockwise from the top left, with only the top-right corner cut. A 176 by 52 button at the
    // origin with a cut of 8 goes (0, 0), (168, 0), (176, 8), (176, 52), (0, 52).
    const POINT points[5] = {
        {r.left, r.top}, {r.right - op.cut, r.top}, {r.right, r.top + op.cut}, {r.right, r.bottom}, {r.left, r.bottom}};
    const ScopedGdiObject<HRGN> region(::CreatePolygonRgn(points, 5, ALTERNATE));
    const ScopedGdiObject<HBRUSH> brush(::CreateSolidBrush(colour_ref(op.colour)));
    ::FillRgn(dc_, region.get(), brush.get());
  }

  void operator()(const Text& op) const {
    if (op.text.empty()) return;
    const std::wstring utf16 = to_wide(op.text);
    const ScopedSelection font(dc_, fonts_[op.font]);
    ::SetTextColor(dc_, colour_ref(op.colour));
    ::SetTextCharacterExtra(dc_, op.letter_spacing);
    RECT rect = win_rect(op.rect);
    UINT format = text_format_flags(op.format);
    if (op.letter_spacing > 0 && (format & DT_CENTER) != 0) {
      // The measured width includes the spacing after the last character too; centring
      // by hand on the visible glyphs keeps the text from leaning left.
      SIZE size{};
      ::GetTextExtentPoint32W(dc_, utf16.c_str(), static_cast<int>(utf16.size()), &size);
      // With a rectangle from 0 to 400, spacing 5 and a measured width of 105, left moves by (5 +
      // 400 - 105 - 0) / 2 = 150, so the 100 visible pixels span 150 to 250.
      rect.left += (op.letter_spacing + rect.right - size.cx - rect.left) / 2;
      // Left in place, the flag would make DrawTextW centre the text again inside the narrowed
      // rectangle.
      format &= ~static_cast<UINT>(DT_CENTER);
    }
    ::DrawTextW(dc_, utf16.c_str(), static_cast<int>(utf16.size()), &rect, format);
    ::SetTextCharacterExtra(dc_, 0);
  }

  void operator()(const DrawPicture& op) const {
    const RECT rect = win_rect(op.rect);
    if (op.picture == Picture::background) {
      // Only the size is passed on, not the corner; layout_frame gives the background the client
      // rectangle, which starts at (0, 0).
      draw_background(dc_, rect.right - rect.left, rect.bottom - rect.top);
    } else {
      draw_logo(dc_, rect);
    }
  }

 private:
  HDC dc_;
  const FontSet& fonts_;
};

std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A negative span cast to unsigned would become enormous and push the countdown straight to its
  // last second.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

RegionId read_region(Guarded<RegionId>& region) {
  // A region that cannot be read counts as None, so the frame is drawn with nothing hovered or
  // pressed.
  return region.with([](RegionId id) { return id; }).value_or(RegionId::None);
}

LayoutInput layout_input(SetupState& state, SetupView view, int dpi, std::int32_t width, std::int32_t height) {
  const auto now = std::chrono::steady_clock::now();
  LayoutInput input;
  // Must be read before the view is moved away below. Without done_at the field stays empty, and
  // the countdown shows 3.
  if (view.done_at) input.ms_since_done = whole_milliseconds(now - *view.done_at);
  input.view = std::move(view);
  input.dpi = dpi;
  input.width = width;
  input.height = height;
  input.hovered = read_region(state.hovered_region);
  input.pressed = read_region(state.pressed_region);
  input.language_is_english = state.language_is_english.with([](bool english) { return english; }).value_or(true);
  input.ms_since_created = whole_milliseconds(now - state.created_at);
  return input;
}

// Not owned: the watcher must stay alive until another one, or null, is set.
PaintWatcher* paint_watcher = nullptr;

void phase_ended(PaintPhase phase) {
  if (paint_watcher) paint_watcher->phase_ended(phase);
}

}  // namespace

void watch_paints(PaintWatcher* watcher) { paint_watcher = watcher; }

std::optional<PaintedFrame> paint_window(HWND window, SetupState& state) {
  if (paint_watcher) paint_watcher->paint_started();
  // Declared outside the block because paint_ended needs it after the paint has closed.
  std::optional<SetupView> view;
  PaintedFrame painted;
  Frame& frame = painted.frame;
  const int dpi = static_cast<int>(::GetDpiForWindow(window));
  {
    const ScopedPaint paint(window);
    const HDC target = paint.dc();
    view = snapshot(state);
    // A watcher has by now heard paint_started and gets no paint_ended for this paint.
    if (!target || !view) return std::nullopt;
    RECT client{};
    ::GetClientRect(window, &client);
    const int width = client.right;
    const int height = client.bottom;

    // Everything goes to an off-screen bitmap first and reaches the window in one copy.
    const ScopedMemoryDc buffer_dc(target);
    // Made compatible with the window's context, since a fresh memory context holds a monochrome
    // bitmap and would pass that format on.
    const ScopedGdiObject<HBITMAP> buffer(::CreateCompatibleBitmap(target, width, height));
    const ScopedSelection selected(buffer_dc.get(), buffer.get());
    const HDC dc = buffer_dc.get();
    ::SetBkMode(dc, TRANSPARENT);
    phase_ended(PaintPhase::buffer);

    {
      const FontSet fonts(dpi);
      phase_ended(PaintPhase::fonts);
      const TextLookup lookup = [&state](std::string_view key, std::span<const TextArg> args) {
        return tr_with(state, key, args);
      };
      const MeasureText measure = [dc, &fonts](std::string_view text, FontRole role) {
        return text_width(dc, fonts, text, role);
      };
      // The view is copied, not moved, because paint_ended reads it again at the end.
      painted.input = layout_input(state, *view, dpi, width, height);
      frame = layout_frame(painted.input, lookup, measure);
      phase_ended(PaintPhase::layout);
      const FramePainter painter(dc, fonts);
      // List order is stacking order: later operations cover earlier ones, which is how the
      // confirmation panel ends up on top.
      for (const DrawOp& op : frame.ops) {
        std::visit(painter, op);
        if (paint_watcher) paint_watcher->drawn(op);
      }
    }
    // Copied rather than moved, since the returned frame keeps its own regions.
    state.hit_regions.with([&](std::vector<HitRegion>& regions) { regions = frame.regions; });

    ::BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  }  // the bitmap leaves the context, then both go, then the paint ends
  phase_ended(PaintPhase::copy);
  if (paint_watcher) paint_watcher->paint_ended(*view, dpi);
  return painted;
}

}  // namespace setup
