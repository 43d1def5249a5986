#pragma once
// The head of an HTTP/1 request as the collector's loop reads it: the request line and the
// headers that decide how the body is read and the connection kept, and the decoding of a
// query's form-encoded values.
#include <cstddef>
#include <string>
#include <string_view>

namespace collector {

struct HttpHead {
    std::string method, path, query;  // the target split at its first '?', as sent
    bool http10 = false;
    std::size_t contentLength = 0;
    bool hasLength = false;
    bool chunked = false;  // a Transfer-Encoding was named: the body's length is not known up front
    bool closeAsked = false;
    bool keepAliveAsked = false;
    bool expectContinue = false;
};

// Parses "METHOD TARGET HTTP/1.x" and the header lines of `text` (the head without its blank
// line). False when it is not an HTTP/1 request head, or a Content-Length is not one decimal
// number of at most 18 digits given once.
bool ParseHttpHead(std::string_view text, HttpHead& head);

// A form-encoded value: '+' is a space and "%XY" the byte XY; a '%' without two hex digits
// stays as it is.
std::string FormDecode(std::string_view text);

}  // namespace collector
