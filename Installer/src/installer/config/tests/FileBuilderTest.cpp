/*
 * Checks how the tail of a build command line becomes the download resource and how that is put,
 * with the configuration, into an executable. The raw text after the marks is cut from the process
 * command line, its quoted name=value tokens become a JSON object, and Inject writes both
 * documents as resources. The process command line must be set before the text is cut, because the
 * split arguments no longer hold the quotes.
 */
#include <gtest/gtest.h>

#include <winsim/cmdline.h>
#include <winsim/resource.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "config/FileBuilder.h"
#include "config/ResourceInjector.h"
#include "log/testing/LogCapture.h"

namespace {

struct TokenCase {
  const wchar_t* raw;
  const char* json;
};

// Tokens without quotes are skipped, a repeated name keeps its last value, and the members come
// out in name order, so cmp stands before key1. The first equals sign ends the name: params keeps
// productcode=quorvel&uid=1&culture=en& as its value.
TEST(DownloadParamsTest, JsonOfTheQuotedTokens) {
  const TokenCase cases[] = {
      {L"", "{}"},
      {L" \"key1=a\" \"cmp=b\"", "{\n  \"cmp\": \"b\",\n  \"key1\": \"a\"\n}"},
      {L"\"key1=first\" \"key1=second\"", "{\n  \"key1\": \"second\"\n}"},
      {L"key1=unquoted \"uid=7\"", "{\n  \"uid\": \"7\"\n}"},
      {L"\"params=productcode=quorvel&uid=1&culture=en&\"",
       "{\n  \"params\": \"productcode=quorvel&uid=1&culture=en&\"\n}"},
      {L"\"DOWNLOAD_LINK=dl.example/\" \"ref=\u00e9.example\"",
       "{\n  \"DOWNLOAD_LINK\": \"dl.example/\",\n  \"ref\": \"\xc3\xa9.example\"\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrelisInstaller::_MakeDownloadParamsJson(c.raw), c.json) << c.json;
}

// Quotes can belong to a value: in "c="d" the last quote closes the token and the value is "d with
// its leading quote. A token with an empty name or an empty value gives no member.
TEST(DownloadParamsTest, TokensInsideRunsOfQuotes) {
  const std::wstring flood(20000, L'"');
  const TokenCase cases[] = {
      {L"x\"a=b\"y \"c=\"d\"", "{\n  \"a\": \"b\",\n  \"c\": \"\\\"d\"\n}"},
      {L"\"a=\" \"=b\" \"\"=\"\"", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrelisInstaller::_MakeDownloadParamsJson(c.raw), c.json) << c.json;
  EXPECT_EQ(TrelisInstaller::_MakeDownloadParamsJson(flood + L"=x \"uid=1\" " + flood),
            "{\n  \"uid\": \"1\"\n}");
  std::string quotes;
  // Starts at 1 because the last of the 20000 quotes closes the token, which leaves 19999 in the
  // value.
  for (size_t i = 1; i < flood.size(); ++i) quotes += "\\\"";
  EXPECT_EQ(TrelisInstaller::_MakeDownloadParamsJson(L"\"a=" + flood), "{\n  \"a\": \"" + quotes + "\"\n}");
}

TEST(DownloadParamsTest, RawTextFollowsTheMarks) {
  const std::wstring line =
      L"Quorvel20.exe -build C:\\out.exe -jc C:\\cfg.json mark \"second mark\" \"key1=a\" \"uid=1\"";
  winsim::cmdline::SetProcessCommandLine(line);
  const auto arguments = winsim::cmdline::Split(line);
  // Two blanks lead the text: one in the place of the closing quote of "second mark", then the
  // separator.
  EXPECT_EQ(TrelisInstaller::_GetDownloadParamsText(arguments), L"  \"key1=a\" \"uid=1\"");
  auto unknownMark = arguments;
  // Index 6 is the second mark, counted from the program name at 0.
  unknownMark[6] = L"absent";
  EXPECT_EQ(TrelisInstaller::_GetDownloadParamsText(unknownMark), L"");
  EXPECT_EQ(TrelisInstaller::_GetDownloadParamsText({L"a", L"-build"}), L"");
}

// The report switch goes as the one token Windows makes of it, wherever it stands; its neighbours stay.
TEST(DownloadParamsTest, TheReportSwitchGoesAsAWholeToken) {
  const std::wstring head = L"Quorvel20.exe -build C:\\out.exe -jc C:\\cfg.json mark second";
  // In the sixth case the backslash escapes the quote after it, so the switch's token runs on to
  // the end of the line and takes uid with it. A switch with no value is left in the text.
  const struct {
    const wchar_t* tail;
    const wchar_t* raw;
  } cases[] = {
      {L" /js-err-log=\"C:\\my dir\\report.txt\" \"key1=a\" \"uid=1\"", L" \"key1=a\" \"uid=1\""},
      {L" \"key1=a\" /JS-ERR-LOG=\"C:\\my dir\\report.txt\" \"uid=1\"", L" \"key1=a\" \"uid=1\""},
      {L" \"key1=a\" \"uid=1\" /js-err-log=\"C:\\my dir\\report.txt\"", L" \"key1=a\" \"uid=1\""},
      {L" \"/js-err-log=C:\\a b\\r.txt\" \"key1=a\" \"uid=1\"", L" \"key1=a\" \"uid=1\""},
      {L" \"key1=a\" /js-err-log=C:\\r.txt \"uid=1\"", L" \"key1=a\" \"uid=1\""},
      {L" \"key1=a\" /js-err-log=\"C:\\x\\\" \"uid=1\"", L" \"key1=a\""},
      {L" \"key1=a\" /js-err-log= \"uid=1\"", L" \"key1=a\" /js-err-log= \"uid=1\""},
  };
  for (const auto& c : cases) {
    const std::wstring line = head + c.tail;
    winsim::cmdline::SetProcessCommandLine(line);
    const std::wstring raw = TrelisInstaller::_GetDownloadParamsText(winsim::cmdline::Split(line));
    EXPECT_EQ(raw, c.raw) << winsim::ToUtf8(c.tail);
  }
  // The loop left the last case as the process command line, so this one is set again.
  winsim::cmdline::SetProcessCommandLine(head + cases[1].tail);
  EXPECT_EQ(TrelisInstaller::_MakeDownloadParamsJson(
                TrelisInstaller::_GetDownloadParamsText(winsim::cmdline::Split(head + cases[1].tail))),
            "{\n  \"key1\": \"a\",\n  \"uid\": \"1\"\n}");
}

class InjectTest : public winsim::testing::MachineTest {};

TEST_F(InjectTest, WritesBothResourcesAndKeepsTheOthers) {
  // The literal is split because a hex escape takes in the hex digits that follow it, and E is
  // one.
  WriteFile(L"C:\\out\\setup.exe", std::string("\x7f"
                                               "ELF",
                                               4));
  HANDLE update = BeginUpdateResourceW(L"C:\\out\\setup.exe", FALSE);
  UpdateResourceW(update, L"settings", MAKEINTRESOURCEW(10007), 0, const_cast<char*>("rules"), 5);
  UpdateResourceW(update, L"settings", MAKEINTRESOURCEW(10005), 0, const_cast<char*>("old"), 3);
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));

  ASSERT_TRUE(TrelisInstaller::Inject(L"C:\\out\\setup.exe", "{}", "{\"config\": 1}"));
  // The old 10005 is replaced rather than doubled, since both use language 0, and 10007 stays.
  EXPECT_EQ(winsim::resource::Image::Load(Host(L"C:\\out\\setup.exe")).Resources(),
            (std::map<std::string, std::string>{{"DOWNLOAD/10000/0", "{}"},
                                                {"SETTINGS/10005/0", "{\"config\": 1}"},
                                                {"SETTINGS/10007/0", "rules"}}));
}

TEST_F(InjectTest, FailuresAreLogged) {
  LogCapture log;
  EXPECT_FALSE(TrelisInstaller::Inject(L"C:\\out\\missing.exe", "{}", "{}"));
  EXPECT_EQ(log.Count("Failed to BeginUpdateResource C:\\out\\missing.exe LastError: 2"), 1u) << log.Text();

  WriteFile(L"C:\\out\\setup.exe", std::string("\x7f"
                                               "ELF",
                                               4));
  SetSetting("/failures/UpdateResourceW", "8");
  EXPECT_FALSE(TrelisInstaller::Inject(L"C:\\out\\setup.exe", "{}", "{}"));
  EXPECT_EQ(log.Count("Failed to UpdateResource DOWNLOAD, LastError: 8"), 1u);
  // Cleared so that the next run gets as far as EndUpdateResourceW.
  SetSetting("/failures/UpdateResourceW", "false");
  SetSetting("/failures/EndUpdateResourceW", "112");
  EXPECT_FALSE(TrelisInstaller::Inject(L"C:\\out\\setup.exe", "{}", "{}"));
  EXPECT_EQ(log.Count("Failed to EndUpdateResource, LastError: 112"), 1u);
  EXPECT_TRUE(winsim::resource::Image::Load(Host(L"C:\\out\\setup.exe")).Resources().empty());
}

}  // namespace
