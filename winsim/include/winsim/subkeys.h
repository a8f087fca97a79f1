// Reading, writing and deleting many subkeys of a registry key at once, in one look at
// the registry rather than one call for each.
#pragma once

#include <string>
#include <vector>

#include <winsim/registry.h>

namespace winsim::registry {

// A value of a subkey as ReadSubkeyValues hands it out: the data as the wide
// calls give it (strings as wchar_t text).
struct SubkeyValue {
  std::wstring subkey;
  std::wstring name;
  DWORD type = 0;
  std::string data;
};

// The values of every subkey of an open key, read at once rather than key by
// key: subkeys in enumeration order, each one's values in enumeration order.
// A subkey without values has none listed; one that cannot be opened for
// reading is left out. Needs KEY_ENUMERATE_SUB_KEYS and KEY_QUERY_VALUE;
// ERROR_INVALID_PARAMETER for a key of HKEY_CLASSES_ROOT, which merges two.
LSTATUS ReadSubkeyValues(HKEY key, std::vector<SubkeyValue>& values);

// Deletes the named subkeys of an open key, each with everything below it, as
// RegDeleteTreeW of each does, in one transaction; a name that is not there is
// passed over. ERROR_ACCESS_DENIED when one may not be: none is deleted, or,
// inside a registry::Transaction, those before it are, until the caller's
// transaction is abandoned. ERROR_INVALID_PARAMETER for a key of
// HKEY_CLASSES_ROOT.
LSTATUS DeleteSubkeyTrees(HKEY key, const std::vector<std::wstring>& names);

// Sets the values below the subkeys they name, making each subkey that is not
// there, as RegCreateKeyExW and RegSetValueExW of each would (data as the wide
// calls take it), in one transaction. Values of one subkey come one after the
// other. Needs KEY_CREATE_SUB_KEY. ERROR_ACCESS_DENIED when one subkey may not
// be written: none is, or, inside a registry::Transaction, those before it
// are, until the caller's transaction is abandoned. ERROR_INVALID_PARAMETER
// for a key of HKEY_CLASSES_ROOT, or for a name those calls refuse.
LSTATUS WriteSubkeyValues(HKEY key, const std::vector<SubkeyValue>& values);

}  // namespace winsim::registry
