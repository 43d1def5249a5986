// Framework benchmarks: the drop shadow of a 600 x 400 window with the main window's settings,
// and a full repaint of the main window's skin (every page), each next to a reference from the
// same run: one opaque fill of the 600 x 400 window surface.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include "framework/backend.h"
#include "framework/controls.h"
#include "framework/parse.h"
#include "ui/drop_shadow.h"
#include "ui/sequence_controls.h"
#include "ui/skin_frame.h"

using namespace framework;

namespace {

class MainSkin : public CSkinFrame {
public:
    MainSkin() : CSkinFrame(SkinDescriptor::ForSkinFile(L"MainWnd.xml")) {}
    std::unique_ptr<SkinControl> CreateControl(std::wstring_view tag) override {
        if (EqualsNoCase(tag, L"SequenceLabel")) return std::make_unique<CSequenceLabelUI>();
        return nullptr;
    }
};

void BM_FillReference(benchmark::State& state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 600, 400);
    cairo_t* cr = cairo_create(surface);
    for (auto _ : state) {
        cairo_set_source_rgb(cr, 0.9, 0.95, 1.0);
        cairo_paint(cr);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_FillReference)->Unit(benchmark::kMicrosecond);

void BM_MakeShadow600x400(benchmark::State& state) {
    std::vector<std::pair<int, int>> rows(400, {0, 600});  // roundcorner "1,0" keeps the rectangle
    ShadowSettings s;
    s.size = 6;
    s.sharpness = 10;
    s.darkness = 20;
    s.xOffset = s.yOffset = 1;
    s.color = 0x26003B76;
    for (auto _ : state) {
        ShadowBitmap b = MakeShadow(rows, 600, 400, s);
        benchmark::DoNotOptimize(b.pixels.data());
    }
}
BENCHMARK(BM_MakeShadow600x400)->Unit(benchmark::kMicrosecond);

// Page by page, as the window repaints after a page change (layout + paint of the whole window).
void BM_MainWindowRepaint(benchmark::State& state) {
    InitializeFramework(BackendKind::Offscreen);
    MainSkin wnd;
    if (!wnd.Create(nullptr, L"bench")) {
        state.SkipWithError("the main window's skin is not embedded");
        return;
    }
    auto* tabs = dynamic_cast<SkinTabLayout*>(wnd.FindControl(L"mainTabLt"));
    if (tabs) tabs->SelectItem(static_cast<int>(state.range(0)), false);
    SkinManager& m = wnd.GetManager();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 600, 400);
    cairo_t* cr = cairo_create(surface);
    for (auto _ : state) {
        m.NeedUpdate();
        m.Paint(cr, Rect{0, 0, 600, 400});
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_MainWindowRepaint)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
