// Markup to nodes with gumbo, keeping the nesting the markup wrote.
//
// gumbo applies the HTML5 tree rules, which drop a `frame` outside a
// frameset, close an `option` when another starts and ignore "/>" on other
// than void elements. Before parsing, the names of frame, select, option and
// optgroup tags are replaced by same-length names gumbo treats as plain
// elements (so every source offset stays valid and tags are read back from
// the source); after parsing, an element written "<x/>" gives its children
// back to its parent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "element.h"

namespace html {

struct ParsedMarkup {
  std::vector<Element*> nodes;  // each referenced once; the caller owns them
  // Why the markup was cut ("markup nested deeper than 512 levels"); nothing when whole.
  std::optional<std::wstring> cut;
  bool elementsCut = false;  // cut at the element past the most asked for
};

// A whole page: one `html` root node, of at most about `maxElements` elements
// written in the source (the parser may add a few, as html, head and body).
ParsedMarkup ParsePage(std::string_view utf8, std::size_t maxElements);
// Content for an element that stands `depth` levels deep and whose tag is `context`.
ParsedMarkup ParseFragment(std::string_view utf8, const std::string& context, int depth);

// Serialisation, as the source wrote it where nothing changed since.
std::string OuterHtml(const Element* e);
std::string InnerHtml(const Element* e);

bool IsVoidElement(std::string_view tag);

}  // namespace html
