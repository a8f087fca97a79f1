// Widgets: which elements are buttons, checkboxes, links, inputs, selects and
// progress bars, their states from the markup, and their values.
#pragma once

#include <winsim/html.h>

#include "element.h"

namespace html {

enum class Widget { Plain, Button, Checkbox, Link, TextInput, Select, Option, Progress };

Widget WidgetOf(const Element* e);
// A password input: its value is never shown outside the engine.
bool IsPassword(const Element* e);
// The select around an option (null when none).
Element* SelectOf(const Element* option);
// A select whose options carry check marks (type "tree", multiple "checks").
bool IsCheckTree(const Element* select);

// States written in the markup: checked, disabled, selected.
void InitStates(Element* top);

Value WidgetValue(const Element* e);
void SetWidgetValue(Element* e, const Value& value);

// A click's effect on a check-tree option: toggles it with its children and
// updates the marks of its ancestors (checked, or incomplete when mixed).
void ToggleTreeOption(Element* option);
// Makes the option the current one of its select.
void SelectOption(Element* select, Element* option);

}  // namespace html
