/*
 * Turns HTML source into Element trees with gumbo, and writes such trees back as HTML. Parsing
 * keeps two copies of the source: Prescan renames tags in one and finds where to cut, gumbo reads
 * that copy, and Converter uses gumbo's offsets to take names and source text from the untouched
 * one, so both must stay equally long. Writing prefers the stored source text and builds markup
 * from the tag, attributes and text only where none is stored. The tree walks in both directions
 * use explicit stacks instead of recursion.
 */
#include "markup.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>

#include <winsim/text.h>

#include "ascii_text.h"

namespace html {
namespace {

struct Rename {
  std::string_view name, stand_in;
};
// Same lengths, so that gumbo's offsets point at the source's own tags.
constexpr std::array<Rename, 4> kRenames{{
    {"frame", "fr-me"},
    {"select", "se-ect"},
    {"option", "op-ion"},
    {"optgroup", "op-group"},
}};

// Prescan does not count these as open, and Serialize writes no end tag for them.
constexpr std::array<std::string_view, 14> kVoid{"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                                 "input", "link", "meta", "param", "source", "track", "wbr"};
// Elements whose content is text up to their end tag (in HTML content only).
constexpr std::array<std::string_view, 5> kRawText{"script", "style", "textarea", "title", "xmp"};
// Tags a sibling of the same name closes (only for counting nesting).
constexpr std::array<std::string_view, 7> kSelfClosing{"li", "p", "dt", "dd", "tr", "td", "th"};
// Formatting elements: a misnested end tag of one leaves what it holds open.
constexpr std::array<std::string_view, 14> kFormatting{"a",    "b", "big",   "code",   "em",     "font", "i",
                                                       "nobr", "s", "small", "strike", "strong", "tt",   "u"};
// Elements whose content is foreign: "/>" closes a tag there, raw text is markup.
constexpr std::array<std::string_view, 2> kForeign{"svg", "math"};

// Compares exactly, so `name` must already be lower case.
template <size_t N>
bool In(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The cast matters: std::isspace is undefined for a negative char, which a byte of UTF-8 text can
// be.
bool IsTagNameEnd(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '>';
}

// Index of the '>' ending the tag whose attributes start at `pos`, read as an
// HTML5 tokenizer reads attributes: a quote opens a value only where a value
// starts (so `a=="x>` ends at its '>').
size_t TagEnd(const std::string& s, size_t pos) {
  // In `<a title="x>y">` the first '>' falls in Quoted and is passed over. A '/' separates
  // attributes, but in an unquoted value such as href=a/b it belongs to the value.
  enum class State { BeforeName, Name, AfterName, BeforeValue, Quoted, Unquoted } state = State::BeforeName;
  char quote = 0;
  for (size_t i = pos; i < s.size(); ++i) {
    const char c = s[i];
    const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
    switch (state) {
      case State::BeforeName:
        if (c == '>') return i;
        if (!blank && c != '/') state = State::Name;
        break;
      case State::Name:
        if (c == '>') return i;
        if (blank) state = State::AfterName;
        if (c == '/') state = State::BeforeName;
        if (c == '=') state = State::BeforeValue;
        break;
      case State::AfterName:
        if (c == '>') return i;
        if (c == '/') state = State::BeforeName;
        if (c == '=') state = State::BeforeValue;
        if (!blank && c != '/' && c != '=') state = State::Name;
        break;
      case State::BeforeValue:
        if (c == '>') return i;
        if (c == '"' || c == '\'') {
          quote = c;
          state = State::Quoted;
        } else if (!blank) {
          state = State::Unquoted;
        }
        break;
      case State::Quoted:
        // A new name may follow the closing quote without a blank, as in a="1"b="2".
        if (c == quote) state = State::BeforeName;
        break;
      case State::Unquoted:
        if (c == '>') return i;
        if (blank) state = State::BeforeName;
        break;
    }
  }
  return std::string::npos;
}

// The offset after the comment that starts at `pos` ("<!--"): "<!-->" and
// "<!--->" are whole comments, and "--!>" ends one as "-->" does.
size_t CommentEnd(const std::string& s, size_t pos) {
  if (s.compare(pos, 5, "<!-->") == 0) return pos + 5;
  if (s.compare(pos, 6, "<!--->") == 0) return pos + 6;
  const size_t plain = s.find("-->", pos + 4);
  const size_t bang = s.find("--!>", pos + 4);
  if (plain == std::string::npos && bang == std::string::npos) return s.size();
  // npos is the largest size_t, so this also picks the right end when one form is absent: for
  // "<!--a--!>" plain is npos, bang is 5 and the answer is 9.
  return plain < bang ? plain + 3 : bang + 4;
}

// Answers the offset of the "</" itself, so that Prescan reads the end tag next and closes the
// element. The name must end where the tag's does: "</styles>" does not close style. Without a
// match the text runs to the end of the source.
size_t FindEndTag(const std::string& s, size_t pos, std::string_view name) {
  for (size_t i = s.find("</", pos); i != std::string::npos; i = s.find("</", i + 2)) {
    if (i + 2 + name.size() <= s.size() &&
        LowerAscii(std::string_view(s).substr(i + 2, name.size())) == name &&
        (i + 2 + name.size() == s.size() || IsTagNameEnd(s[i + 2 + name.size()])))
      return i;
  }
  return s.size();
}

// How many attributes the tag's text from `pos` to `end` may hold: its runs of
// non-blanks, at least as many as its attributes.
int AttributesAtMost(const std::string& s, size_t pos, size_t end) {
  // Blanks inside a quoted value split it too: title="a b c" makes three runs.
  int runs = 0;
  bool blank = true;
  for (size_t i = pos; i < end; ++i) {
    const bool now = std::isspace(static_cast<unsigned char>(s[i])) != 0;
    if (blank && !now) ++runs;
    blank = now;
  }
  return runs;
}

// Renames the tags gumbo would restructure and counts nesting and attributes;
// answers the offset where either passes its limit (the source is cut there,
// for `reason`; `elementsCut` when for the count of elements), or npos. The
// count never falls below the depth gumbo builds, whose time grows with the
// square of it. gumbo compares each attribute with those before it, so a
// tag's attributes are bounded too; and past `maxElements` start tags the
// source is cut, so that parsing a page costs no more than what its reader
// keeps.
size_t Prescan(std::string& s, int depth, int limit, std::size_t maxElements, std::wstring& reason,
               bool& elementsCut) {
  std::vector<std::string> open;
  std::size_t elements = 0;
  const auto inForeign = [&open] {
    return std::any_of(open.begin(), open.end(), [](const std::string& name) { return In(kForeign, name); });
  };
  size_t i = 0;
  while ((i = s.find('<', i)) != std::string::npos) {
    if (s.compare(i, 4, "<!--") == 0) {
      i = CommentEnd(s, i);
      continue;
    }
    if (i + 1 < s.size() && (s[i + 1] == '!' || s[i + 1] == '?')) {
      size_t end = s.find('>', i);
      i = end == std::string::npos ? s.size() : end + 1;
      continue;
    }
    bool closing = i + 1 < s.size() && s[i + 1] == '/';
    size_t nameStart = i + 1 + (closing ? 1 : 0);
    // A '<' with no letter after it, as in "a < 5", opens no tag.
    if (nameStart >= s.size() || !std::isalpha(static_cast<unsigned char>(s[nameStart]))) {
      ++i;
      continue;
    }
    size_t nameEnd = nameStart;
    while (nameEnd < s.size() && !IsTagNameEnd(s[nameEnd])) ++nameEnd;
    std::string name = LowerAscii(std::string_view(s).substr(nameStart, nameEnd - nameStart));
    size_t end = TagEnd(s, nameEnd);
    // The tag never ends, so no other can follow it; that alone is no reason to cut.
    if (end == std::string::npos) return std::string::npos;
    // Start and end tags are both renamed, so gumbo still pairs them. Equal lengths keep `end`
    // valid, and `name` keeps the real name for the checks below.
    for (const auto& r : kRenames)
      if (name == r.name) s.replace(nameStart, r.stand_in.size(), r.stand_in);
    if (closing) {
      auto it = std::find(open.rbegin(), open.rend(), name);
      // The adoption of a misnested formatting element keeps what it held open.
      const bool misnested = In(kFormatting, name) && it != open.rbegin();
      // std::next(it).base() is the forward iterator to the element `it` points at. With div, ul
      // and li open, "</ul>" erases ul and li.
      if (it != open.rend() && !misnested) open.erase(std::next(it).base(), open.end());
      i = end + 1;
      continue;
    }
    // With maxElements at 2, the third start tag finds the count at 2 and the cut falls on its
    // '<'.
    if (elements++ == maxElements) {
      reason = L"more than " + std::to_wstring(maxElements) + L" elements";
      elementsCut = true;
      return i;
    }
    if (AttributesAtMost(s, nameEnd, end) > kMaxTagAttributes) {
      reason = L"a tag with more than " + std::to_wstring(kMaxTagAttributes) + L" attributes";
      return i;
    }
    // HTML ignores "/>" but on foreign elements.
    const bool foreign = In(kForeign, name) || inForeign();
    bool selfClosed = foreign && s[end - 1] == '/';
    // Looks at the innermost open element only: in "<li>a<li>b" the second li replaces the first,
    // while an li in a ul within an li counts as deeper.
    if (In(kSelfClosing, name) && !open.empty() && open.back() == name) open.pop_back();
    if (!In(kVoid, name) && !selfClosed) {
      // `depth` is the number of levels already above this markup. The test comes before the push,
      // so the sum never passes `limit`.
      if (depth + static_cast<int>(open.size()) >= limit) {
        reason = L"markup nested deeper than " + std::to_wstring(limit) + L" levels";
        return i;
      }
      open.push_back(name);
    }
    // A '<' inside a script or style starts no element, so that text is neither counted nor
    // renamed. The scan resumes at the end tag, which then closes the element.
    i = In(kRawText, name) && !foreign && !selfClosed ? FindEndTag(s, end + 1, name) : end + 1;
  }
  return std::string::npos;
}

std::string TagNameOf(std::string_view startTag) {
  size_t end = 1;
  while (end < startTag.size() && !IsTagNameEnd(startTag[end])) ++end;
  return LowerAscii(startTag.substr(1, end - 1));
}

// Builds Elements from gumbo's nodes. `source` and `parsed` must outlive it, as it keeps only a
// reference and a pointer to them. Each top-level Element goes into result.nodes with a reference
// that the receiver has to release.
class Converter {
 public:
  Converter(const std::string& source, const char* parsed, int depth, ParsedMarkup& result)
      : source_(source), parsed_(parsed), depth_(depth), result_(result) {}

  // Converts the children of `node` (or `node` itself) without recursion.
  void Run(const GumboNode* node, bool includeNode) {
    struct Item {
      const GumboNode* node;
      Element* parent;
      int depth;
    };
    std::vector<Item> stack;
    if (includeNode) {
      stack.push_back({node, nullptr, depth_});
    } else {
      PushChildren(stack, node, nullptr, depth_);
    }
    while (!stack.empty()) {
      Item item = stack.back();
      stack.pop_back();
      // gumbo adds elements the source does not write, such as html or tbody, which Prescan cannot
      // count. A node too deep is dropped with all below it, and its siblings go on.
      if (item.depth > kMaxNesting) {
        result_.cut = L"markup nested deeper than " + std::to_wstring(kMaxNesting) + L" levels";
        continue;
      }
      Element* e = Convert(item.node);
      if (!e) continue;
      if (item.parent) {
        InsertChild(item.parent, e, item.parent->children.size());
      } else {
        AddRef(e);
        result_.nodes.push_back(e);
      }
      if (item.node->type != GUMBO_NODE_ELEMENT) continue;
      // gumbo ignores "/>" on ordinary elements and nests what follows inside them. Those children
      // go to the element's own parent instead: "<x/>b" in a div gives x and the text b as
      // siblings. They are popped before x's later siblings, so the order holds.
      if (e->selfClosed && !IsVoidElement(e->tag)) {
        PushChildren(stack, item.node, item.parent, item.depth);
      } else {
        PushChildren(stack, item.node, e, item.depth + 1);
      }
    }
  }

 private:
  template <typename Stack>
  static void PushChildren(Stack& stack, const GumboNode* node, Element* parent, int depth) {
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    // Pushed last child first, so that the stack gives them back in document order.
    for (unsigned i = children.length; i-- > 0;)
      stack.push_back({static_cast<const GumboNode*>(children.data[i]), parent, depth});
  }

  // An offset into the renamed copy is valid in the source as well, so a piece reading "<fr-me>"
  // comes back as "<frame>". Elements gumbo added have no piece and give an empty string.
  std::string SourceOf(const GumboStringPiece& piece) const {
    if (!piece.data || piece.length == 0) return {};
    return source_.substr(static_cast<size_t>(piece.data - parsed_), piece.length);
  }

  Element* Convert(const GumboNode* node) const {
    switch (node->type) {
      case GUMBO_NODE_ELEMENT:
        return ConvertElement(node->v.element);
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: {
        Element* e = NewText(winsim::FromUtf8(node->v.text.text));
        e->sourceText = SourceOf(node->v.text.original_text);
        return e;
      }
      case GUMBO_NODE_COMMENT: {
        Element* e = NewText(winsim::FromUtf8(node->v.text.text));
        e->kind = Element::Kind::Comment;
        e->sourceText = SourceOf(node->v.text.original_text);
        return e;
      }
      default:
        return nullptr;
    }
  }

  Element* ConvertElement(const GumboElement& g) const {
    std::string startTag = SourceOf(g.original_tag);
    // The written name restores renamed tags and keeps those gumbo does not know; gumbo's own name
    // serves elements without a start tag in the source.
    Element* e = NewElement(startTag.size() > 1 ? TagNameOf(startTag) : gumbo_normalized_tagname(g.tag));
    if (!startTag.empty()) {
      e->selfClosed = startTag.size() >= 2 && startTag.ends_with("/>");
      e->sourceStartTag = std::move(startTag);
    }
    for (unsigned i = 0; i < g.attributes.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(g.attributes.data[i]);
      std::string name = a->name;
      // gumbo lowers names; the shorthand's class and id keep the written case.
      if ((name[0] == '.' || name[0] == '#') && a->original_name.length == name.size())
        name.assign(a->original_name.data, a->original_name.length);
      std::wstring value = winsim::FromUtf8(a->value);
      if (name.size() > 1 && name[0] == '.') {
        const std::wstring* classes = e->FindAttribute("class");
        // Built before the erase below, since `classes` points into the attributes. The attributes
        // class="x" .big .red end as one class, "x big red".
        std::wstring merged = classes && !classes->empty() ? *classes + L" " : std::wstring();
        e->attributes.erase(std::remove_if(e->attributes.begin(), e->attributes.end(),
                                           [](const Element::Attribute& x) { return x.name == "class"; }),
                            e->attributes.end());
        e->attributes.push_back({"class", merged + winsim::FromUtf8(name.substr(1))});
      } else if (name.size() > 1 && name[0] == '#') {
        e->attributes.push_back({"id", winsim::FromUtf8(name.substr(1))});
      } else {
        e->attributes.push_back({std::move(name), std::move(value)});
      }
    }
    return e;
  }

  const std::string& source_;
  const char* parsed_;
  int depth_;
  ParsedMarkup& result_;
};

// In a div context gumbo would drop "<tr>" and "<td>" tags and keep just their content, so table
// parts need their own context.
GumboTag ContextTag(const std::string& context) {
  for (const char* tag : {"table", "tbody", "thead", "tfoot", "tr"})
    if (context == tag) return gumbo_tag_enum(tag);
  return GUMBO_TAG_DIV;
}

ParsedMarkup Parse(std::string_view utf8, const std::string* context, int depth, std::size_t maxElements) {
  ParsedMarkup result;
  std::string source(utf8);
  std::string parsed = source;
  std::wstring reason;
  size_t cut = Prescan(parsed, depth, kMaxNesting, maxElements, reason, result.elementsCut);
  if (cut != std::string::npos) {
    result.cut = reason + L" at byte " + std::to_wstring(cut);
    // Both copies are cut at the same offset; what stands before it is still parsed.
    source.resize(cut);
    parsed.resize(cut);
  }
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  if (context) options.fragment_context = ContextTag(*context);
  GumboOutput* output = gumbo_parse_with_options(&options, parsed.data(), parsed.size());
  // Must run before the output is destroyed, since the nodes belong to it. A page yields the root
  // itself, a fragment the children of the root gumbo puts around it.
  Converter(source, parsed.data(), depth, result).Run(output->root, context == nullptr);
  gumbo_destroy_output(&options, output);
  return result;
}

// Attribute values are written in double quotes, so '"' is escaped there and '<' may stay: a<"
// becomes a<&quot; in an attribute and a&lt;" in text.
std::string EscapeText(std::string_view text, bool attribute) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += attribute ? "<" : "&lt;";
        break;
      case '>':
        out += attribute ? ">" : "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A page loaded into a frame has a document of its own, so it does not count as the frame's
// content.
bool HasOwnChildren(const Element* e) {
  return std::any_of(e->children.begin(), e->children.end(),
                     [e](const Element* c) { return c->document == e->document; });
}

// A stored source tag is written as it stands: attributes changed while it is set do not show in
// the output.
void StartTag(const Element* e, std::string& out) {
  if (e->sourceStartTag) {
    out += *e->sourceStartTag;
    return;
  }
  out += "<" + e->tag;
  for (const auto& a : e->attributes) {
    out += " " + a.name;
    if (!a.value.empty()) out += "=\"" + EscapeText(winsim::ToUtf8(a.value), true) + "\"";
  }
  out += e->selfClosed && !HasOwnChildren(e) ? " />" : ">";
}

void Serialize(const Element* top, bool outer, std::string& out) {
  struct Frame {
    const Element* node;
    size_t next;
  };
  std::vector<Frame> stack;
  auto open = [&](const Element* e) {
    if (e->kind == Element::Kind::Text) {
      out += e->sourceText ? *e->sourceText : EscapeText(winsim::ToUtf8(e->text), false);
    } else if (e->kind == Element::Kind::Comment) {
      out += e->sourceText ? *e->sourceText : "<!--" + winsim::ToUtf8(e->text) + "-->";
    } else {
      StartTag(e, out);
      // What is pushed here gets its children and an end tag later; the rest is complete with its
      // start tag.
      if (!IsVoidElement(e->tag) && !(e->selfClosed && !HasOwnChildren(e))) stack.push_back({e, 0});
    }
  };
  if (outer) {
    open(top);
  } else if (top->IsElement()) {
    // No start tag is written for the top, and its end tag is left out below to match. A text or
    // comment has no inner HTML, so `out` stays as it was.
    stack.push_back({top, 0});
  }
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.node->children.size()) {
      if (frame.node != top || outer) out += "</" + frame.node->tag + ">";
      stack.pop_back();
      continue;
    }
    // `frame` refers into the vector, which `open` may grow and move, so the index advances first
    // and `frame` is not used after that call.
    const Element* child = frame.node->children[frame.next++];
    if (child->document == frame.node->document) open(child);
  }
}

}  // namespace

bool IsVoidElement(std::string_view tag) {
  return In(kVoid, tag);
}

ParsedMarkup ParsePage(std::string_view utf8, std::size_t maxElements) {
  return Parse(utf8, nullptr, 0, maxElements);
}

// `depth` is the level at which the fragment will be placed, so the nesting limit covers the whole
// tree. The count of elements is in effect unlimited.
ParsedMarkup ParseFragment(std::string_view utf8, const std::string& context, int depth) {
  return Parse(utf8, &context, depth, std::numeric_limits<std::size_t>::max());
}

std::string OuterHtml(const Element* e) {
  std::string out;
  Serialize(e, true, out);
  return out;
}

std::string InnerHtml(const Element* e) {
  std::string out;
  Serialize(e, false, out);
  return out;
}

}  // namespace html
