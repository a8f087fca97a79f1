// The machine's hardware identity as WMI reports it. Each call opens its own
// WMI connection and COM initialisation, so any thread may call them; an
// empty text when the machine does not report a usable value.
#pragma once

#include <string>

std::wstring GetBaseBoardSerialNumber();
std::wstring GetSystemProductUuid();
std::wstring GetBaseBoardProduct();
