/*
 * Builds a drop-shadow bitmap from a window's per-row shape and keeps a popup showing it beside
 * that window. MakeShadow clips the parent's row intervals, places them on a canvas widened by the
 * shadow size on every side, erodes them by sharpness minus size, stamps a round kernel along each
 * row's boundary runs, then fills the inside at full darkness and clears the parent's own area.
 * CDropShadow hooks the parent's messages and keeps three status bits (enabled, parent shown,
 * shadow shown) to decide when to show, hide, move or redraw the popup. Place remembers the inputs
 * of the last picture, so a mere move never redraws it.
 */
#include "ui/drop_shadow.h"

#include <algorithm>
#include <cmath>

#include "framework/window.h"

using namespace framework;

namespace {

// An empty row: any left end is past any right end, so erosion and the run bounds treat it as
// "nothing here" without special cases.
constexpr int kEmptyLeft = 1 << 24;
constexpr int kEmptyRight = -(1 << 24);

// A default Span is empty; any Span with left >= right, zero-width ones included, counts as empty
// too.
struct Span {
    int left = kEmptyLeft, right = kEmptyRight;
    bool Empty() const { return left >= right; }
};

using Spans = std::vector<Span>;

// The parent's row intervals, clipped to its width.
Spans ParentSpans(const std::vector<std::pair<int, int>>& rows, int width, int height) {
    // Rows past the end of `rows`, and rows left with no width after clipping, stay empty.
    // Example: (-5, 300) at width 200 becomes {0, 200}.
    Spans parent(static_cast<size_t>(height));
    for (int y = 0; y < height && y < static_cast<int>(rows.size()); ++y) {
        int l = std::max(0, rows[static_cast<size_t>(y)].first);
        int r = std::min(width, rows[static_cast<size_t>(y)].second);
        if (l < r) parent[static_cast<size_t>(y)] = Span{l, r};
    }
    return parent;
}

// The parent's shape moved onto a canvas of `canvasHeight` rows with a margin of `margin`.
Spans ShapeOnCanvas(const Spans& parent, int margin, int canvasHeight) {
    // The margin is the shadow size, which may be negative, so shifted rows that fall off either
    // end of the canvas are dropped. Example: margin 5 moves row 0 {0, 200} to row 5 {5, 205}.
    Spans shape(static_cast<size_t>(canvasHeight));
    for (int y = 0; y < static_cast<int>(parent.size()); ++y) {
        int t = y + margin;
        if (t < 0 || t >= canvasHeight || parent[static_cast<size_t>(y)].Empty()) continue;
        shape[static_cast<size_t>(t)] =
            Span{parent[static_cast<size_t>(y)].left + margin, parent[static_cast<size_t>(y)].right + margin};
    }
    return shape;
}

// Shrinks the shape by one pixel on every side, `passes` times (a row keeps only what it shares
// with the rows above and below).
void Erode(Spans& shape, int passes) {
    const int rows = static_cast<int>(shape.size());
    // Zero or negative passes (sharpness not above size) leave the shape untouched.
    for (int pass = 0; pass < passes; ++pass) {
        Spans next(shape.size());
        for (int t = 0; t < rows; ++t) {
            Span self = shape[static_cast<size_t>(t)];
            // Past the canvas edge the neighbour is empty, so the first and last rows vanish on
            // the first pass.
            Span up = t > 0 ? shape[static_cast<size_t>(t - 1)] : Span{};
            Span down = t + 1 < rows ? shape[static_cast<size_t>(t + 1)] : Span{};
            // Example: self {10, 50}, up {12, 48}, down {10, 50} gives {13, 47}.
            Span e{std::max({self.left, up.left, down.left}) + 1,
                   std::min({self.right, up.right, down.right}) - 1};
            // Storing a fresh Span{} keeps empty rows at the exact sentinels, so later passes' +1
            // and -1 never move them.
            next[static_cast<size_t>(t)] = e.Empty() ? Span{} : e;
        }
        shape.swap(next);
    }
}

// A square of premultiplied pixels, 2 * radius + 1 on a side: the darkness up to the solid
// core, then a linear fade to the edge of the circle.
struct Kernel {
    int radius = 0, side = 0;
    std::vector<uint32_t> pixels;
    // i and j are offsets from the centre, each in -radius..radius.
    uint32_t At(int i, int j) const { return pixels[static_cast<size_t>(j + radius) * side + (i + radius)]; }
    uint32_t Full() const { return At(0, 0); }
};

Kernel MakeKernel(const ShadowSettings& s) {
    const int S = s.size, K = s.sharpness, D = s.darkness;
    // R is the kernel radius and C the radius of the solid core. Example: size 5, sharpness 3,
    // darkness 100 gives R 5, C 2; alpha is 100 at d 0, 75 at d 3, 25 at d 5, and 0 in the corners
    // beyond R.
    const int R = std::max(K, S), C = std::max(S - K, 0);
    Kernel kernel;
    kernel.radius = R;
    kernel.side = 2 * R + 1;
    // The colour's low byte is red, the next green, the third blue; each channel is premultiplied
    // by a / 255 and alpha goes in the top byte.
    const uint32_t red = s.color & 0xFF, green = (s.color >> 8) & 0xFF, blue = (s.color >> 16) & 0xFF;
    auto pixel = [&](uint32_t a) {
        return (a << 24) | ((red * a / 255) << 16) | ((green * a / 255) << 8) | (blue * a / 255);
    };
    kernel.pixels.assign(static_cast<size_t>(kernel.side) * kernel.side, 0);
    for (int j = -R; j <= R; ++j) {
        for (int i = -R; i <= R; ++i) {
            double d = std::sqrt(double(i) * i + double(j) * j);
            int a = 0;
            if (d < C)
                a = D;
            else if (d <= R)
                a = static_cast<int>((1.0 - (d - C) / (K + 1)) * D);
            // Keeps the alpha within a byte whatever darkness the settings hold.
            a = std::clamp(a, 0, 255);
            kernel.pixels[static_cast<size_t>(j + R) * kernel.side + (i + R)] =
                pixel(static_cast<uint32_t>(a));
        }
    }
    return kernel;
}

// The blur: the kernel stamped (keeping the larger value) along each row's left and right
// boundary runs.
void StampEdges(ShadowBitmap& out, const Spans& shape, const Kernel& kernel) {
    const int R = kernel.radius, SW = out.width, SH = out.height;
    // Stamps are merged by comparing whole pixels: with one colour and alpha in the top byte, the
    // darker pixel is the larger number.
    auto stamp = [&](int cx, int cy) {
        for (int j = -R; j <= R; ++j) {
            int y = cy + j;
            if (y < 0 || y >= SH) continue;
            uint32_t* row = &out.pixels[static_cast<size_t>(y) * SW];
            const uint32_t* krow = &kernel.pixels[static_cast<size_t>(j + R) * kernel.side];
            // Limits the kernel's columns to the canvas, so stamps near the sides are clipped
            // rather than wrapped.
            int i0 = std::max(-R, -cx), i1 = std::min(R, SW - 1 - cx);
            for (int i = i0; i <= i1; ++i) row[cx + i] = std::max(row[cx + i], krow[i + R]);
        }
    };
    // Rows beyond the canvas are empty (they are reached when the radius is 0).
    auto rowAt = [&](int t) { return t >= 0 && t < SH ? shape[static_cast<size_t>(t)] : Span{}; };
    // Rows within R of the top or bottom get no stamps; with R 0 every row is visited and rowAt
    // supplies empty rows past both ends.
    for (int t = R; t <= SH - R - 1; ++t) {
        const Span row = rowAt(t);
        if (row.Empty()) continue;
        const Span up = rowAt(t - 1);
        const Span down = rowAt(t + 1);
        // The left run is the columns not also covered by both neighbours, at least one pixel
        // wide. Example: row {10, 50}, up {14, 46}, down {12, 48}: leftEnd 15, so 10..14 are
        // stamped; rightStart 45, so 45..49. An empty neighbour makes the whole row one left run
        // and the right run nothing.
        int leftEnd = std::min(row.right, std::max(up.left, down.left) + 1);
        for (int x = row.left; x < leftEnd; ++x) stamp(x, t);
        int rightStart = std::max(leftEnd, std::min(up.right, down.right) - 1);
        for (int x = rightStart; x < row.right; ++x) stamp(x, t);
    }
}

// The shape's inside at full colour, the parent's area (placed at the offsets) transparent.
void FillInside(ShadowBitmap& out, const Spans& shape, const Spans& parent, const Kernel& kernel,
                const ShadowSettings& s) {
    const int S = s.size, R = kernel.radius, SW = out.width, SH = out.height;
    const int height = static_cast<int>(parent.size());
    const uint32_t full = kernel.Full();
    // Parent row y sits at canvas row y + size - yOffset; t0 and t1 widen that band to at least
    // the rows past R from either edge. Example: size 5, yOffset 3, height 100, R 5, SH 110:
    // parent rows land on 2..101, and t runs 2..104.
    const int t0 = std::min(R, std::max(S - s.yOffset, 0));
    const int t1 = std::max(SH - R, std::min(SH, S - s.yOffset + height));
    for (int t = std::max(0, t0); t < std::min(SH, t1); ++t) {
        uint32_t* row = &out.pixels[static_cast<size_t>(t) * SW];
        const Span& e = shape[static_cast<size_t>(t)];
        const int el = std::max(0, e.left), er = std::min(SW, e.right);
        int y = t - S + s.yOffset;
        if (y >= 0 && y < height) {
            const Span& p = parent[static_cast<size_t>(y)];
            if (p.Empty()) {
                // A parent row with no pixels leaves nothing to cut out, so the whole shape row is
                // solid.
                for (int x = el; x < er; ++x) row[x] = full;
                continue;
            }
            int pl = std::clamp(p.left + S - s.xOffset, 0, SW),
                pr = std::clamp(p.right + S - s.xOffset, 0, SW);
            for (int x = el; x < std::min(er, pl); ++x) row[x] = full;
            // The parent's area is cleared even outside the eroded shape, wiping stamped pixels
            // beneath the window.
            for (int x = pl; x < pr; ++x) row[x] = 0;
            for (int x = std::max(el, pr); x < er; ++x) row[x] = full;
        } else {
            for (int x = el; x < er; ++x) row[x] = full;
        }
    }
}

}  // namespace

ShadowBitmap MakeShadow(const std::vector<std::pair<int, int>>& rows, int width, int height,
                        const ShadowSettings& s) {
    ShadowBitmap out;
    const int S = s.size;
    // Example: a 200 x 100 window with size 5 gives a 210 x 110 canvas; a negative size shrinks
    // it.
    const int SW = width + 2 * S, SH = height + 2 * S;
    // Returns a bitmap of width 0 when nothing is left to draw; callers test width for that.
    if (width <= 0 || height <= 0 || SW <= 0 || SH <= 0) return out;
    out.width = SW;
    out.height = SH;
    out.pixels.assign(static_cast<size_t>(SW) * SH, 0);

    const Spans parent = ParentSpans(rows, width, height);
    Spans shape = ShapeOnCanvas(parent, S, SH);
    Erode(shape, s.sharpness - S);
    const Kernel kernel = MakeKernel(s);
    StampEdges(out, shape, kernel);
    FillInside(out, shape, parent, kernel, s);
    return out;
}

// ---------------------------------------------------------------- CDropShadow

namespace {
// Set by Initialize and read by every CDropShadow.
bool g_available = false;
bool g_initialized = false;
}  // namespace

bool CDropShadow::Initialize() {
    Backend* backend = GetBackend();
    g_available = backend && backend->ShadowsAvailable();
    g_initialized = true;
    return g_available;
}

bool CDropShadow::IsAvailable() {
    // Until Initialize has run, no shadow is ever available.
    if (!g_initialized) return false;
    // The offscreen backend can be switched on and off by tests; ask it each time.
    Backend* backend = GetBackend();
    return g_available && backend && backend->ShadowsAvailable();
}

CDropShadow::CDropShadow() = default;

CDropShadow::~CDropShadow() {
    // Removes the hook before the popup goes, so the parent never calls back into a destroyed
    // object.
    if (parent_ && hook_) parent_->RemoveMessageHook(hook_);
    popup_.reset();
}

void CDropShadow::Create(SkinWindowBase* parent) {
    parent_ = parent;  // kept for picture lookups even when no shadow can be shown
    // A second Create while a popup exists only replaces parent_ and makes no second popup.
    if (!IsAvailable() || !parent || !parent->GetNativeWindow() || popup_) return;
    popup_ = GetBackend()->CreateShadowPopup(parent->GetNativeWindow());
    if (!popup_) return;
    hook_ = parent->AddMessageHook(
        [this](uint32_t msg, uintptr_t wParam, intptr_t lParam) { OnParentMessage(msg, wParam, lParam); });
    NativeWindow* native = parent->GetNativeWindow();
    // The starting status follows the parent: hidden means enabled only; minimized or maximized
    // means the parent counts as shown but the shadow stays hidden.
    if (!native->IsVisible()) {
        status_ = kEnabled;
    } else if (native->IsMinimized() || native->IsMaximized()) {
        status_ = kEnabled | kParentShown;
    } else {
        status_ = kEnabled | kParentShown | kShadowShown;
        ShowPopup(true);
        Update();
    }
}

bool CDropShadow::SetSize(int size) {
    // Each setter rejects out-of-range values and leaves the settings unchanged; while the shadow
    // is hidden a new value is used at the next Update.
    if (size < -20 || size > 20) return false;
    settings_.size = size;
    if (status_ & kShadowShown) Update();
    return true;
}

bool CDropShadow::SetSharpness(int sharpness) {
    if (sharpness < 0 || sharpness > 20) return false;
    settings_.sharpness = sharpness;
    if (status_ & kShadowShown) Update();
    return true;
}

bool CDropShadow::SetDarkness(int darkness) {
    if (darkness < 0 || darkness > 255) return false;
    settings_.darkness = darkness;
    if (status_ & kShadowShown) Update();
    return true;
}

bool CDropShadow::SetPosition(int x, int y) {
    if (x < -20 || x > 20 || y < -20 || y > 20) return false;
    settings_.xOffset = x;
    settings_.yOffset = y;
    if (status_ & kShadowShown) Update();
    return true;
}

bool CDropShadow::SetColor(uint32_t color) {
    settings_.color = color;
    if (status_ & kShadowShown) Update();
    return true;
}

bool CDropShadow::SetImage(const std::wstring& image, const Rect& corner, const Rect& holeOffset) {
    if (!parent_ || image.empty()) return false;
    // A picture set here replaces the computed shadow: Place then draws it as a nine-grid around
    // the window.
    auto picture = parent_->GetManager().GetImage(image, std::nullopt);
    if (!picture) return false;
    image_ = std::move(picture);
    corner_ = corner;
    holeOffset_ = holeOffset;
    if (status_ & kShadowShown) Update();
    return true;
}

Point CDropShadow::ShadowOrigin() const {
    Rect p = parent_->GetWindowRect();
    if (image_) return Point{p.left - corner_.left, p.top - corner_.top};
    // Example: window at (100, 100), offsets (3, 3), size 5 puts the popup at (98, 98), matching
    // MakeShadow's canvas margin.
    return Point{p.left + settings_.xOffset - settings_.size, p.top + settings_.yOffset - settings_.size};
}

bool CDropShadow::ParentPlaced() const {
    const NativeWindow* native = parent_ ? parent_->GetNativeWindow() : nullptr;
    return native && native->IsPositionKnown();
}

void CDropShadow::Update() {
    if (!popup_ || !parent_ || !parent_->IsWindowAlive()) return;
    // A shadow beside a window whose place on the screen is not known would stand anywhere
    // (at the screen's top left, say): there is none until the window system tells the place.
    if (!ParentPlaced()) {
        popup_->Show(false);
        return;
    }
    Place();
    if ((status_ & kShadowShown) && !popup_->IsVisible()) popup_->Show(true);
}

void CDropShadow::Place() {
    Rect p = parent_->GetWindowRect();
    const int w = p.Width(), h = p.Height();
    Point origin = ShadowOrigin();
    // Activation, a move or a repaint leave the picture as it is: the popup only follows.
    const PictureInputs inputs{w, h, settings_, image_.get(), corner_, holeOffset_};
    // The comparison includes the image pointer, so swapping pictures forces a redraw even at the
    // same size.
    if (shown_ == inputs) {
        popup_->Move(origin.x, origin.y);
        return;
    }
    // Cleared before drawing, so a picture that fails (no width, or an empty bitmap) leaves no
    // match and the next call tries again.
    shown_.reset();
    if (image_) {
        int bw = w + corner_.left + corner_.right, bh = h + corner_.top + corner_.bottom;
        if (bw <= 0 || bh <= 0) return;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bw, bh);
        cairo_t* cr = cairo_create(surface);
        // The nine-grid's border is the corner widths plus the hole offsets.
        Rect border{corner_.left + holeOffset_.left, corner_.top + holeOffset_.top,
                    corner_.right + holeOffset_.right, corner_.bottom + holeOffset_.bottom};
        DrawNineGrid(cr, *image_, Rect{0, 0, bw, bh}, border, true, false, false, 1.0);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        // Repacks the rows without the surface's stride padding, since the popup takes width *
        // height pixels in a row.
        std::vector<uint32_t> pixels(static_cast<size_t>(bw) * bh);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < bh; ++y)
            std::copy_n(reinterpret_cast<const uint32_t*>(data + size_t(y) * stride), bw,
                        &pixels[size_t(y) * bw]);
        cairo_surface_destroy(surface);
        popup_->Update(origin.x, origin.y, bw, bh, pixels);
        shown_ = inputs;
        return;
    }
    ShadowBitmap bitmap = MakeShadow(parent_->ShapeRows(), w, h, settings_);
    if (bitmap.width <= 0) return;
    popup_->Update(origin.x, origin.y, bitmap.width, bitmap.height, bitmap.pixels);
    shown_ = inputs;
}

void CDropShadow::ShowPopup(bool show) {
    if (popup_) popup_->Show(show && ParentPlaced());
}

void CDropShadow::OnParentMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
        case kWmDestroy:
            popup_.reset();
            shown_.reset();
            break;
        case kWmMove:
            // A move redraws only when the shadow must appear or vanish; otherwise the popup just
            // follows the parent.
            if ((status_ & kShadowShown) && popup_ && (!ParentPlaced() || !popup_->IsVisible())) {
                Update();  // hidden while the place was unknown, or to be hidden now
            } else if ((status_ & kShadowShown) && popup_) {
                Point origin = ShadowOrigin();
                popup_->Move(origin.x, origin.y);
            }
            break;
        case kWmSize: {
            if (!(status_ & kEnabled)) break;
            // The new client size is packed in lParam: width in the low 16 bits, height in the
            // next 16.
            Size size{static_cast<int>(lParam & 0xFFFF), static_cast<int>((lParam >> 16) & 0xFFFF)};
            if (wParam == kSizeMinimized || wParam == kSizeMaximized) {
                ShowPopup(false);
                status_ &= ~kShadowShown;
            } else if (status_ & kParentShown) {
                // On shrinking or no change the shadow is redrawn at once; on growing the redraw
                // waits for the next paint.
                if (size.cx <= lastParentSize_.cx && size.cy <= lastParentSize_.cy)
                    Update();
                else
                    updatePending_ = true;
                if (!(status_ & kShadowShown)) {
                    ShowPopup(true);
                    status_ |= kShadowShown;
                }
            }
            // Recorded in every case, minimized and maximized included, so the next resize
            // compares against it.
            lastParentSize_ = size;
            break;
        }
        case kWmActivate:
        case kWmExitSizeMove:
            if (status_ & kShadowShown) Update();
            break;
        case kWmPaint:
            if (updatePending_) {
                Update();
                updatePending_ = false;
            }
            break;
        case kWmShowWindow:
            if (!(status_ & kEnabled)) break;
            // A wParam of 0 means the parent is being hidden.
            if (wParam == 0) {
                ShowPopup(false);
                status_ &= ~(kShadowShown | kParentShown);
            } else if (!(status_ & kParentShown)) {
                // The picture for a newly shown parent is drawn at its next paint.
                updatePending_ = true;
                ShowPopup(true);
                status_ |= kShadowShown | kParentShown;
            }
            break;
        case kWmNcDestroy:
            if (parent_ && hook_) parent_->RemoveMessageHook(hook_);
            // Zeroed so the destructor does not remove the hook a second time.
            hook_ = 0;
            break;
        default:
            break;
    }
}
