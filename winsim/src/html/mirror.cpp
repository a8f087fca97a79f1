#include "mirror.h"

#include <cctype>
#include <utility>
#include <vector>

#include <winsim/text.h>

#include "ascii_text.h"
#include "cascade.h"
#include "input.h"
#include "loader.h"
#include "selector.h"
#include "widgets.h"
#include "window_state.h"

namespace html {
namespace {

// @media blocks nest at most this deep in a translated sheet; deeper ones are dropped.
constexpr int kMaxNesting = 32;

// Rules of the mirror before the page's own: what the engine hides stays
// hidden, a page is as large as its window and does not scroll as a whole
// (the engine lays out nothing, so a browser's other text metrics must not
// add scroll bars), and the renamed elements keep the engine's boxes. A drop-down
// select (one that is no list: neither "multiple" nor "size") shows its
// current option alone, or its first when none is current, as the engine
// draws it closed.
constexpr char kBaseSheet[] =
    "[winsim-hidden]{display:none!important}"
    "html{overflow:hidden}"
    "winsim-select{display:inline-block}"
    "winsim-option{display:block}"
    "winsim-select:not([multiple]):not([size])>winsim-option:not([state-current]){display:none}"
    "winsim-select:not([multiple]):not([size]):not(:has(>winsim-option[state-current]))>"
    "winsim-option:first-of-type{display:block}"
    "iframe[winsim-frame]{border:0;display:block;width:100%;height:100%}";

bool IsVoid(std::string_view tag) {
  static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",    "embed", "hr", "img",
                                               "input", "link", "meta", "source", "track", "wbr"};
  for (std::string_view v : kVoid)
    if (tag == v) return true;
  return false;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool IsAsciiNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// The elements a browser gets under their own names: text, tables, lists and
// the controls that hold no list. Nothing that embeds or loads content, runs,
// submits, switches the browser's parser to another language (svg, math) or
// reads its text raw; the engine's own select and option are laid out by it.
bool IsAllowedTag(std::string_view tag) {
  static constexpr std::string_view kAllowed[] = {
      "a",       "abbr",    "address", "article", "aside", "b",        "big",      "blockquote", "body",
      "br",      "button",  "caption", "center",  "cite",  "code",     "col",      "colgroup",   "dd",
      "del",     "details", "div",     "dl",      "dt",    "em",       "fieldset", "figcaption", "figure",
      "font",    "footer",  "h1",      "h2",      "h3",    "h4",       "h5",       "h6",         "head",
      "header",  "hr",      "html",    "i",       "img",   "input",    "ins",      "kbd",        "label",
      "legend",  "li",      "main",    "mark",    "nav",   "nobr",     "ol",       "p",          "pre",
      "q",       "s",       "samp",    "section", "small", "span",     "strong",   "style",      "sub",
      "summary", "sup",     "table",   "tbody",   "td",    "textarea", "tfoot",    "th",         "thead",
      "title",   "tr",      "u",       "ul",      "var",   "wbr"};
  for (std::string_view allowed : kAllowed)
    if (tag == allowed) return true;
  return false;
}

// The name a browser gets for an engine tag: an element of the allow list
// keeps its name, an engine frame becomes an inline frame of the mirror, and
// any other element comes as an inert "winsim-" one with its content.
std::string TagName(const std::string& tag) {
  if (tag == "frame") return "iframe";
  if (IsAllowedTag(tag)) return tag;
  bool valid = !tag.empty() && std::isalpha(static_cast<unsigned char>(tag[0]));
  for (char c : tag)
    valid = valid && (std::islower(static_cast<unsigned char>(c)) ||
                      std::isdigit(static_cast<unsigned char>(c)) || c == '-');
  return valid ? "winsim-" + tag : "winsim-element";
}

// The attributes a page keeps as written; style, src, href and the engine's
// states are written by the mirror itself.
bool IsAllowedAttribute(std::string_view name) {
  static constexpr std::string_view kAllowed[] = {
      "align",       "alt",      "bgcolor", "border",    "cellpadding", "cellspacing", "class",
      "color",       "cols",     "colspan", "dir",       "face",        "for",         "height",
      "hidden",      "id",       "lang",    "maxlength", "name",        "nowrap",      "open",
      "placeholder", "readonly", "role",    "rows",      "rowspan",     "size",        "span",
      "start",       "tabindex", "title",   "type",      "valign",      "width"};
  if (name.starts_with("aria-") || name.starts_with("data-")) return true;
  for (std::string_view allowed : kAllowed)
    if (name == allowed) return true;
  return false;
}

// The prefix of a page's other attributes: under it a browser gives them no
// meaning, and the page's sheets still test them (a dimmed body, a state
// the page's code marks).
constexpr char kOtherAttribute[] = "winsim-attr-";

// Attributes the mirror writes itself, from the engine's states and values
// (a password's value never), or through its own address.
bool IsWrittenByMirror(std::string_view name) {
  static constexpr std::string_view kWritten[] = {"checked", "disabled", "href", "selected",
                                                  "src",     "style",    "value"};
  for (std::string_view written : kWritten)
    if (name == written) return true;
  return name.starts_with("winsim-") || name.starts_with("state-");
}

// Whether a page's other attribute comes to the browser: one the mirror does
// not write itself, no handler, and a plain word as its value (letters,
// digits, blanks, '-', '_', '.'), never an address or code.
bool IsPlainMarker(std::string_view name, std::string_view value) {
  if (name.starts_with("on") || IsWrittenByMirror(name)) return false;
  for (char c : value)
    if (!IsAsciiNameChar(c) && c != ' ' && c != '.') return false;
  return true;
}

// Whether an attribute test of a page's sheet names an attribute the mirror
// writes under its own name.
bool IsOwnNameInSheets(std::string_view name) {
  return IsAllowedAttribute(name) || IsWrittenByMirror(name);
}

// A link a browser may follow: relative, a fragment, or http, https or mailto,
// its scheme read as a browser reads it (blanks and control characters inside
// it do not count).
bool IsSafeLink(std::string_view href) {
  std::string compact;
  for (char c : href)
    if (static_cast<unsigned char>(c) > 0x20)
      compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t colon = compact.find(':');
  if (colon == std::string::npos) return true;
  if (compact.find_first_of("/?#") < colon) return true;
  const std::string scheme = compact.substr(0, colon);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool IsAttributeName(std::string_view name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name)
    if (!IsAsciiNameChar(c) && c != ':' && c != '.') return false;
  return true;
}

std::string Escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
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

std::string PercentEncoded(const std::wstring& url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : winsim::ToUtf8(url)) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool IsDataUrl(std::string_view address) {
  size_t start = 0;
  while (start < address.size() && std::isspace(static_cast<unsigned char>(address[start]))) ++start;
  return LowerAscii(address.substr(start, 5)) == "data:";
}

std::string FileLink(const std::string& links, const std::wstring& base, const std::string& address) {
  return links + "file?url=" + PercentEncoded(ResolveUrl(base, winsim::FromUtf8(address)));
}

// Declarations with every url() through the mirror's file address.
std::string TranslateUrls(std::string_view text, const std::wstring& base, const std::string& links) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = pos;
    while (at + 4 <= text.size() && !StartsWithNoCase(text.substr(at), "url(")) ++at;
    if (at + 4 > text.size()) break;
    if (at >= text.size()) break;
    size_t start = at + 4;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    std::string address;
    size_t close = std::string_view::npos;
    if (start < text.size() && (text[start] == '"' || text[start] == '\'')) {
      const size_t end = text.find(text[start], start + 1);
      if (end == std::string_view::npos) break;
      address = std::string(text.substr(start + 1, end - start - 1));
      close = text.find(')', end);
    } else {
      close = text.find(')', start);
      if (close != std::string_view::npos) address = std::string(text.substr(start, close - start));
      while (!address.empty() && std::isspace(static_cast<unsigned char>(address.back()))) address.pop_back();
    }
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    if (IsDataUrl(address) && address.find_first_of("\"\\\n") == std::string::npos)
      out += "url(\"" + address + "\")";
    else
      out += "url(\"" + FileLink(links, base, address) + "\")";
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

// A selector with the engine's states as attribute tests and its renamed
// elements under their new names; strings and attribute tests as written.
std::string TranslateSelector(std::string_view prelude) {
  std::string out;
  bool compoundStart = true;
  for (size_t i = 0; i < prelude.size();) {
    const char c = prelude[i];
    if (c == '"' || c == '\'' || c == '[') {
      const size_t end = c == '[' ? FindTopLevel(prelude, i + 1, "]") : prelude.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? prelude.size() : std::min(end + 1, prelude.size());
      size_t name = i + 1;
      if (c == '[')
        while (name < stop && std::isspace(static_cast<unsigned char>(prelude[name]))) ++name;
      size_t nameEnd = name;
      while (c == '[' && nameEnd < stop && IsAsciiNameChar(prelude[nameEnd])) ++nameEnd;
      if (nameEnd > name && !IsOwnNameInSheets(LowerAscii(prelude.substr(name, nameEnd - name)))) {
        out.append(prelude.substr(i, name - i));
        out += kOtherAttribute;
        i = name;
      }
      out.append(prelude.substr(i, stop - i));
      i = stop;
      compoundStart = false;
      continue;
    }
    if (c == '.' || c == '#' || c == ':') {
      size_t end = i + 1;
      if (c == ':' && end < prelude.size() && prelude[end] == ':') ++end;
      while (end < prelude.size() && IsAsciiNameChar(prelude[end])) ++end;
      const std::string name = LowerAscii(prelude.substr(i, end - i));
      if (name == ":checked")
        out += "[state-checked]";
      else if (name == ":disabled")
        out += "[state-disabled]";
      else
        out.append(prelude.substr(i, end - i));
      i = end;
      compoundStart = false;
      continue;
    }
    if (compoundStart && IsAsciiNameChar(c)) {
      size_t end = i;
      while (end < prelude.size() && IsAsciiNameChar(prelude[end])) ++end;
      const std::string name = LowerAscii(prelude.substr(i, end - i));
      out += TagName(name);
      i = end;
      compoundStart = false;
      continue;
    }
    compoundStart = std::isspace(static_cast<unsigned char>(c)) || c == '>' || c == '+' || c == '~' ||
                    c == ',' || c == '(';
    out += c;
    ++i;
  }
  return out;
}

void TranslateSheet(std::string_view css, const std::wstring& url, const MediaVars& vars,
                    const std::string& links, int depth, std::string& out) {
  size_t pos = 0;
  for (;;) {
    while (pos < css.size() &&
           (std::isspace(static_cast<unsigned char>(css[pos])) || css[pos] == '}' || css[pos] == ';'))
      ++pos;
    if (pos >= css.size()) return;
    const bool at = css[pos] == '@';
    const size_t stop = FindTopLevel(css, pos, at ? "{;" : "{");
    if (stop >= css.size()) return;
    const std::string_view prelude = css.substr(pos, stop - pos);
    std::string keyword;
    if (at) {
      size_t end = 1;
      while (end < prelude.size() && IsAsciiNameChar(prelude[end])) ++end;
      keyword = LowerAscii(prelude.substr(1, end - 1));
    }
    if (css[stop] == ';') {
      if (keyword == "import")
        if (const auto address = ImportAddress(prelude.substr(7)); address && !IsDataUrl(*address))
          out += "@import url(\"" + FileLink(links, url, *address) + "\");\n";
      pos = stop + 1;
      continue;
    }
    const size_t close = FindTopLevel(css, stop + 1, "}");
    const std::string_view block = css.substr(stop + 1, std::min(close, css.size()) - stop - 1);
    pos = close + 1;
    if (!at) {
      out += TranslateSelector(prelude) + "{" + TranslateUrls(block, url, links) + "}\n";
    } else if (keyword == "media") {
      if (depth < kMaxNesting && MediaHolds(prelude.substr(6), vars))
        TranslateSheet(block, url, vars, links, depth + 1, out);
    } else if (keyword == "font-face") {
      out += "@font-face{" + TranslateUrls(block, url, links) + "}\n";
    }
  }
}

// Text placed in a style element holds no markup at all: every "<" goes as
// the CSS escape that stands for it, so the element ends only where it does.
std::string InStyleElement(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) out += c == '<' ? std::string("\\3C ") : std::string(1, c);
  return out;
}

class PageWriter {
 public:
  PageWriter(const MirrorSnapshot& snapshot, std::string links)
      : snapshot_(snapshot), links_(std::move(links)) {}

  std::optional<std::string> Write(const Element* root, const GiveUp& giveUp) {
    MatchScope matching(MatchScope::kOperationSteps, giveUp);
    WriteAll(root, giveUp);
    if (giveUp.Now()) return std::nullopt;
    if (matching.Cut())
      Report(L"Error", L"the picture of " + (root->document ? root->document->url : std::wstring()) +
                           L" passes its budget of " + std::to_wstring(matching.steps()) +
                           L" selector matching steps: its style rules are cut");
    return out_;
  }

 private:
  void WriteAll(const Element* root, const GiveUp& giveUp) {
    out_ = "<!DOCTYPE html>";
    // The walk keeps its own stack, as deep pages need, and hands each
    // element's visibility down to its children: time in proportion to the
    // elements, whatever the depth.
    struct Open {
      const Element* element;
      size_t next;
      Shown shown;
    };
    std::vector<Open> stack;
    const Shown rootShown = ShownBelow(ShownAbove(root), root, snapshot_.mediaVars());
    if (!OpenTag(root, rootShown)) return;
    stack.push_back({root, 0, rootShown});
    while (!stack.empty() && !giveUp.Now()) {
      Open& open = stack.back();
      const Element* element = open.element;
      if (open.next == element->children.size()) {
        out_ += "</" + TagName(element->tag) + ">";
        stack.pop_back();
        continue;
      }
      const Element* child = element->children[open.next++];
      if (child->document != element->document) continue;
      if (child->kind == Element::Kind::Text) {
        out_ += Escape(winsim::ToUtf8(child->text), false);
      } else if (child->IsElement()) {
        const Shown shown = ShownBelow(open.shown, child, snapshot_.mediaVars());
        if (OpenTag(child, shown)) stack.push_back({child, 0, shown});
      }
    }
  }

  // What the ancestors of `e` hand down to it, through the frames that hold its
  // page; an element outside the window's tree is shown nowhere.
  Shown ShownAbove(const Element* e) const {
    std::vector<const Element*> above;
    for (const Element* a = e->parent; a; a = a->parent) above.push_back(a);
    const Element* top = above.empty() ? e : above.back();
    Shown shown{top != snapshot_.root(), false};
    for (auto a = above.rbegin(); a != above.rend(); ++a)
      shown = ShownBelow(shown, *a, snapshot_.mediaVars());
    return shown;
  }

  // Writes the start tag (and what stands for the content when the walk does
  // not enter the element); true when the walk goes on into its children.
  bool OpenTag(const Element* e, const Shown& shown) {
    const std::string& tag = e->tag;
    // Nothing of the page runs, refreshes or moves the browser.
    if (tag == "script" || tag == "meta" || tag == "base") return false;
    if (tag == "link") {
      const std::wstring* rel = e->FindAttribute("rel");
      const std::wstring* href = e->FindAttribute("href");
      if (rel && href && winsim::ToLower(*rel) == L"stylesheet")
        out_ += "<link rel=\"stylesheet\" href=\"" +
                Escape(FileLink(links_, e->document->url, winsim::ToUtf8(*href)), true) + "\">";
      return false;
    }
    out_ += "<" + TagName(tag);
    Attributes(e, shown);
    out_ += ">";
    if (tag == "head") out_ += "<meta charset=\"utf-8\"><style>" + std::string(kBaseSheet) + "</style>";
    if (IsVoid(tag)) {
      if (!IsAllowedTag(tag)) out_ += "</" + TagName(tag) + ">";
      return false;
    }
    if (tag == "frame") {
      out_ += "</iframe>";
      return false;
    }
    if (tag == "style") {
      out_ += InStyleElement(
                  MirrorSheet(winsim::ToUtf8(TextOf(e)), e->document->url, snapshot_.mediaVars(), links_)) +
              "</style>";
      return false;
    }
    if (tag == "textarea") {
      out_ += Escape(ShownValue(e), false) + "</textarea>";
      return false;
    }
    return true;
  }

  void Attribute(std::string_view name, std::string_view value) {
    out_ += " ";
    out_ += name;
    out_ += "=\"" + Escape(value, true) + "\"";
  }

  void Attributes(const Element* e, const Shown& shown) {
    const std::string& tag = e->tag;
    Attribute("winsim-handle", std::to_string(e->handle));
    std::string style;
    for (const auto& a : e->attributes) {
      const std::string name = LowerAscii(a.name);
      const std::string value = winsim::ToUtf8(a.value);
      if (!IsAttributeName(name)) continue;
      if (name == "style") {
        style = value;
      } else if (name == "src") {
        // Images only: a page's own frames and objects load nothing.
        if (tag == "img")
          Attribute(name, IsDataUrl(value) ? value : FileLink(links_, e->document->url, value));
      } else if (name == "href") {
        if (tag == "a" && IsSafeLink(value)) Attribute(name, value);
      } else if (IsAllowedAttribute(name)) {
        Attribute(name, value);
      } else if (IsPlainMarker(name, value)) {
        Attribute(kOtherAttribute + name, value);
      }
    }
    for (const auto& d : e->runtimeStyle)
      style += (style.empty() ? "" : "; ") + d.name + ": " + winsim::ToUtf8(d.value);
    if (!style.empty()) Attribute("style", TranslateUrls(style, e->document->url, links_));
    if (tag == "frame") {
      Attribute("winsim-frame", "");
      if (!e->children.empty()) Attribute("src", links_ + "frame/" + std::to_string(e->handle));
    }
    if (e->state & STATE_CHECKED) Attribute("state-checked", "");
    if (e->state & STATE_DISABLED) Attribute("state-disabled", "");
    if (e->state & STATE_CURRENT) Attribute("state-current", "");
    if (e->state & STATE_INCOMPLETE) Attribute("state-incomplete", "");
    if (tag == "input" && (e->state & STATE_CHECKED)) Attribute("checked", "");
    if ((tag == "input" || tag == "button" || tag == "textarea") && (e->state & STATE_DISABLED))
      Attribute("disabled", "");
    if (tag == "input" && WidgetOf(e) == Widget::TextInput) Attribute("value", ShownValue(e));
    if (!shown.Visible()) Attribute("winsim-hidden", "");
  }

  static std::string ShownValue(const Element* e) {
    const Value value = WidgetValue(e);
    std::string text;
    if (auto* s = std::get_if<std::wstring>(&value.data)) text = winsim::ToUtf8(*s);
    if (auto* i = std::get_if<int>(&value.data)) text = std::to_string(*i);
    if (IsPassword(e)) return text.empty() ? std::string() : kPasswordMask;
    return text;
  }

  const MirrorSnapshot& snapshot_;
  const std::string links_;
  std::string out_;
};

}  // namespace

std::optional<std::string> MirrorPage(const MirrorSnapshot& snapshot, const Element* root,
                                      const std::string& links, const GiveUp& giveUp) {
  return PageWriter(snapshot, links).Write(root, giveUp);
}

std::string MirrorSheet(std::string_view css, const std::wstring& url, const MediaVars& vars,
                        const std::string& links) {
  std::string out;
  TranslateSheet(StripComments(css), url, vars, links, 0, out);
  return out;
}

}  // namespace html
