// "language.json" as a modified skin archive may carry it, loaded for a language chosen by
// index or by locale name (one of the fourteen, an unknown one, or none).
#include <string>

#include "framework/text_table.h"
#include "fuzz/fuzz_support.h"
#include "ui/languages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choice = input.Byte();
    const int index = static_cast<int>(choice % 20) - 3;  // in and outside the table
    std::wstring locale;
    if (choice & 0x40) locale = LocaleName(choice % kLanguageCount);
    if (choice & 0x80) locale = L"xx-XX";
    const std::string json(input.Rest());

    framework::TextTable::ClearForTesting();
    const int applied = LoadLanguageTextsFromBytes(&json, index, locale);
    if (locale.empty() || LanguageIndexOfLocale(locale) < 0)
        FUZZ_CHECK(applied == 0 || applied == index);
    else
        FUZZ_CHECK(applied == 0 || applied == LanguageIndexOfLocale(locale));
    return 0;
}
