/*
 * Checks RemoveSwitches against two lists of switches, each with its own table of rows and its own
 * fixture. A row holds an argument text and the exact text expected back, blanks included, so a
 * new case needs only a new row.
 */
#include <gtest/gtest.h>

#include <string>

#include "selfupdate/UpdateArguments.h"

namespace TrelisInstaller {
namespace {

struct ArgumentCase {
  const char* name;
  const wchar_t* args;
  const wchar_t* expected;
};

// Lets GoogleTest show a row by its name instead of its raw bytes.
void PrintTo(const ArgumentCase& row, std::ostream* out) {
  *out << row.name;
}

// What the download step hands on: "/update=finish", then the arguments
// without "-Embedding" and "/update=start".
const ArgumentCase kDownloadCases[] = {
    {"OnlyTheStartSwitch", L"/update=finish /update=start", L"/update=finish"},
    {"TheBlanksOfARemovedSwitchCloseUp", L"/update=finish /update=start /quiet", L"/update=finish /quiet"},
    {"LetterCaseIsIgnored", L"/update=finish /UPDATE=Start -EMBEDDING /quiet", L"/update=finish /quiet"},
    {"AWholeTokenOnly", L"/update=finish /update=started -Embeddings x-Embedding",
     L"/update=finish /update=started -Embeddings x-Embedding"},
    {"NotInsideQuotes", L"/update=finish /install-modules=\"-Embedding /update=start\" /update=start",
     L"/update=finish /install-modules=\"-Embedding /update=start\""},
    {"TabsAndLineEndsAtTheEnds", L"\t/update=finish\t/update=start \r\n", L"/update=finish"},
    {"OtherBlanksInsideStay", L"/update=finish   /quiet\t/log", L"/update=finish   /quiet\t/log"},
    {"AnUnclosedQuoteRunsToTheEnd", L"/update=finish /a=\"x /update=start",
     L"/update=finish /a=\"x /update=start"},
};

class DownloadArguments : public ::testing::TestWithParam<ArgumentCase> {};

// The switches are passed in one spelling, so the row with /UPDATE=Start and -EMBEDDING passes
// only through the comparison that ignores letter case.
TEST_P(DownloadArguments, LoseTheStepsOwnSwitches) {
  EXPECT_EQ(RemoveSwitches(GetParam().args, {L"-Embedding", L"/update=start"}), GetParam().expected);
}

// The row's name becomes part of the test's name, so it must be unique within its table and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadArguments, ::testing::ValuesIn(kDownloadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the completion step hands to the installed copy.
const ArgumentCase kCompletionCases[] = {
    {"TheScheduledTasksChain", L"/update=finish /installer-update", L""},
    {"AllOfThem", L"-Embedding /update=finish /check-updates /installer-update /second-instance /debug", L""},
    {"APlainStartsArguments", L"/update=finish /welcome /from-version=20.0.10.3187",
     L"/welcome /from-version=20.0.10.3187"},
    {"AValueWithTheDebugSwitch", L"/update=finish /log=\"C:\\logs /debug\" /debug",
     L"/log=\"C:\\logs /debug\""},
    {"UpperCase", L"/UPDATE=FINISH /DEBUG /app-update=1", L"/app-update=1"},
    {"ALongerWordKeepsItsSwitchText", L"/update=finish /debugger /modify", L"/debugger /modify"},
};

class CompletionArguments : public ::testing::TestWithParam<ArgumentCase> {};

// In the row AValueWithTheDebugSwitch the first and last tokens go, while the /debug inside the
// quotes belongs to the /log token, which leaves /log="C:\logs /debug".
TEST_P(CompletionArguments, LoseTheChainsSwitches) {
  EXPECT_EQ(RemoveSwitches(GetParam().args, {L"-Embedding", L"/update=finish", L"/check-updates",
                                             L"/installer-update", L"/second-instance", L"/debug"}),
            GetParam().expected);
}

// The prefix Cases can serve both tables because the fixtures differ, which keeps the full test
// names apart.
INSTANTIATE_TEST_SUITE_P(Cases, CompletionArguments, ::testing::ValuesIn(kCompletionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TrelisInstaller
