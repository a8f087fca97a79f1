// The engine's selectors against a reference implementation: each fixture
// page is asked every selector of the list, here and by soupsieve, and the
// answers (the matching elements in document order, or a bad selector) must
// be the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <winsim/testing/html_page.h>
#include <winsim/text.h>

namespace html {
namespace {

using winsim::testing::HtmlPage;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The element as the reference names it: its id, else "<tag>".
std::string Name(HELEMENT he) {
  std::wstring id;
  if (GetAttributeByName(he, "id", &id, nullptr) == DOM_OK && !id.empty()) return winsim::ToUtf8(id);
  std::string tag;
  GetElementType(he, &tag);
  return "<" + tag + ">";
}

BOOL Append(HELEMENT he, void* param) {
  static_cast<std::vector<HELEMENT>*>(param)->push_back(he);
  return FALSE;
}

// The engine's answer in the reference's form; the root counts as a match too.
std::string EngineAnswer(HELEMENT root, const std::string& selector) {
  std::vector<HELEMENT> found;
  HELEMENT self = nullptr;
  if (SelectParent(root, selector.c_str(), 1, &self) != DOM_OK) return "bad selector";
  if (self) found.push_back(self);
  if (SelectElements(root, selector.c_str(), &Append, &found) != DOM_OK) return "bad selector";
  std::string answer;
  for (HELEMENT he : found) answer += (answer.empty() ? "" : " ") + Name(he);
  return answer;
}

std::string ReferenceAnswers(const std::string& page, const std::string& selectors) {
  const std::string command =
      std::string(QUORVEL_PYTHON3) + " '" + SELECTOR_REFERENCE + "' '" + page + "' '" + selectors + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
  return output;
}

class SelectorReferenceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SelectorReferenceTest, AnswersAsTheReferenceDoes) {
  const std::string folder = SELECTOR_FIXTURES;
  const std::string page = folder + "/" + GetParam();
  const std::string list = folder + "/selectors.txt";
  const auto selectors = Lines(ReadText(list));
  const auto expected = Lines(ReferenceAnswers(page, list));
  ASSERT_EQ(expected.size(), selectors.size()) << "the reference answered every selector";

  HtmlPage html({{L"ui/page.htm", ReadText(page)}});
  html.Load(L"ui/page.htm");
  for (std::size_t i = 0; i < selectors.size(); ++i)
    EXPECT_EQ(EngineAnswer(html.Root(), selectors[i]), expected[i]) << selectors[i];
}

INSTANTIATE_TEST_SUITE_P(Pages, SelectorReferenceTest, ::testing::Values("lists.htm", "forms.htm"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace html
