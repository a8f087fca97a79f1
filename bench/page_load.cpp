// Loading and querying a generated page of a few thousand elements, against
// gumbo's bare parse of the same bytes.
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <winsim/html.h>

namespace {

constexpr int kRows = 1500;
constexpr int kRounds = 15;
constexpr double kGoal = 3.0;

std::string GeneratePage() {
  std::string page =
      "<html><head><style>.row.off { display: none } .row > .name { visibility: visible }"
      " @media locale == \"ja\" { .name { display: none } }</style></head><body>";
  for (int i = 0; i < kRows; ++i) {
    std::string n = std::to_string(i);
    page += "<div .row #r" + n + (i % 7 == 0 ? " class=\"off\"" : "") + "><span .name localize>Item &quot;" +
            n + "&quot;</span><button .btn #b" + n + ">Go</button></div>";
  }
  return page +
         "<select type=\"tree\" "
         "multiple=\"checks\"><option>a<option>b</option></option></select></body></html>";
}

template <typename F>
double Best(F&& f) {
  double best = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

BOOL Count(html::HELEMENT he, void* param) {
  ++*static_cast<int*>(param);
  return FALSE;
}

BOOL CheckVisible(html::HELEMENT he, void* param) {
  BOOL visible = FALSE;
  html::IsElementVisible(he, &visible);
  *static_cast<int*>(param) += visible;
  return FALSE;
}

}  // namespace

int main() {
  const std::string page = GeneratePage();
  html::SetMessageSink([](std::wstring_view, std::wstring_view) {});

  double gumbo = Best([&] {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  });

  int buttons = 0, shown = 0;
  auto hwnd = reinterpret_cast<HWND>(0x100);
  double engine = Best([&] {
    buttons = shown = 0;
    html::LoadHtml(hwnd, reinterpret_cast<const BYTE*>(page.data()), static_cast<UINT>(page.size()),
                   L"app://base/ui/bench.htm");
    html::HELEMENT root = nullptr;
    html::GetRootElement(hwnd, &root);
    html::SelectElements(root, ".row > .btn", &Count, &buttons);
    html::SelectElements(root, "#r10 .name, #r700 .name, #r1400 .name, .row.off", &CheckVisible, &shown);
    std::string inner;
    html::GetElementHtml(root, FALSE, &inner);
    BOOL handled;
    html::ProcND(hwnd, 0x0002, 0, 0, &handled);
  });

  std::printf("page: %zu bytes, %d buttons, %d shown\n", page.size(), buttons, shown);
  std::printf("gumbo parse: %.2f ms\nengine load and query: %.2f ms\n", gumbo, engine);
  std::printf("page_load: ratio %.2f (goal %.1f)\n", engine / gumbo, kGoal);
  return buttons == kRows ? 0 : 1;
}
