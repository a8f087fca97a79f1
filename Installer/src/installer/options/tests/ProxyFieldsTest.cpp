// The proxy record's texts: the addresses and ports accepted, an address as
// the page's input shows it and as the record keeps it.
#include <gtest/gtest.h>

#include "options/ProxyFields.h"

namespace TrelisInstaller::Options {
namespace {

TEST(ProxyFieldsTest, AddressesAndPortsAccepted) {
  const struct {
    const char* text;
    bool address;
    bool port;
  } cases[] = {
      {"192.168.001.010", true, false},
      {"10.1.20.3", true, false},
      {"1.2.3.4.", true, false},
      {"255.255.255.255", true, false},
      {"256.1.1.1", false, false},
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {"1.2.3.1000", false, false},
      {"1.2.3.256", false, false},
      {"1.2.3.4..", false, false},
      {"1.2.3.4 ", false, false},
      {"1,2,3,4", false, false},
      {"proxy.test", false, false},
      {"", false, false},
      {"0", false, true},
      {"00", false, false},
      {"000", false, false},
      {"080", false, true},
      {"65535", false, true},
      {"65536", false, false},
      {"99999999999999999999", false, false},
      {"+80", false, false},
      {"-1", false, false},
      {" 80", false, false},
      {"80abc", false, false},
      {"８０", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidIPv4(c.text), c.address) << c.text;
    EXPECT_EQ(IsValidPort(c.text), c.port) << c.text;
  }
}

TEST(ProxyFieldsTest, AnAddressIsShownWithThreeDigitsAndKeptWithout) {
  const struct {
    const char* kept;
    const char* shown;
  } cases[] = {
      {"10.1.20.3", "010.001.020.003"},
      {"192.168.1.10", "192.168.001.010"},
      {"0.0.0.0", "000.000.000.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownAddress(c.kept), c.shown);
    EXPECT_EQ(ShownAddress(c.shown), c.shown);
    EXPECT_EQ(RecordAddress(c.shown), c.kept) << "no leading zero, which would read as octal";
  }
  EXPECT_EQ(RecordAddress("1.2.3.4."), "1.2.3.4");
  EXPECT_EQ(ShownAddress("1-2-3-4"), "001-002-003-004") << "the separator read is kept";
  for (const char* other : {"", "proxy.test", "1.2.3", "1.2.3.4.", "1.2.3.4444", "a1.2.3.4"})
    EXPECT_EQ(ShownAddress(other), other) << "not four numbers: as it is";
}

}  // namespace
}  // namespace TrelisInstaller::Options
