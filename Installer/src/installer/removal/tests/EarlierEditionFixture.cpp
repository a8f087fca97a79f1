// Installs earlier editions on the machine for trying the removal by hand:
//   earlier-edition-fixture.exe EDITION... [--foreign] [--running]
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

int Usage() {
  std::cerr << "usage: earlier-edition-fixture.exe EDITION... [--foreign] [--running]\n"
               "  EDITION: 2012 2013 2014 2015 2015_6 2016 2017 2018 2019 2020 2021\n";
  return 2;
}

}  // namespace

int main() {
  const auto arguments = winsim::cmdline::Split(GetCommandLineW());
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
