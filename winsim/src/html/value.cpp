/*
 * Reads and writes the variant inside a Value and reports each outcome as a status code. Setters
 * replace whatever kind was held before; getters refuse a kind they can't read with VALUE_BAD_TYPE
 * and leave the out parameters alone.
 */
#include <winsim/html.h>

namespace html {

UINT ValueInit(Value* value) {
  *value = Value{};
  return VALUE_OK;
}

UINT ValueClear(Value* value) {
  return ValueInit(value);
}

UINT ValueCopy(Value* destination, const Value* source) {
  *destination = *source;
  return VALUE_OK;
}

UINT ValueStringDataSet(Value* value, const wchar_t* chars, UINT length, UINT units) {
  // Null chars store an empty text whatever the length says.
  value->data = std::wstring(chars ? chars : L"", chars ? length : 0);
  return VALUE_OK;
}

// The pointer handed out belongs to the value and holds only until its data changes.
UINT ValueStringData(const Value* value, const wchar_t** chars, UINT* length) {
  auto* text = std::get_if<std::wstring>(&value->data);
  if (!text) return VALUE_BAD_TYPE;
  *chars = text->c_str();
  if (length) *length = static_cast<UINT>(text->size());
  return VALUE_OK;
}

UINT ValueIntDataSet(Value* value, int number) {
  value->data = number;
  return VALUE_OK;
}

UINT ValueIntData(const Value* value, int* number) {
  if (auto* i = std::get_if<int>(&value->data)) {
    *number = *i;
  } else if (auto* b = std::get_if<bool>(&value->data)) {
    *number = *b ? 1 : 0;
  } else {
    return VALUE_BAD_TYPE;
  }
  return VALUE_OK;
}

UINT ValueSetValueToKey(Value* map, const Value* key, const Value* item) {
  auto* name = std::get_if<std::wstring>(&key->data);
  if (!name) return VALUE_BAD_TYPE;
  // A value of another kind loses its content here and becomes an empty map.
  if (!std::holds_alternative<std::map<std::wstring, Value>>(map->data))
    map->data = std::map<std::wstring, Value>();
  std::get<std::map<std::wstring, Value>>(map->data)[*name] = *item;
  return VALUE_OK;
}

}  // namespace html
