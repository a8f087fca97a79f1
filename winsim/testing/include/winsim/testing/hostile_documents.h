// The hostile shapes of documents, for every reader of pages, style sheets,
// package tables and reply bodies: inputs each part of which passes every
// per-item check, and which run away only together. A kit that reads such a
// document runs its rows over these shapes and states the bound it expects.
//
//   HtmlPage page{winsim::testing::ImportFanOut(L"p0.htm", 8, 4)};
//   server.Serve("/endless", winsim::testing::EndlessReply(winsim::testing::EndlessBody::Fast));
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include <winsim/testing/http_server.h>

namespace winsim::testing {

// Documents by their names in one folder.
using Documents = std::map<std::wstring, std::string>;

// `text` `count` times over.
inline std::string Repeated(std::string_view text, std::size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// Import fan-out: `page` links s0.css, and the sheets s0.css ... s<levels>.css
// each import the next `fanOut` times.
inline Documents ImportFanOut(const std::wstring& page, int levels, int fanOut) {
  Documents documents{
      {page, "<html><head><link rel=\"stylesheet\" href=\"s0.css\"></head><body>x</body></html>"}};
  for (int i = 0; i <= levels; ++i)
    documents[L"s" + std::to_wstring(i) + L".css"] =
        Repeated("@import \"s" + std::to_string(i + 1) + ".css\";\n", static_cast<std::size_t>(fanOut)) +
        "p { color: red }";
  return documents;
}

// Rules x elements: `page` holds `rules` rules that all apply to each of its
// `elements` elements.
inline Documents RulesOverElements(const std::wstring& page, int rules, int elements) {
  return {
      {page, "<html><head><style>" + Repeated("div p { display: block }\n", static_cast<std::size_t>(rules)) +
                 "</style></head><body>" +
                 Repeated("<div><p>x</p></div>", static_cast<std::size_t>(elements / 2)) + "</body></html>"}};
}

// A page as large as one load keeps, its elements and bytes nearly all
// spent: 49,000 paragraphs, each with an attribute of 60 characters, that a
// reader of the whole page (a dump, a picture) writes out one by one.
inline Documents LargestPage(const std::wstring& page) {
  return {{page, "<html><body>" + Repeated("<p data-v=\"" + std::string(60, 'v') + "\">x</p>", 49000) +
                     "</body></html>"}};
}

// A list inside a negation: `page` holds one rule "p:not(.a0, ..., .a<members - 1>)"
// over `elements` paragraphs.
inline Documents NegatedListOverElements(const std::wstring& page, int members, int elements) {
  std::string list;
  for (int i = 0; i < members; ++i) list += (i ? ",.a" : ".a") + std::to_string(i);
  return {{page, "<html><head><style>p:not(" + list + ") { display: none }</style></head><body>" +
                     Repeated("<p>x</p>", static_cast<std::size_t>(elements)) + "</body></html>"}};
}

// Nested negations: `page` holds one rule "p:not(:not(... :not(.x *) ... *) *)"
// of `levels` negations over `depth` nested <div> (the outermost of class "x")
// around a paragraph; `selector` is the rule's selector.
inline std::string NestedNegationSelector(int levels) {
  std::string inner = ".x *";
  for (int i = 1; i < levels; ++i) inner = ":not(" + inner + ") *";
  return "p:not(" + inner + ")";
}
inline Documents NestedNegations(const std::wstring& page, int levels, int depth) {
  const auto count = static_cast<std::size_t>(depth - 1);
  return {{page, "<html><head><style>" + NestedNegationSelector(levels) +
                     " { display: none }</style></head><body><div class=\"x\">" + Repeated("<div>", count) +
                     "<p id=\"inner\">x</p>" + Repeated("</div>", count) + "</div></body></html>"}};
}

// Substring tests over large attributes: `page` holds `rules` rules
// [data-v*="<text of `testChars` characters>"] over `paragraphs` paragraphs
// whose data-v holds `attributeBytes` characters that almost match each test.
inline Documents LongAttributeTests(const std::wstring& page, int rules, std::size_t testChars,
                                    int paragraphs, std::size_t attributeBytes) {
  std::string sheet;
  for (int i = 0; i < rules; ++i)
    sheet +=
        "[data-v*=\"" + std::string(testChars - 1, 'a') + std::to_string(i % 10) + "\"] { display: none }\n";
  const std::string paragraph = "<p data-v=\"" + std::string(attributeBytes, 'a') + "\">x</p>";
  return {{page, "<html><head><style>" + sheet + "</style></head><body>" +
                     Repeated(paragraph, static_cast<std::size_t>(paragraphs)) + "</body></html>"}};
}

// Chained deep frames: pages <stem>0.htm ... <stem><pages - 1>.htm, each
// holding `levels` nested <div class="d"> around a frame of the next page;
// the last one holds `innermost` in place of its frame.
inline Documents ChainedDeepFrames(const std::string& stem, int pages, int levels,
                                   const std::string& innermost) {
  Documents documents;
  const auto count = static_cast<std::size_t>(levels);
  for (int i = 0; i < pages; ++i) {
    const std::string inside =
        i + 1 < pages ? "<frame src=\"" + stem + std::to_string(i + 1) + ".htm\"></frame>" : innermost;
    documents[std::wstring(stem.begin(), stem.end()) + std::to_wstring(i) + L".htm"] =
        "<html><head></head><body>" + Repeated("<div class=\"d\">", count) + inside +
        Repeated("</div>", count) + "</body></html>";
  }
  return documents;
}

// Frame fan-out: `page` holds `frames` frames of `framed`, which, when it is
// another page, holds one paragraph.
inline Documents ManyFrames(const std::wstring& page, int frames, const std::wstring& framed) {
  const std::string src(framed.begin(), framed.end());
  Documents documents{
      {page, "<html><body>" +
                 Repeated("<frame src=\"" + src + "\"></frame>", static_cast<std::size_t>(frames)) +
                 "</body></html>"}};
  documents.emplace(framed, "<html><body><p>x</p></body></html>");
  return documents;
}

// Parent-first deep tables: Directory rows in the archive form of a table
// (tab-separated, CRLF-ended), `count` folders named `name`, "d0" below
// `parent` and each further one below the one before it, every row listed
// after its parent's, so a reader that remembers what it resolved reaches
// each row one level down.
inline std::string ParentFirstDirectoryChain(const std::string& parent, std::size_t count,
                                             const std::string& name) {
  std::string rows;
  std::string above = parent;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = "d" + std::to_string(i);
    rows += id + "\t" + above + "\t" + name + "\r\n";
    above = id;
  }
  return rows;
}

// Child-first deep tables: the rows of ParentFirstDirectoryChain listed
// deepest first, so that a reader reaches the whole chain from its first row.
inline std::string ChildFirstDirectoryChain(const std::string& parent, std::size_t count,
                                            const std::string& name) {
  std::string rows;
  for (std::size_t i = count; i-- > 0;)
    rows += "d" + std::to_string(i) + "\t" + (i == 0 ? parent : "d" + std::to_string(i - 1)) + "\t" + name +
            "\r\n";
  return rows;
}

// Many rows of one table: Property rows in the archive form, "P0" ... "P<count - 1>", each of a short value.
inline std::string ManyPropertyRows(std::size_t count) {
  std::string rows;
  for (std::size_t i = 0; i < count; ++i)
    rows += "P" + std::to_string(i) + "\tvalue " + std::to_string(i) + "\r\n";
  return rows;
}

// Many files of one cabinet: `count` files of one byte, named "f0" ... "f<count - 1>", made in `folder` for a
// cabinet tool to pack.
inline void MakeOneByteFiles(const std::filesystem::path& folder, std::size_t count) {
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i < count; ++i)
    std::ofstream(folder / ("f" + std::to_string(i)), std::ios::binary) << 'x';
}

// Many small values beside one large one, for every reader of a registry key:
// value names "v0" ... "v<small - 1>" of four bytes each, and "large" of
// `largeBytes` bytes.
inline std::map<std::wstring, std::string> ManySmallValuesAndOneLarge(std::size_t small,
                                                                      std::size_t largeBytes) {
  std::map<std::wstring, std::string> values;
  for (std::size_t i = 0; i < small; ++i) values[L"v" + std::to_wstring(i)] = "1234";
  values[L"large"] = std::string(largeBytes, 'x');
  return values;
}

// A streaming endless body, for every reader of a body of unknown length:
// sent without a length at full speed, or trickling at 10 KiB a second (above
// any download floor), for ever.
enum class EndlessBody { Fast, Trickling };
inline TestHttpServer::Reply EndlessReply(EndlessBody kind) {
  TestHttpServer::Reply reply;
  reply.generatedBytes = std::numeric_limits<std::uint64_t>::max();
  reply.noLength = true;
  if (kind == EndlessBody::Trickling) {
    reply.trickleMilliseconds = 100;
    reply.trickleBytes = 1024;
  }
  return reply;
}

}  // namespace winsim::testing
