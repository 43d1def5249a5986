// A skin file as a modified skin archive may carry it: parsed into the control tree (fonts,
// texts, attributes of every control kind), then laid out at the skin's size and at a second
// client size taken from the input, small sizes included.
#include <string>

#include "framework/manager.h"
#include "framework/skin_loader.h"
#include "framework/text_table.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const int width = input.Byte() * 4, height = input.Byte() * 4;
    const std::string_view xml = input.Rest();

    framework::TextTable::ClearForTesting();
    SkinManager manager;
    SkinWindowInfo info;
    if (LoadSkinXml(xml, manager, nullptr, info) != SkinLoadResult::Ok) return 0;
    FUZZ_CHECK(info.size.cx >= 0 && info.size.cy >= 0);
    manager.EnsureLayout();
    manager.SetClientSize({width, height});
    manager.EnsureLayout();
    manager.FindControlAt({width / 2, height / 2});
    return 0;
}
