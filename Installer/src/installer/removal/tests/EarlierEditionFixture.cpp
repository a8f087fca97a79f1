// Installs earlier editions on the machine for trying the removal by hand:
//   earlier-edition-fixture.exe EDITION... [--foreign] [--running]
//   earlier-edition-fixture.exe /?      this usage (also -?, --help, -h)
// EDITION is a year (2012 ... 2021) or 2015_6; --foreign also installs the
// maker's viewer that shares the editions' runtime; --running starts the
// editions' programs (until ended) and has their services running.
#include <iostream>
#include <string>
#include <vector>

#include <winsim/cmdline.h>
#include <winsim/environment.h>
#include <winsim/text.h>

#include "EditionInstaller.h"

namespace {

using RemovalTool::EditionId;

bool ParseEdition(const std::wstring& text, EditionId& edition) {
  for (EditionId id : RemovalTool::AllEditions()) {
    const std::wstring name = RemovalTool::Edition(id).productName;
    const std::wstring year = name.substr(name.rfind(L' ') + 1) + (id == EditionId::Q2015_6 ? L"_6" : L"");
    if (text == year) {
      edition = id;
      return true;
    }
  }
  return false;
}

constexpr const char* kUsage =
    "usage: earlier-edition-fixture.exe EDITION... [--foreign] [--running]\n"
    "  EDITION: 2012 2013 2014 2015 2015_6 2016 2017 2018 2019 2020 2021\n";

int Usage() {
  std::cerr << kUsage;
  return 2;
}

bool AsksForHelp(const std::wstring& argument) {
  for (const wchar_t* help : {L"/?", L"-?", L"--help", L"-h"})
    if (argument == help) return true;
  return false;
}

}  // namespace

int main() {
  const auto arguments = winsim::cmdline::Split(GetCommandLineW());
  if (arguments.size() == 2 && AsksForHelp(arguments[1])) {
    std::cout << kUsage;
    return 0;
  }
  std::vector<EditionId> editions;
  bool foreign = false, running = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    EditionId edition{};
    if (arguments[i] == L"--foreign")
      foreign = true;
    else if (arguments[i] == L"--running")
      running = true;
    else if (ParseEdition(arguments[i], edition))
      editions.push_back(edition);
    else
      return Usage();
  }
  if (editions.empty() && !foreign) return Usage();
  try {
    for (EditionId edition : editions) RemovalTool::testing::InstallEdition(edition);
    if (foreign) RemovalTool::testing::InstallForeignProduct();
    if (running)
      for (EditionId edition : editions) RemovalTool::testing::StartEdition(edition);
  } catch (const std::exception& e) {
    std::cerr << "earlier-edition-fixture: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
