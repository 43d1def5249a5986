// skin-preview: renders one skin offscreen to a PNG, so a skin can be looked at without running
// the installer.
//
//   skin-preview SKIN.xml [--page N] [--dir FOLDER] [--shadow] [--set NAME=TEXT]... --out FILE.png
//
// --set gives the named control a text, as the program does at run time (a dialog's caption
// and message).
// The skin comes from the embedded skin archive, or from the files under FOLDER with --dir.
// --page N selects page N of every tab layout that has one (the main window's pages: 0
// one-click, 1 custom, 2 progress, 3 finished). Frame animations show their first frame.
// --shadow draws the window's drop shadow around it on a light backdrop. Outside the window's
// round-corner shape the picture is transparent.
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "framework/backend.h"
#include "framework/controls.h"
#include "framework/parse.h"
#include "ui/drop_shadow.h"
#include "ui/sequence_controls.h"
#include "ui/skin_frame.h"

using namespace framework;

namespace {

class PreviewWnd : public CSkinFrame {
public:
    explicit PreviewWnd(SkinDescriptor d) : CSkinFrame(std::move(d)) {}
    std::unique_ptr<SkinControl> CreateControl(std::wstring_view tag) override {
        if (EqualsNoCase(tag, L"SequenceLabel")) return std::make_unique<CSequenceLabelUI>();
        if (EqualsNoCase(tag, L"SequenceButton")) return std::make_unique<CSequenceButtonUI>();
        return nullptr;
    }
};

int Usage() {
    std::fprintf(stderr,
                 "usage: skin-preview SKIN.xml [--page N] [--dir FOLDER] [--shadow] [--set NAME=TEXT]... "
                 "--out FILE.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string skin, out, dir;
    int page = -1;
    bool withShadow = false;
    std::vector<std::pair<std::wstring, std::wstring>> texts;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--page" && i + 1 < argc) {
            auto v = ParseInt(FromUtf8(argv[++i]));
            if (!v || *v < 0) return Usage();
            page = *v;
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--set" && i + 1 < argc) {
            std::wstring v = FromUtf8(argv[++i]);
            size_t eq = v.find(L'=');
            if (eq == std::wstring::npos) return Usage();
            texts.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--shadow") {
            withShadow = true;
        } else if (!a.empty() && a[0] != '-' && skin.empty()) {
            skin = a;
        } else {
            return Usage();
        }
    }
    if (skin.empty() || out.empty()) return Usage();

    InitializeFramework(BackendKind::Offscreen);
    SkinDescriptor d = SkinDescriptor::ForSkinFile(FromUtf8(skin));
    if (!dir.empty()) {
        char* real = realpath(dir.c_str(), nullptr);
        if (!real) {
            std::fprintf(stderr, "skin-preview: no folder %s\n", dir.c_str());
            return 1;
        }
        d.resourceType = SkinWindowBase::kResourceFile;
        d.skinFolder = FromUtf8(real);
        free(real);
    }
    PreviewWnd wnd(d);
    if (!wnd.Create(nullptr, L"preview")) {
        std::fprintf(stderr, "skin-preview: this program holds no skin archive; use --dir\n");
        return 1;
    }
    SkinManager& m = wnd.GetManager();
    for (const auto& [name, text] : texts)
        if (SkinControl* c = wnd.FindControl(name)) c->SetText(text);
    if (page >= 0) {
        wnd.GetRoot()->ForEachControl([&](SkinControl* c) {
            if (auto* tab = dynamic_cast<SkinTabLayout*>(c); tab && page < tab->GetCount())
                tab->SelectItem(page, false);
        });
    }
    wnd.GetRoot()->ForEachControl([&](SkinControl* c) {
        if (m.HasTimer(c, kSequenceTimerId)) m.FireTimer(c, kSequenceTimerId);
    });

    cairo_surface_t* body = m.RenderToSurface();
    // Transparent outside the window's shape.
    cairo_surface_flush(body);
    auto rows = wnd.ShapeRows();
    int w = cairo_image_surface_get_width(body), stride = cairo_image_surface_get_stride(body);
    unsigned char* data = cairo_image_surface_get_data(body);
    for (size_t y = 0; y < rows.size(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x)
            if (x < rows[y].first || x >= rows[y].second) row[x] = 0;
    }
    cairo_surface_mark_dirty(body);

    cairo_surface_t* picture = body;
    if (withShadow && wnd.Shadow()) {
        const ShadowSettings& s = wnd.Shadow()->Settings();
        ShadowBitmap shadow = MakeShadow(rows, w, cairo_image_surface_get_height(body), s);
        const int margin = 30;
        int pw = w + 2 * margin, ph = cairo_image_surface_get_height(body) + 2 * margin;
        picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
        cairo_t* cr = cairo_create(picture);
        cairo_set_source_rgb(cr, 0.93, 0.94, 0.96);
        cairo_paint(cr);
        if (shadow.width > 0) {
            cairo_surface_t* ss = cairo_image_surface_create_for_data(
                reinterpret_cast<unsigned char*>(shadow.pixels.data()), CAIRO_FORMAT_ARGB32, shadow.width,
                shadow.height, shadow.width * 4);
            cairo_set_source_surface(cr, ss, margin + s.xOffset - s.size, margin + s.yOffset - s.size);
            cairo_paint(cr);
            cairo_surface_destroy(ss);
        }
        cairo_set_source_surface(cr, body, margin, margin);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    cairo_status_t status = cairo_surface_write_to_png(picture, out.c_str());
    if (picture != body) cairo_surface_destroy(picture);
    cairo_surface_destroy(body);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "skin-preview: cannot write %s: %s\n", out.c_str(),
                     cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
