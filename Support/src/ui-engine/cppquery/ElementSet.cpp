#include "cppquery/ElementSet.h"

#include <stdexcept>
#include <string_view>

#include <winsim/html.h>
#include <winsim/text.h>

namespace cppQuery {
namespace {

BOOL AppendFound(HELEMENT he, void* param) {
  static_cast<element_set*>(param)->push_back(he);
  return FALSE;
}

bool IsFrame(HELEMENT he) {
  HELEMENT found = nullptr;
  html::SelectParent(he, "frame", 1, &found);
  return found != nullptr;
}

void SetHtml(HELEMENT he, const std::string& utf8, UINT where) {
  html::SetElementHtml(he, reinterpret_cast<const BYTE*>(utf8.data()), static_cast<UINT>(utf8.size()), where);
}

}  // namespace

element_set::element_set(HELEMENT he) {
  push_back(he);
}

element_set::element_set(const element_set& other) {
  for (HELEMENT he : other.elements_) push_back(he);
}

element_set::element_set(element_set&& other) noexcept : elements_(std::move(other.elements_)) {
  other.elements_.clear();
}

element_set& element_set::operator=(element_set other) noexcept {
  elements_.swap(other.elements_);
  return *this;
}

element_set::~element_set() {
  for (HELEMENT he : elements_)
    if (he) html::UnuseElement(he);
}

void element_set::push_back(HELEMENT he) {
  if (he) html::UseElement(he);
  elements_.push_back(he);
}

element_set element_set::find(const char* selector) const {
  element_set result;
  for (HELEMENT he : elements_) {
    if (!he) continue;
    HWND hwnd = nullptr;
    html::GetElementHwnd(he, &hwnd, TRUE);
    if (!hwnd) continue;
    HELEMENT start = he;
    UINT children = 0;
    if (IsFrame(he) && html::GetChildrenCount(he, &children) == html::DOM_OK && children > 0)
      html::GetNthChild(he, 0, &start);
    html::SelectElements(start, selector, &AppendFound, &result);
  }
  return result;
}

element_set& element_set::visible() {
  return each([](HELEMENT he) { html::SetStyleAttribute(he, "visibility", L"visible"); });
}

element_set& element_set::collapse() {
  return each([](HELEMENT he) { html::SetStyleAttribute(he, "visibility", L"collapse"); });
}

element_set& element_set::set_state(UINT set, UINT clear) {
  return each([&](HELEMENT he) { html::SetElementState(he, set, clear, TRUE); });
}

element_set& element_set::toggle_state(UINT bits, bool flag) {
  return flag ? set_state(bits, 0) : set_state(0, bits);
}

bool element_set::has_state(UINT bits) const {
  UINT state = 0;
  html::GetElementState(First(), &state);
  return (state & bits) != 0;
}

element_set& element_set::set_attr(const char* name, const std::wstring& value) {
  return each([&](HELEMENT he) { html::SetAttributeByName(he, name, value.c_str()); });
}

std::wstring element_set::get_attr(const char* name) const {
  std::wstring value;
  html::GetAttributeByName(First(), name, &value, nullptr);
  return value;
}

element_set& element_set::remove_attr(const char* name) {
  return each([&](HELEMENT he) { html::SetAttributeByName(he, name, nullptr); });
}

element_set& element_set::update(bool render) {
  return each([&](HELEMENT he) { html::UpdateElement(he, render ? TRUE : FALSE); });
}

std::wstring element_set::text() const {
  std::wstring text;
  html::GetElementText(First(), &text);
  return text;
}

element_set& element_set::html(const std::wstring& markup) {
  const std::string utf8 = winsim::ToUtf8(markup);
  return each([&](HELEMENT he) { SetHtml(he, utf8, html::SIH_REPLACE_CONTENT); });
}

element_set& element_set::append(const std::wstring& markup) {
  const std::string utf8 = winsim::ToUtf8(markup);
  return each([&](HELEMENT he) { SetHtml(he, utf8, html::SIH_APPEND_AFTER_LAST); });
}

element_set& element_set::detach() {
  return each([](HELEMENT he) { html::DetachElement(he); });
}

element_set& element_set::each(const std::function<void(HELEMENT)>& f) {
  for (HELEMENT he : elements_) f(he);
  return *this;
}

HELEMENT element_set::First() const {
  if (elements_.empty()) throw std::out_of_range("invalid vector subscript");
  return elements_.front();
}

}  // namespace cppQuery
