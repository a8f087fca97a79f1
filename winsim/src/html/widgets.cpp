/*
 * Maps elements to widget kinds by tag and attributes, and reads and writes their values through
 * that kind. WidgetOf is the central switch: InitStates, WidgetValue and SetWidgetValue all branch
 * on its answer. Check marks and the current option live as bits in the element's state, while
 * typed text lives in editValue, which takes precedence over the markup. Options behave
 * differently inside a check tree, where the mark is the value, so both value functions look up
 * the surrounding select first.
 */
#include "widgets.h"

#include <cwctype>

#include <winsim/text.h>

namespace html {
namespace {

std::wstring TypeOf(const Element* e) {
  const std::wstring* type = e->FindAttribute("type");
  return type ? winsim::ToLower(*type) : std::wstring();
}

// Accepts an optional minus and digits, at most ten characters in all: "-12" gives -12, while
// "12px", a lone "-" and the empty text give nothing and so stay texts in TextOrInteger.
std::optional<int> AsInteger(const std::wstring& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  size_t i = text[0] == L'-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  long long number = 0;
  for (; i < text.size(); ++i) {
    if (!std::iswdigit(text[i])) return std::nullopt;
    number = number * 10 + (text[i] - L'0');
  }
  return static_cast<int>(text[0] == L'-' ? -number : number);
}

Value TextOrInteger(const std::wstring& text) {
  if (auto number = AsInteger(text)) return Value{*number};
  return Value{text};
}

// Brings values to one text form so that they can be compared and stored alike; true becomes "1".
// A kind without a text form, such as a map, gives an empty text.
std::wstring TextForm(const Value& value) {
  if (auto* b = std::get_if<bool>(&value.data)) return *b ? L"1" : L"0";
  if (auto* i = std::get_if<int>(&value.data)) return std::to_wstring(*i);
  if (auto* s = std::get_if<std::wstring>(&value.data)) return *s;
  return {};
}

// Works on the text form, so integer 0, false, "0" and "false" all count as unset. The comparison
// is exact: "False" is true.
bool Truthy(const Value& value) {
  std::wstring text = TextForm(value);
  return !text.empty() && text != L"0" && text != L"false";
}

// A value attribute wins even when it is empty; the option's text counts only without one.
std::wstring OptionValue(const Element* option) {
  const std::wstring* value = option->FindAttribute("value");
  return value ? *value : TextOf(option);
}

// Direct children only, leaving out those that belong to another document.
std::vector<Element*> ChildOptions(const Element* e) {
  std::vector<Element*> options;
  for (Element* child : e->children)
    if (child->tag == "option" && child->document == e->document) options.push_back(child);
  return options;
}

void SetChecked(Element* e, bool checked) {
  // Incomplete goes in both cases, so an option is never checked and incomplete at once.
  // ToggleTreeOption's counting relies on this.
  e->state &= ~STATE_INCOMPLETE;
  if (checked) {
    e->state |= STATE_CHECKED;
  } else {
    e->state &= ~STATE_CHECKED;
  }
}

}  // namespace

bool IsPassword(const Element* e) {
  return e->IsElement() && e->tag == "input" && TypeOf(e) == L"password";
}

Widget WidgetOf(const Element* e) {
  if (!e->IsElement()) return Widget::Plain;
  const std::string& tag = e->tag;
  if (tag == "button") return TypeOf(e) == L"checkbox" ? Widget::Checkbox : Widget::Button;
  if (tag == "input") {
    std::wstring type = TypeOf(e);
    if (type == L"checkbox") return Widget::Checkbox;
    if (type == L"button" || type == L"submit" || type == L"reset") return Widget::Button;
    // An input with a missing or unlisted type is edited as text.
    return Widget::TextInput;
  }
  if (tag == "textarea") return Widget::TextInput;
  if (tag == "a" && e->FindAttribute("href")) return Widget::Link;
  if (tag == "select") return Widget::Select;
  if (tag == "option") return Widget::Option;
  if (tag == "progress") return Widget::Progress;
  return Widget::Plain;
}

Element* SelectOf(const Element* option) {
  for (Element* a = option->DocumentParent(); a; a = a->DocumentParent())
    if (a->tag == "select") return a;
  return nullptr;
}

bool IsCheckTree(const Element* select) {
  const std::wstring* multiple = select->FindAttribute("multiple");
  return TypeOf(select) == L"tree" && multiple && winsim::ToLower(*multiple) == L"checks";
}

void InitStates(Element* top) {
  auto init = [](Element* e) {
    // Bits are only added, never cleared, so this suits freshly parsed elements. Several options
    // marked "selected" all become current; WidgetValue then reports the first one its walk meets.
    if (e->FindAttribute("disabled")) e->state |= STATE_DISABLED;
    Widget widget = WidgetOf(e);
    if ((widget == Widget::Checkbox || widget == Widget::Option) && e->FindAttribute("checked"))
      e->state |= STATE_CHECKED;
    if (widget == Widget::Option && e->FindAttribute("selected")) e->state |= STATE_CURRENT;
    return true;
  };
  if (top->IsElement()) init(top);
  ForEachDescendant(top, init);
}

Value WidgetValue(const Element* e) {
  switch (WidgetOf(e)) {
    case Widget::Checkbox:
      return Value{(e->state & STATE_CHECKED) ? 1 : 0};
    case Widget::TextInput: {
      if (e->editValue) return Value{*e->editValue};
      const std::wstring* value = e->FindAttribute("value");
      // Without an edit or a value attribute, a textarea falls back to its text content and an
      // input to an empty text.
      return Value{value ? *value : e->tag == "textarea" ? TextOf(e) : std::wstring()};
    }
    case Widget::Progress: {
      const std::wstring* value = e->FindAttribute("value");
      return TextOrInteger(e->editValue ? *e->editValue : value ? *value : L"0");
    }
    case Widget::Select: {
      // Stays a default Value when no option is current.
      Value current;
      ForEachDescendant(e, [&](const Element* option) {
        if (option->tag != "option" || !(option->state & STATE_CURRENT)) return true;
        current = TextOrInteger(OptionValue(option));
        return false;
      });
      return current;
    }
    case Widget::Option: {
      const Element* select = SelectOf(e);
      // In a check tree the answer is the mark, 1 or 0, and not the option's own value.
      if (select && IsCheckTree(select)) return Value{(e->state & STATE_CHECKED) ? 1 : 0};
      return TextOrInteger(OptionValue(e));
    }
    default:
      return Value{TextOf(e)};
  }
}

void SetWidgetValue(Element* e, const Value& value) {
  switch (WidgetOf(e)) {
    case Widget::Checkbox:
      SetChecked(e, Truthy(value));
      return;
    case Widget::TextInput:
    case Widget::Progress:
      e->editValue = TextForm(value);
      return;
    case Widget::Select: {
      // Matching is by text: integer 7 finds an option whose value is "7" but not one with "07".
      // Without a match the current option stays as it was.
      std::wstring wanted = TextForm(value);
      Element* match = nullptr;
      ForEachDescendant(e, [&](Element* option) {
        if (option->tag != "option" || OptionValue(option) != wanted) return true;
        match = option;
        return false;
      });
      if (match) SelectOption(e, match);
      return;
    }
    case Widget::Option: {
      const Element* select = SelectOf(e);
      if (select && IsCheckTree(select)) {
        SetChecked(e, Truthy(value));
        return;
      }
      // Outside a check tree an option is treated like a plain element: its content is replaced by
      // the new text.
      [[fallthrough]];
    }
    default: {
      ClearChildren(e);
      Element* text = NewText(TextForm(value));
      text->document = e->document;
      InsertChild(e, text, 0);
    }
  }
}

// Works downwards first, then upwards: the ancestors' marks are computed from their children's,
// which must be final by then. Disabled descendants keep their marks, but the options beneath them
// still change.
void ToggleTreeOption(Element* option) {
  if (option->state & STATE_DISABLED) return;
  bool checked = !(option->state & STATE_CHECKED);
  SetChecked(option, checked);
  ForEachDescendant(option, [&](Element* e) {
    if (e->tag == "option" && !(e->state & STATE_DISABLED)) SetChecked(e, checked);
    return true;
  });
  // Goes from the nearest ancestor outwards, because each level reads the states just set on the
  // level below, and stops at the first parent that is no option.
  for (Element* a = option->DocumentParent(); a && a->tag == "option"; a = a->DocumentParent()) {
    size_t marked = 0, mixed = 0;
    auto options = ChildOptions(a);
    // With three children of which one is checked, marked is 1 and mixed 0, so the parent becomes
    // incomplete. One level up that parent counts as mixed, not marked, and so passes incomplete
    // on.
    for (Element* child : options) {
      marked += (child->state & STATE_CHECKED) != 0;
      mixed += (child->state & STATE_INCOMPLETE) != 0;
    }
    if (marked == options.size()) {
      SetChecked(a, true);
    } else if (marked == 0 && mixed == 0) {
      SetChecked(a, false);
    } else {
      a->state = (a->state & ~STATE_CHECKED) | STATE_INCOMPLETE;
    }
  }
}

// Clears every option before setting the one, so a single option is current afterwards. Passing an
// option that is already current works too.
void SelectOption(Element* select, Element* option) {
  ForEachDescendant(select, [](Element* e) {
    if (e->tag == "option") e->state &= ~STATE_CURRENT;
    return true;
  });
  option->state |= STATE_CURRENT;
}

}  // namespace html
