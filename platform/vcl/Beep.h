#pragma once
// The system's default beep, which the edits give when they refuse input.

#include <functional>

void Beep();
// While a handler is set it runs in place of the sound: tests count beeps this way.
void SetBeepHandler(std::function<void()> Handler);
