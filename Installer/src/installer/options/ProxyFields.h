// The texts of the proxy record: which addresses and ports it accepts,
// how an address is shown in the page's "###.###.###.###" input and how it is
// kept in the proxy record.
#pragma once

#include <string>

namespace TrelisInstaller::Options {

// Four numbers of 0..255, each followed by a dot or the end.
bool IsValidIPv4(const std::string& text);
// Digits only, 0..65535; a 0 is written as one digit ("00" is no port).
bool IsValidPort(const std::string& text);
// Four numbers, each followed by one separator (the last by none), written
// back with three digits each ("10.1.20.3" -> "010.001.020.003"); any other
// text (a host name) is answered as it is.
std::string ShownAddress(const std::string& text);
// The record's form of an address that IsValidIPv4 accepts: the numbers
// without leading zeros, joined by dots ("010.001.020.003" -> "10.1.20.3"),
// since a leading 0 would be read as an octal number by whoever connects.
std::string RecordAddress(const std::string& valid);

}  // namespace TrelisInstaller::Options
