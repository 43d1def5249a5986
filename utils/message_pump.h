#pragma once
// Lets the engine give the window a moment to repaint (before the product is opened) without
// depending on the window toolkit: the UI registers the pump at start-up.
#include <functional>

namespace Utils {

using MessagePump = std::function<void(void* window)>;

void SetMessagePump(MessagePump pump);
// Dispatches pending window messages for about 100 ms; nothing when no pump is registered.
void PumpMessages(void* window);

}  // namespace Utils
