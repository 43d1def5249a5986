#pragma once
// Small helpers for the JSON the collector and the report write.
#include <string>
#include <string_view>

namespace collector {

// The text as a JSON string, quotes included (control characters as \u00XX).
std::string JsonQuote(std::string_view text);
// A number as JSON: integers without a fraction, others with up to 6 significant decimals;
// NaN and infinities (which JSON cannot hold) as null.
std::string JsonNumber(double value);

}  // namespace collector
