// Input without layout: the simulated pointer rests on an element, and the
// window's mouse-button and key messages (passed to ProcND by the window
// procedure) become the engine's mouse, key and behaviour events. Posted
// behaviour events and automation requests arrive through the window's queue
// the same way.
#pragma once

#include <winsim/html.h>

#include "window_state.h"

namespace html {

// Handles the input messages of ProcND; false for other messages.
bool HandleInput(WindowState& w, UINT message, UINT_PTR wParam, LONG_PTR lParam, LONG_PTR& result);

// Where the pointer rests, and which element gets the keys (null: none).
void SetPointer(WindowState& w, Element* e);
void SetFocus(WindowState& w, Element* e);

// The window's registered messages for posted events and automation requests.
UINT PostedEventMessage();
UINT AutomationMessage();

// In the window's document (or a frame of it) and shown by the cascade.
bool IsShownIn(const WindowState& w, const Element* e);
// Disabled (itself or an ancestor, across frames) or not shown.
bool IsBlocked(const WindowState& w, const Element* e);

}  // namespace html
