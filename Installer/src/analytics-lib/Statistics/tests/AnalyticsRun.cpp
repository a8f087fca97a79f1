// One run of the recorder: its document carries the argument as the source
// of a click, and it is sent to the machine's setup-log service.
#include <memory>
#include <string>

#include "SetupLogServer.h"
#include "Statistics/IStatist.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const auto recorder = AnalyticsLib::CreateStatistImpl(L"quorvel", L"Quorvel 20", L"");
  recorder->OnClick("run", argv[1], "", 0, "", "");
  return recorder->Send(std::make_shared<analytics_test::PlainSettings>()) ? 0 : 1;
}
