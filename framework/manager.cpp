/*
 * Implements SkinManager, which holds one window's control tree, fonts, picture caches, input
 * state, timers and notification queue, and draws through cairo and Pango. Changes only mark
 * `needLayout_`; `EnsureLayout` runs before painting, hit testing and focus walks, so positions
 * are current when they are used. The `hot_`, `captured_`, `focus_` and `defaultButton_` pointers
 * are not owned, and `ControlRemoved` or `ReleaseRoot` must clear them before a control dies. Each
 * entry in `timers_` matches one host timer while its control is shown. `queue_` is the only state
 * used across threads, and it is always touched under `queueLock_`.
 */
#include "framework/manager.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include "framework/control.h"
#include "framework/parse.h"
#include "framework/skin_archive.h"
#include "framework/text_table.h"

using namespace framework;

namespace {

// Loose picture files larger than this are not read.
constexpr std::streamsize kMaxImageFileBytes = 32 << 20;

// The face every skin font falls back to: the CJK font installed with the program. It is put
// right after the skin's own family, so when that family is missing one face draws Chinese,
// Latin letters and digits alike (fontconfig's own fallback would take a Latin-only face for
// them, and a mixed line would change face mid-word).
constexpr const char* kFallbackFamily = "WenQuanYi Micro Hei";

// Builds a family list of the skin's family followed by the fallback. For example, "Arial" at size
// 0 gives "Arial,WenQuanYi Micro Hei" at an absolute 1 pixel. An empty family gives the fallback
// alone. The caller owns the description and frees it.
PangoFontDescription* MakeFontDescription(const SkinFont& font) {
    PangoFontDescription* desc = pango_font_description_new();
    std::string family = ToUtf8(font.family);
    // Skipped when the skin already names the fallback, so the face is not listed twice.
    if (family != kFallbackFamily) family += std::string(family.empty() ? "" : ",") + kFallbackFamily;
    pango_font_description_set_family(desc, family.c_str());
    pango_font_description_set_absolute_size(desc, std::max(1, font.size) * PANGO_SCALE);
    pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return desc;
}

// Line breaks: "\r" is dropped; a single-line style shows a break as a blank.
std::string PrepareText(std::wstring_view text, unsigned style) {
    // For example, L"a\r\nb" becomes "a b" with kDtSingleLine set and "a\nb" without it.
    std::wstring t;
    t.reserve(text.size());
    for (wchar_t c : text) {
        if (c == L'\r') continue;
        if (c == L'\n' && (style & kDtSingleLine)) c = L' ';
        t += c;
    }
    return ToUtf8(t);
}

// The caller owns the returned layout and releases it with g_object_unref. The layout keeps its
// own reference to the description and attribute list, so both are released right after they are
// set.
PangoLayout* MakeLayout(cairo_t* cr, const SkinFont& font, const std::string& utf8, unsigned style,
                        int width) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = MakeFontDescription(font);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    if (font.underline) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    // A width and alignment are set only for wrapped text. Otherwise the layout has no width, and
    // DrawText aligns it by moving the origin.
    if ((style & kDtWordBreak) && width > 0) {
        pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, (style & kDtCenter)  ? PANGO_ALIGN_CENTER
                                           : (style & kDtRight) ? PANGO_ALIGN_RIGHT
                                                                : PANGO_ALIGN_LEFT);
    }
    return layout;
}

// Shown on screen: the control and every container above it are visible.
bool IsShown(const SkinControl* control) {
    // Walks up through the parents; a null control counts as shown.
    for (; control; control = control->GetParent())
        if (!control->IsVisible()) return false;
    return true;
}

// A context for measuring without a window.
cairo_t* MeasureContext() {
    // One 1x1 surface and context per thread, created on first use and reused by every measurement
    // on that thread.
    static thread_local cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    static thread_local cairo_t* cr = cairo_create(surface);
    return cr;
}

}  // namespace

SkinManager::SkinManager(SkinHost* host) : host_(host) {}

SkinManager::~SkinManager() {
    ReleaseRoot();
}

uint64_t SkinManager::NowMs() {
    // Microseconds from GLib's monotonic clock, converted to milliseconds, so stamps never jump
    // with the wall clock.
    return static_cast<uint64_t>(g_get_monotonic_time() / 1000);
}

void SkinManager::AttachRoot(std::unique_ptr<SkinControl> root) {
    // The old tree goes first, so no state pointer refers to it once the new root is in place.
    ReleaseRoot();
    root_ = std::move(root);
    if (root_) root_->SetManager(this, nullptr, true);
    NeedUpdate();
}

void SkinManager::ReleaseRoot() {
    // `root_` is already empty while the old controls' destructors run, so lookups made from them
    // find no tree.
    std::unique_ptr<SkinControl> old = std::move(root_);
    old.reset();  // each control's destructor clears its timers, focus and queued notifications
    focus_ = hot_ = captured_ = defaultButton_ = nullptr;
}

SkinControl* SkinManager::FindControl(std::wstring_view name) const {
    if (!root_ || name.empty()) return nullptr;
    return root_->FindControlByName(name);
}

SkinControl* SkinManager::FindControlAt(Point pt) const {
    return root_ ? root_->FindControlAt(pt) : nullptr;
}

void SkinManager::SetClientSize(Size size) {
    // An unchanged size returns before forcing a layout pass and a full repaint.
    if (size.cx == clientSize_.cx && size.cy == clientSize_.cy) return;
    clientSize_ = size;
    NeedUpdate();
}

void SkinManager::AddFont(const SkinFont& font, bool isDefault) {
    // A later font with the same id replaces the earlier one. The first font added becomes the
    // default until a font is passed with isDefault. For example: add 3 (default 3), add 5 as
    // default (default 5), add 7 (default stays 5).
    fonts_[font.id] = font;
    if (isDefault || defaultFont_ < 0) defaultFont_ = font.id;
    Invalidate();
}

const SkinFont& SkinManager::GetFont(int id) const {
    // Tries the asked id, then the default id, then the built-in font, so a reference is always
    // returned.
    auto it = fonts_.find(id);
    if (it != fonts_.end()) return it->second;
    it = fonts_.find(defaultFont_);
    if (it != fonts_.end()) return it->second;
    return builtinFont_;
}

void SkinManager::SetImageSources(const SkinArchive* archive, std::string resourceFolder) {
    // The archive is only pointed at, and the keys of `archiveImages_` point at its entries'
    // bytes. So it must stay alive while it is set, and both caches are emptied because their
    // entries belong to the old sources.
    archive_ = archive;
    resourceFolder_ = std::move(resourceFolder);
    // Ensures a trailing slash so names can be appended to the folder directly.
    if (!resourceFolder_.empty() && resourceFolder_.back() != '/') resourceFolder_ += '/';
    images_.clear();
    archiveImages_.clear();
}

std::wstring HiDpiImageName(std::wstring_view file) {
    const size_t slash = file.find_last_of(L"/\\");
    const size_t dot = file.rfind(L'.');
    if (dot == std::wstring_view::npos || (slash != std::wstring_view::npos && dot < slash))
        return std::wstring(file) + L"@2x";
    return std::wstring(file.substr(0, dot)) + L"@2x" + std::wstring(file.substr(dot));
}

std::shared_ptr<SkinImage> SkinManager::GetImage(std::wstring_view file, std::optional<uint32_t> mask) {
    if (file.empty()) return nullptr;
    // Any factor of 2 or more (3 too) tries the twin, decoded at scale 2. A missing twin falls
    // back to the 1x file, and both lookups are cached under their own keys.
    if (scaleFactor_ >= 2) {
        if (auto sharp = LoadImage(HiDpiImageName(file), mask, 2)) return sharp;
    }
    return LoadImage(file, mask, 1);
}

void SkinManager::SetScaleFactor(int scale) {
    // Values below 1 become 1. Caches are kept because their keys already include the scale.
    scale = std::max(1, scale);
    if (scale == scaleFactor_) return;
    scaleFactor_ = scale;
    Invalidate();
}

std::shared_ptr<SkinImage> SkinManager::LoadImage(std::wstring_view file, std::optional<uint32_t> mask,
                                                  int scale) {
    // The key joins the normalized name with the mask and, for scale 2, "#2". For example, mask 5
    // at scale 2 gives name + "|5#2", while scale 1 without a mask is the bare name.
    std::wstring key = FromUtf8(SkinArchive::NormalizeName(file));
    if (mask) key += L"|" + std::to_wstring(*mask);
    if (scale != 1) key += L"#" + std::to_wstring(scale);
    auto it = images_.find(key);
    if (it != images_.end()) return it->second;

    std::shared_ptr<SkinImage> image;
    if (archive_) {
        if (const std::string* bytes = archive_->Find(file)) {
            // Keyed by the entry's byte string, so every name that `Find` maps to the same entry
            // shares one decoded image.
            std::shared_ptr<SkinImage>& decoded = archiveImages_[{bytes, mask, scale}];
            if (!decoded)
                decoded = SkinImage::Decode({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()},
                                            mask, scale);
            image = decoded;
        }
    }
    // Disk is read when there is no archive, the archive has no such entry, or its entry failed to
    // decode.
    if (!image) {
        std::vector<std::string> candidates;
        if (std::string found = ResolveOnDisk(resourceFolder_, file); !found.empty())
            candidates.push_back(found);
        for (const auto& candidate : candidates) {
            std::ifstream in(candidate, std::ios::binary);
            if (!in) continue;
            in.seekg(0, std::ios::end);
            std::streamsize size = in.tellg();
            // A failed tellg (-1) and empty files land here, as do files over 32 MiB.
            if (size <= 0 || size > kMaxImageFileBytes) continue;
            in.seekg(0);
            std::string bytes(static_cast<size_t>(size), '\0');
            // A short or failed read skips the candidate rather than decoding partial bytes.
            if (!in.read(bytes.data(), size)) continue;
            image = SkinImage::Decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, mask,
                                      scale);
            if (image) break;
        }
    }
    images_[key] = image;  // misses are remembered too, so a missing picture costs one look
    return image;
}

void SkinManager::NeedUpdate() {
    // Only marks the layout stale; the pass itself waits for the next EnsureLayout.
    needLayout_ = true;
    Invalidate();
}

void SkinManager::Invalidate(const Rect& rect) {
    // With no host or an empty rectangle nothing is sent, so a zero client size makes the
    // full-area form a no-op.
    if (host_ && !rect.IsEmpty()) host_->HostInvalidate(rect);
}

void SkinManager::Invalidate() {
    Invalidate(Rect{0, 0, clientSize_.cx, clientSize_.cy});
}

void SkinManager::EnsureLayout() {
    // A layout pass may change visibility (tab pages) and ask for another; two passes settle it.
    for (int pass = 0; pass < 3 && needLayout_; ++pass) {
        // Cleared before SetPos, so a control that calls NeedUpdate while being placed asks for
        // one more pass.
        needLayout_ = false;
        if (root_) root_->SetPos(Rect{0, 0, clientSize_.cx, clientSize_.cy});
    }
}

void SkinManager::Paint(cairo_t* cr, const Rect& dirty) {
    // The focus mark is painted last, so it sits on top of the control it outlines.
    EnsureLayout();
    if (root_) root_->DoPaint(cr, dirty);
    PaintFocusMark(cr);
}

cairo_surface_t* SkinManager::RenderToSurface() {
    // Each side is at least 1, so an empty client area still yields a usable surface, which the
    // caller destroys.
    int w = std::max(1, clientSize_.cx), h = std::max(1, clientSize_.cy);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    Paint(cr, Rect{0, 0, w, h});
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

Size SkinManager::MeasureText(std::wstring_view text, int font, unsigned style, int width) const {
    // Always substitutes %{n} tokens. DrawText can skip this, so callers that draw with substitute
    // = false may measure a different string.
    std::string utf8 = PrepareText(TextTable::Substitute(text), style);
    PangoLayout* layout = MakeLayout(MeasureContext(), GetFont(font), utf8, style, width);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return Size{w, h};
}

void SkinManager::DrawText(cairo_t* cr, const Rect& rect, std::wstring_view text, int font, Color color,
                           unsigned style, bool substitute) const {
    // Color is 0xAARRGGBB; an alpha byte of 0 would draw nothing, so the layout is never built.
    if (rect.IsEmpty() || text.empty() || (color >> 24) == 0) return;
    std::string utf8 = PrepareText(substitute ? TextTable::Substitute(text) : std::wstring(text), style);
    PangoLayout* layout = MakeLayout(cr, GetFont(font), utf8, style, rect.Width());
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    double x = rect.left, y = rect.top;
    // Wrapped layouts are aligned by Pango within the rectangle's width. Others are shifted here
    // with integer halving: for example, width 101 and text 40 centred gives left + 30.
    if (!(style & kDtWordBreak)) {
        if (style & kDtCenter)
            x = rect.left + (rect.Width() - w) / 2;
        else if (style & kDtRight)
            x = rect.right - w;
    }
    // Text taller than the rectangle gets a negative offset and is cut by the clip below.
    if (style & kDtVCenter)
        y = rect.top + (rect.Height() - h) / 2;
    else if (style & kDtBottom)
        y = rect.bottom - h;
    cairo_save(cr);
    // The clip keeps overflowing text inside the rectangle; save and restore keep it from leaking
    // to later drawing.
    cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_clip(cr);
    // Unpacks red, green and blue from bytes 2, 1 and 0, and alpha from byte 3, into cairo's 0 to
    // 1 range.
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                          (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

int SkinManager::TextCaretX(std::wstring_view text, int font, size_t index) const {
    // The index counts wchar_t elements. It is turned into a UTF-8 byte offset by converting the
    // prefix, since Pango positions are byte offsets.
    std::string utf8 = ToUtf8(text);
    index = std::min(index, text.size());
    int byteIndex = static_cast<int>(ToUtf8(text.substr(0, index)).size());
    // Width 0 means no wrapping. `pos.x` is in Pango units and is rounded to pixels on return.
    PangoLayout* layout = MakeLayout(MeasureContext(), GetFont(font), utf8, kDtSingleLine, 0);
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, byteIndex, &pos);
    g_object_unref(layout);
    return PANGO_PIXELS(pos.x);
}

std::vector<std::string> SkinManager::TextFaces(std::wstring_view text, int font) const {
    std::string utf8 = ToUtf8(text);
    PangoLayout* layout = MakeLayout(MeasureContext(), GetFont(font), utf8, kDtSingleLine, 0);
    std::vector<std::string> faces;
    // Visits every run of the layout; the null runs that end lines are skipped. Each family name
    // is kept once, in order of first use, and a face without a family is recorded as "".
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
        if (!run) continue;
        PangoFontDescription* desc = pango_font_describe(run->item->analysis.font);
        std::string face =
            pango_font_description_get_family(desc) ? pango_font_description_get_family(desc) : "";
        pango_font_description_free(desc);
        if (std::find(faces.begin(), faces.end(), face) == faces.end()) faces.push_back(face);
    } while (pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
    g_object_unref(layout);
    return faces;
}

size_t SkinManager::TextIndexAt(std::wstring_view text, int font, int x) const {
    std::string utf8 = ToUtf8(text);
    PangoLayout* layout = MakeLayout(MeasureContext(), GetFont(font), utf8, kDtSingleLine, 0);
    int byteIndex = 0, trailing = 0;
    // Hit-tests the first line (y 0). `trailing` is set when x falls in the back half of a
    // character. For example, with "ab" 10 pixels per letter and x 15, the byte is 1 and trailing
    // is 1, giving index 2.
    pango_layout_xy_to_index(layout, x * PANGO_SCALE, 0, &byteIndex, &trailing);
    g_object_unref(layout);
    // Converts the byte offset back to a wchar_t count, then clamps the result to the text length.
    size_t chars = FromUtf8(std::string_view(utf8).substr(0, static_cast<size_t>(byteIndex))).size();
    return std::min(text.size(), chars + static_cast<size_t>(trailing));
}

void SkinManager::OnMouseMove(Point pt) {
    // Laid out first, so hit testing uses current positions.
    EnsureLayout();
    lastMouse_ = pt;
    SkinControl* over = FindControlAt(pt);
    if (over != hot_) {
        // `hot_` changes before either event, so both handlers already see the new hot control;
        // the leave event is sent before the enter event.
        SkinControl* old = hot_;
        hot_ = over;
        if (old) {
            SkinEvent e{SkinEventType::MouseLeave, pt};
            e.timestamp = NowMs();
            old->DoEvent(e);
        }
        if (hot_) {
            SkinEvent e{SkinEventType::MouseEnter, pt};
            e.timestamp = NowMs();
            hot_->DoEvent(e);
        }
    }
    // While a button is held, moves go to the captured control even when the pointer is over
    // another one.
    SkinControl* target = captured_ ? captured_ : hot_;
    if (target) {
        SkinEvent e{SkinEventType::MouseMove, pt};
        e.timestamp = NowMs();
        target->DoEvent(e);
    }
}

void SkinManager::OnMouseLeave() {
    // While captured, the control stays hot, so a drag that leaves the window goes on.
    if (hot_ && !captured_) {
        SkinControl* old = hot_;
        hot_ = nullptr;
        SkinEvent e{SkinEventType::MouseLeave, lastMouse_};
        old->DoEvent(e);
    }
}

void SkinManager::OnButtonDown(Point pt) {
    // Refreshes the hot control first. A disabled control gets no focus, no capture and no event.
    OnMouseMove(pt);
    SkinControl* target = hot_;
    if (!target || !target->IsEnabled()) return;
    if (target->IsFocusable()) SetFocus(target);
    if (target != hot_) return;  // the focus change took the control away
    // Captured before the event, so the matching ButtonUp reaches this control wherever the
    // pointer is released.
    captured_ = target;
    SkinEvent e{SkinEventType::ButtonDown, pt};
    e.timestamp = NowMs();
    target->DoEvent(e);
}

void SkinManager::OnMiddleButtonDown(Point pt) {
    OnMouseMove(pt);
    SkinControl* target = hot_;
    // Ignored during a left-button drag. The middle button never captures, so no ButtonUp follows
    // it.
    if (!target || !target->IsEnabled() || captured_) return;
    if (target->IsFocusable()) SetFocus(target);
    if (target != hot_) return;
    SkinEvent e{SkinEventType::MiddleButtonDown, pt};
    e.timestamp = NowMs();
    target->DoEvent(e);
}

void SkinManager::OnButtonUp(Point pt) {
    EnsureLayout();
    lastMouse_ = pt;
    // Cleared before the event, so a release with nothing captured is dropped and a handler sees
    // no capture.
    SkinControl* target = captured_;
    captured_ = nullptr;
    if (!target) return;
    SkinEvent e{SkinEventType::ButtonUp, pt};
    e.timestamp = NowMs();
    target->DoEvent(e);
}

bool SkinManager::OnKeyDown(Key key, unsigned modifiers) {
    // Iterates a copy, so a filter may add filters while keys are being filtered.
    for (ISkinKeyFilter* filter : std::vector<ISkinKeyFilter*>(keyFilters_))
        if (filter->FilterKey(key, modifiers)) return true;
    // Only Tab alone or Shift+Tab moves the focus. Any other modifier, such as Ctrl, lets the
    // focused control have the key.
    if (key == Key::Tab && (modifiers & ~kModShift) == 0) {
        MoveFocus((modifiers & kModShift) == 0);
        return true;
    }
    // When the focus is absent or not a button, Return is used up here. It goes to no focused
    // control, and false is returned if there is no shown default button or it does not activate.
    if (key == Key::Return && modifiers == 0 && (!focus_ || !focus_->GetInterface(L"Button"))) {
        return defaultButton_ && IsShown(defaultButton_) && defaultButton_->Activate();
    }
    if (!focus_) return false;
    // Key events carry the last mouse point, since there is no pointer position of their own.
    SkinEvent e{SkinEventType::KeyDown, lastMouse_, key, modifiers};
    e.timestamp = NowMs();
    focus_->DoEvent(e);
    return true;
}

std::vector<SkinControl*> SkinManager::FocusOrder() {
    EnsureLayout();
    std::vector<SkinControl*> order;
    if (!root_) return order;
    // Tree order from ForEachControl; zero-sized controls are left out along with hidden, disabled
    // and non-focusable ones.
    root_->ForEachControl([&order](SkinControl* c) {
        if (c->IsFocusable() && c->IsEnabled() && !c->GetPos().IsEmpty() && IsShown(c)) order.push_back(c);
    });
    return order;
}

void SkinManager::MoveFocus(bool forward) {
    std::vector<SkinControl*> order = FocusOrder();
    // The first keyboard move reveals the mark, repainting the current focus even when nothing can
    // take the focus.
    if (!focusMarkShown_) {
        focusMarkShown_ = true;
        if (focus_) Invalidate(focus_->GetPos());
    }
    if (order.empty()) return;
    auto it = std::find(order.begin(), order.end(), focus_);
    SkinControl* next;
    // Wraps at both ends. With order [A, B, C]: forward from C gives A, and backward from A gives
    // C. A focus outside the order starts at A going forward, or at C going back.
    if (it == order.end())
        next = forward ? order.front() : order.back();
    else if (forward)
        next = std::next(it) == order.end() ? order.front() : *std::next(it);
    else
        next = it == order.begin() ? order.back() : *std::prev(it);
    SetFocus(next);
}

void SkinManager::PaintFocusMark(cairo_t* cr) {
    // The edit box shows its caret instead.
    if (!focusMarkShown_ || !focus_ || focus_->GetInterface(L"Edit") || !IsShown(focus_)) return;
    // Controls under 4 pixels wide or high get no mark.
    const Rect r = focus_->GetPos();
    if (r.Width() < 4 || r.Height() < 4) return;
    // A dotted line of alternating dark and white dots, inside the control, so it shows on
    // light backgrounds and on filled buttons alike.
    const double inset = r.Width() >= 20 && r.Height() >= 20 ? 3.5 : 1.5;
    static const double dash[] = {1.0, 1.0};
    cairo_save(cr);
    cairo_set_line_width(cr, 1.0);
    // The half-pixel inset puts the 1-pixel line on pixel centres. For example, a 30x30 control at
    // (10,10) gets a rectangle at 13.5 with sides 23.
    cairo_rectangle(cr, r.left + inset, r.top + inset, r.Width() - 2 * inset, r.Height() - 2 * inset);
    cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.8);
    // The dark solid line is kept as the path and then overdrawn with white 1-on, 1-off dashes,
    // which leaves the dots alternating.
    cairo_stroke_preserve(cr);
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void SkinManager::OnText(std::wstring_view text) {
    // With no focus, or empty text, nothing is sent.
    if (!focus_ || text.empty()) return;
    SkinEvent e{SkinEventType::Char, lastMouse_};
    e.text = text;
    e.timestamp = NowMs();
    focus_->DoEvent(e);
}

void SkinManager::SetFocus(SkinControl* control) {
    // Only the control's own visibility is checked, not its containers'. A null control is allowed
    // and clears the focus.
    if (control == focus_) return;
    if (control && (!control->IsVisible() || !control->IsEnabled())) return;
    SkinControl* old = focus_;
    focus_ = control;
    // `focus_` is updated before KillFocus, so the losing control's handler already sees the new
    // focus.
    if (old) {
        SkinEvent e{SkinEventType::KillFocus, lastMouse_};
        old->DoEvent(e);
    }
    if (focus_) {
        SkinEvent e{SkinEventType::SetFocus, lastMouse_};
        focus_->DoEvent(e);
    }
    // Only when the mark is shown do old and new rectangles need repainting.
    if (focusMarkShown_) {
        if (old) Invalidate(old->GetPos());
        if (focus_) Invalidate(focus_->GetPos());
    }
    if (host_) host_->HostFocusChanged(focus_);
    if (old) AccessibleChanged(old, AccessibleChange::Focus);
    if (focus_) AccessibleChanged(focus_, AccessibleChange::Focus);
}

bool SkinManager::IsControlShown(const SkinControl* control) {
    return IsShown(control);
}

std::vector<SkinControl*> SkinManager::AccessibleControls() {
    EnsureLayout();
    std::vector<SkinControl*> controls;
    if (!root_) return controls;
    root_->ForEachControl([&controls](SkinControl* c) {
        if (c->GetAccessibleRole() != AccessibleRole::None && IsShown(c)) controls.push_back(c);
    });
    return controls;
}

bool SkinManager::SetTimer(SkinControl* control, uint32_t id, uint32_t ms) {
    if (!control) return false;
    // Removing the pair first stops any host timer, so setting it again re-arms it with the new
    // interval.
    KillTimer(control, id);
    auto [it, added] = timers_.emplace(TimerKey{control, id}, TimerInfo{ms, 0, false});
    // A hidden control's timer is recorded but not started; VisibilityChanged starts it once the
    // control is shown.
    if (IsShown(control)) StartHostTimer(it->first, it->second);
    return true;
}

bool SkinManager::KillTimer(SkinControl* control, uint32_t id) {
    auto it = timers_.find(TimerKey{control, id});
    if (it == timers_.end()) return false;
    // The info is copied because erase invalidates the iterator's entry.
    TimerInfo info = it->second;
    timers_.erase(it);
    StopHostTimer(info);
    return true;
}

void SkinManager::KillTimers(SkinControl* control) {
    // Ids are gathered first because KillTimer erases from the map being walked.
    std::vector<uint32_t> ids;
    for (const auto& [key, info] : timers_)
        if (key.control == control) ids.push_back(key.id);
    for (uint32_t id : ids) KillTimer(control, id);
}

void SkinManager::KillAllTimers() {
    while (!timers_.empty()) KillTimer(timers_.begin()->first.control, timers_.begin()->first.id);
}

bool SkinManager::HasTimer(SkinControl* control, uint32_t id) const {
    return timers_.count(TimerKey{control, id}) != 0;
}

bool SkinManager::IsTimerRunning(SkinControl* control, uint32_t id) const {
    auto it = timers_.find(TimerKey{control, id});
    return it != timers_.end() && it->second.running;
}

std::optional<uint32_t> SkinManager::TimerInterval(SkinControl* control, uint32_t id) const {
    auto it = timers_.find(TimerKey{control, id});
    if (it == timers_.end()) return std::nullopt;
    return it->second.interval;
}

bool SkinManager::FireTimer(SkinControl* control, uint32_t id) {
    // Timers that were killed, or stopped by hiding, are refused here, so a late host tick does
    // nothing.
    if (!IsTimerRunning(control, id)) return false;
    SkinEvent e{SkinEventType::Timer, lastMouse_};
    e.wParam = id;
    e.timestamp = NowMs();
    control->DoEvent(e);
    return true;
}

void SkinManager::VisibilityChanged() {
    // Checks every timer's control on each call, starting or stopping only those whose state
    // differs.
    for (auto& [key, info] : timers_) {
        const bool shown = IsShown(key.control);
        if (shown && !info.running)
            StartHostTimer(key, info);
        else if (!shown && info.running)
            StopHostTimer(info);
    }
}

void SkinManager::StartHostTimer(const TimerKey& key, TimerInfo& info) {
    // Marked running even without a host, so FireTimer also works for timers driven by hand.
    info.running = true;
    if (host_)
        info.token = host_->HostStartTimer(
            info.interval, [this, control = key.control, id = key.id] { FireTimer(control, id); });
}

void SkinManager::StopHostTimer(TimerInfo& info) {
    info.running = false;
    // The token is zeroed, so a second stop does not call the host again; a token of 0 is never
    // passed to it.
    const unsigned token = std::exchange(info.token, 0);
    if (host_ && token) host_->HostStopTimer(token);
}

void SkinManager::SendNotify(SkinControl* sender, std::wstring_view type, uintptr_t wParam, intptr_t lParam,
                             bool async) {
    SkinNotify msg;
    msg.type = type;
    msg.sender = sender;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg, async);
}

void SkinManager::SendNotify(SkinNotify& msg, bool async) {
    // Stamped at send time. The mouse point, however, is set at delivery, so queued messages carry
    // the point from when they arrive.
    msg.timestamp = NowMs();
    if (async) {
        {
            // The lock covers only the push; the host is told after it is released.
            std::lock_guard<std::mutex> g(queueLock_);
            queue_.push_back(msg);
        }
        if (host_) host_->HostScheduleQueued();
        return;
    }
    msg.mouse = lastMouse_;
    // Receivers are walked from a copy, so a receiver may add receivers while a message is
    // delivered.
    for (ISkinNotifyReceiver* receiver : std::vector<ISkinNotifyReceiver*>(notifiers_)) receiver->Notify(msg);
}

void SkinManager::DeliverQueued() {
    // Only what is queued now: notifications queued by these handlers arrive on a later turn.
    size_t count;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        count = queue_.size();
    }
    for (size_t i = 0; i < count; ++i) {
        SkinNotify msg;
        {
            std::lock_guard<std::mutex> g(queueLock_);
            // ControlRemoved may have erased pending entries during a handler; with none left
            // there is nothing to deliver or reschedule.
            if (queue_.empty()) return;
            // The lock is released during delivery, so handlers and other threads can queue
            // messages without blocking on it.
            msg = std::move(queue_.front());
            queue_.pop_front();
        }
        msg.mouse = lastMouse_;
        for (ISkinNotifyReceiver* receiver : std::vector<ISkinNotifyReceiver*>(notifiers_))
            receiver->Notify(msg);
    }
    std::lock_guard<std::mutex> g(queueLock_);
    // Anything queued during this turn is scheduled for another delivery.
    if (!queue_.empty() && host_) host_->HostScheduleQueued();
}

size_t SkinManager::QueuedCount() const {
    std::lock_guard<std::mutex> g(queueLock_);
    return queue_.size();
}

void SkinManager::ControlRemoved(SkinControl* control) {
    // The observer is told first, while the control is still alive. Its pending notifications are
    // then erased, so none names a deleted control.
    AccessibleChanged(control, AccessibleChange::Removed);
    if (focus_ == control) focus_ = nullptr;
    if (defaultButton_ == control) defaultButton_ = nullptr;
    if (hot_ == control) hot_ = nullptr;
    if (captured_ == control) captured_ = nullptr;
    KillTimers(control);
    std::lock_guard<std::mutex> g(queueLock_);
    std::erase_if(queue_, [control](const SkinNotify& n) { return n.sender == control; });
}

// Leak checking (sanitizer builds): fontconfig, under pango's process-wide font map, keeps its
// font patterns and caches until the process ends and frees none of them; they are not leaks
// of this program. LeakSanitizer asks for this list when the program defines it.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    // One pattern per line: leaks whose stack has a frame in libfontconfig are not reported.
    return "leak:libfontconfig.so\n";
}
