#include "loader.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_set>

#include <winsim/text.h>

#include "markup.h"
#include "widgets.h"

namespace html {
namespace {

constexpr int kMaxIncludeDepth = 8;
constexpr int kMaxFrameDepth = 8;
constexpr int kMaxImportDepth = 8;

// What one page load may bring in, its frames and included pages together.
constexpr int kMaxDocuments = 32;
constexpr std::size_t kMaxBytes = 4u << 20;
constexpr std::size_t kMaxElements = 50000;
constexpr std::size_t kMaxAttributes = 100000;
constexpr std::size_t kMaxSelectors = 4096;

// A page load under way: the addresses of the documents that enclose the one
// being loaded (its own included), and what it has brought in so far. Style
// sheets count as documents and bytes too.
struct PageLoad {
  std::vector<std::wstring> chain;
  int documents = 0;
  std::size_t bytes = 0;
  std::size_t elements = 0;
  std::size_t attributes = 0;
  SheetBudget sheets{kMaxSelectors};
  // Why the load refused something so far ("documents", "frame depth", ...):
  // each reason is reported once, however often it refuses.
  std::set<std::string> refused = {};
  // A budget is spent: the load brings in no further document.
  bool spent = false;
};

// Reports the load's refusal for `reason` with `text`, the first time only.
void Refuse(PageLoad& load, const std::string& reason, const std::wstring& text) {
  if (load.refused.insert(reason).second) Report(L"Error", text);
}

// The addresses of the documents from `e`'s outward, through the frames that hold them.
std::vector<std::wstring> ChainOf(const Element* e) {
  std::vector<std::wstring> chain;
  const Document* current = nullptr;
  for (; e; e = e->parent) {
    if (e->document.get() == current || !e->document) continue;
    current = e->document.get();
    chain.push_back(current->url);
  }
  return chain;
}

void ReportBudget(PageLoad& load, const char* what, std::size_t limit, const std::wstring& url) {
  load.spent = true;
  Refuse(load, what,
         L"the page load passes its budget of " + std::to_wstring(limit) + L" " + winsim::FromUtf8(what) +
             L" at " + url + L": the rest is cut");
}

// Cuts the parsed markup to what the load's budget leaves: bytes before, elements and
// attributes after parsing (the nodes past the budget go, in document order).
void CutToBudget(Element* top, PageLoad& load, const std::wstring& url) {
  std::vector<Element*> order;
  order.push_back(top);
  ForEachDescendant(top, [&](Element* e) {
    order.push_back(e);
    return true;
  });
  std::size_t keep = 0;
  for (; keep < order.size(); ++keep) {
    const Element* e = order[keep];
    if (!e->IsElement()) continue;
    if (load.elements == kMaxElements) {
      ReportBudget(load, "elements", kMaxElements, url);
      break;
    }
    if (e->attributes.size() > kMaxAttributes - load.attributes) {
      ReportBudget(load, "attributes", kMaxAttributes, url);
      break;
    }
    ++load.elements;
    load.attributes += e->attributes.size();
  }
  if (keep == order.size()) return;
  // The root always stays; past the budget it keeps no children.
  keep = std::max<std::size_t>(keep, 1);
  const std::unordered_set<const Element*> kept(order.begin(),
                                                order.begin() + static_cast<std::ptrdiff_t>(keep));
  // The others go with an ancestor.
  std::vector<Element*> cut;
  for (std::size_t i = keep; i < order.size(); ++i)
    if (kept.contains(order[i]->parent)) cut.push_back(order[i]);
  // Each parent loses a run of its last children: taken from the back, each goes at once.
  for (auto it = cut.rbegin(); it != cut.rend(); ++it) {
    Element* e = *it;
    if (e->parent->children.back() == e) {
      e->parent->children.pop_back();
      e->parent = nullptr;
    } else {
      RemoveFromParent(e);
    }
    Release(e);
  }
}

// Reports why the parse cut the markup of `url`; a cut at the element past the
// load's budget spends it.
void ReportCut(PageLoad& load, const ParsedMarkup& parsed, const std::wstring& url) {
  if (!parsed.cut) return;
  const std::wstring text = *parsed.cut + L" in " + url + L": cut there";
  if (!parsed.elementsCut) {
    Report(L"Error", text);
    return;
  }
  load.spent = true;
  Refuse(load, "elements", text);
}

std::string_view WithinBudget(std::string_view bytes, PageLoad& load, const std::wstring& url) {
  if (bytes.size() > kMaxBytes - load.bytes) {
    ReportBudget(load, "bytes", kMaxBytes, url);
    bytes = bytes.substr(0, kMaxBytes - load.bytes);
  }
  load.bytes += bytes.size();
  return bytes;
}

// Whether the load may bring in one more document: none once a budget is
// spent (reported as it was) or past the count of documents.
bool MayAddDocument(PageLoad& load, const std::wstring& url) {
  if (load.spent) return false;
  if (load.documents == kMaxDocuments) {
    ReportBudget(load, "documents", kMaxDocuments, url);
    return false;
  }
  ++load.documents;
  return true;
}

size_t SchemeEnd(const std::wstring& url) {
  size_t colon = url.find(L':');
  if (colon == std::wstring::npos || colon == 0) return std::wstring::npos;
  for (size_t i = 0; i < colon; ++i)
    if (!std::iswalnum(url[i]) && url[i] != L'+' && url[i] != L'-' && url[i] != L'.')
      return std::wstring::npos;
  return colon;
}

std::wstring RemoveDotSegments(const std::wstring& path) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L'/', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring segment = path.substr(start, end - start);
    bool last = end == path.size();
    if (segment == L"..") {
      if (out.size() > 1) out.pop_back();
      if (last) out.emplace_back();
    } else if (segment == L".") {
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    start = end + 1;
  }
  std::wstring joined;
  for (size_t i = 0; i < out.size(); ++i) joined += (i ? L"/" : L"") + out[i];
  return joined;
}

std::vector<Element*> Collect(Element* top, bool (*wanted)(const Element*)) {
  std::vector<Element*> found;
  if (top->IsElement() && wanted(top)) found.push_back(top);
  ForEachDescendant(top, [&](Element* e) {
    if (wanted(e)) found.push_back(e);
    return true;
  });
  return found;
}

// A sheet the load may still bring in, cut to the bytes it has left; nothing
// when it may not (an Error says why) or the host gave nothing.
std::optional<std::string> RequestSheet(WindowState& w, const std::wstring& url, Element* requester,
                                        PageLoad& load) {
  if (!MayAddDocument(load, url)) return std::nullopt;
  auto data = RequestData(w, url, requester);
  if (!data) return std::nullopt;
  const std::size_t kept = WithinBudget(*data, load, url).size();
  data->resize(kept);
  return data;
}

void LoadSheets(WindowState& w, Element* top, Document& document, PageLoad& load) {
  auto sources = Collect(top, [](const Element* e) {
    if (e->tag == "style") return true;
    const std::wstring* rel = e->FindAttribute("rel");
    return e->tag == "link" && rel && winsim::ToLower(*rel).find(L"stylesheet") != std::wstring::npos &&
           e->FindAttribute("href");
  });
  for (Element* source : sources) {
    if (load.sheets.spent) return;
    std::wstring sheetUrl = document.url;
    std::string css;
    if (source->tag == "style") {
      css = winsim::ToUtf8(TextOf(source));
    } else {
      sheetUrl = ResolveUrl(document.url, *source->FindAttribute("href"));
      auto data = RequestSheet(w, sheetUrl, source, load);
      if (!data) continue;
      css = std::move(*data);
    }
    const SheetImporter import = [&](const std::vector<std::wstring>& chain,
                                     const std::string& address) -> std::optional<ImportedSheet> {
      if (chain.size() > static_cast<std::size_t>(kMaxImportDepth)) {
        Refuse(load, "import depth",
               L"style sheets import each other deeper than " + std::to_wstring(kMaxImportDepth) +
                   L" levels at " + chain.back());
        return std::nullopt;
      }
      std::wstring url = ResolveUrl(chain.back(), winsim::FromUtf8(address));
      if (std::find(chain.begin(), chain.end(), url) != chain.end()) {
        Refuse(load, "import cycle", L"a style sheet imports one that imports it: " + url);
        return std::nullopt;
      }
      auto data = RequestSheet(w, url, source, load);
      if (!data) return std::nullopt;
      return ImportedSheet{std::move(url), std::move(*data)};
    };
    document.sheets.push_back(ParseStyleSheet(css, sheetUrl, import, load.sheets));
  }
}

Element* FirstBody(Element* root) {
  Element* body = nullptr;
  ForEachDescendant(root, [&](Element* e) {
    if (e->tag != "body") return true;
    body = e;
    return false;
  });
  return body;
}

void PrepareContentAt(WindowState* w, Element* top, int includeDepth, PageLoad& load);
Element* LoadDocumentIn(WindowState& w, std::string_view bytes, const std::wstring& url, PageLoad& load);
void LoadFrameIn(WindowState& w, Element* frame, PageLoad& load);

// Replaces an include element by the body of the page it names.
void SpliceInclude(WindowState& w, Element* include, int includeDepth, PageLoad& load) {
  Element* parent = include->parent;
  const std::wstring* src = include->FindAttribute("src");
  if (!parent || !src) return;
  if (includeDepth >= kMaxIncludeDepth) {
    Refuse(load, "include depth",
           L"included pages nest deeper than " + std::to_wstring(kMaxIncludeDepth) + L" levels at " + *src);
    return;
  }
  std::wstring url = ResolveUrl(include->document->url, *src);
  if (!MayAddDocument(load, url)) return;
  auto data = RequestData(w, url, include);
  if (!data) return;
  ParsedMarkup parsed = ParsePage(WithinBudget(*data, load, url), kMaxElements - load.elements);
  ReportCut(load, parsed, url);
  Element* page = parsed.nodes.front();
  CutToBudget(page, load, url);
  SetDocument(page, include->document);
  LoadSheets(w, page, *include->document, load);
  std::vector<Element*> spliced;
  if (Element* body = FirstBody(page)) {
    size_t index = include->IndexInParent();
    // The body's references come along with its children, taken at once.
    std::vector<Element*> nodes = std::move(body->children);
    body->children.clear();
    for (Element* node : nodes) {
      node->parent = nullptr;
      InsertChild(parent, node, index++);
      Release(node);
      spliced.push_back(node);
    }
  }
  RemoveFromParent(include);
  Release(include);
  Release(page);
  for (Element* node : spliced)
    if (node->parent) PrepareContentAt(&w, node, includeDepth + 1, load);
}

void PrepareContentAt(WindowState* w, Element* top, int includeDepth, PageLoad& load) {
  InitStates(top);
  if (!w) return;
  auto frames = Collect(top, [](const Element* e) { return e->tag == "frame" && e->FindAttribute("src"); });
  auto includes = Collect(top, [](const Element* e) { return e->tag == "include"; });
  for (Element* e : frames) AddRef(e);
  for (Element* include : includes) SpliceInclude(*w, include, includeDepth, load);
  for (Element* frame : frames) {
    if (frame->document && frame->document->hwnd) LoadFrameIn(*w, frame, load);
    Release(frame);
  }
}

Element* LoadDocumentIn(WindowState& w, std::string_view bytes, const std::wstring& url, PageLoad& load) {
  ParsedMarkup parsed = ParsePage(WithinBudget(bytes, load, url), kMaxElements - load.elements);
  ReportCut(load, parsed, url);
  Element* root = parsed.nodes.front();
  CutToBudget(root, load, url);
  auto document = std::make_shared<Document>();
  document->hwnd = w.hwnd;
  document->url = url;
  w.documents.push_back(document);
  SetDocument(root, document);
  LoadSheets(w, root, *document, load);
  PrepareContentAt(&w, root, 0, load);
  return root;
}

// The frame's page is loaded while the frame's own document is not yet in its
// window, so the documents around it come from the load, not from the tree.
void LoadFrameIn(WindowState& w, Element* frame, PageLoad& load) {
  const std::wstring* src = frame->FindAttribute("src");
  if (!src) return;
  if (load.chain.size() > static_cast<std::size_t>(kMaxFrameDepth)) {
    Refuse(load, "frame depth",
           L"frames nest deeper than " + std::to_wstring(kMaxFrameDepth) + L" levels at " + *src);
    return;
  }
  std::wstring url = ResolveUrl(frame->document->url, *src);
  if (std::find(load.chain.begin(), load.chain.end(), url) != load.chain.end()) {
    Refuse(load, "frame cycle", L"a frame names a page that holds it: " + url);
    return;
  }
  if (!MayAddDocument(load, url)) return;
  auto data = RequestData(w, url, frame);
  ClearChildren(frame);
  if (!data) return;
  load.chain.push_back(url);
  Element* root = LoadDocumentIn(w, *data, url, load);
  load.chain.pop_back();
  InsertChild(frame, root, 0);
  Release(root);
}

}  // namespace

std::wstring ResolveUrl(const std::wstring& base, const std::wstring& relative) {
  if (SchemeEnd(relative) != std::wstring::npos) return relative;
  size_t scheme = SchemeEnd(base);
  size_t pathStart = 0;
  if (scheme != std::wstring::npos && base.compare(scheme + 1, 2, L"//") == 0) {
    pathStart = base.find(L'/', scheme + 3);
    if (pathStart == std::wstring::npos) pathStart = base.size();
  }
  std::wstring prefix = base.substr(0, pathStart);
  if (relative.starts_with(L"//")) return base.substr(0, scheme + 1) + relative;
  std::wstring path;
  if (relative.starts_with(L"/")) {
    path = relative;
  } else {
    std::wstring basePath = base.substr(pathStart);
    size_t end = basePath.find_first_of(L"?#");
    if (end != std::wstring::npos) basePath.resize(end);
    size_t slash = basePath.rfind(L'/');
    path = (slash == std::wstring::npos ? std::wstring() : basePath.substr(0, slash + 1)) + relative;
  }
  return prefix + RemoveDotSegments(path);
}

std::optional<std::string> RequestData(WindowState& w, const std::wstring& url, Element* requester) {
  std::optional<std::string> data;
  if (w.callback) {
    LoadDataNotification notification{};
    notification.code = SC_LOAD_DATA;
    notification.hwnd = w.hwnd;
    notification.uri = url.c_str();
    notification.requester = requester;
    auto* saved = w.pendingData;
    w.pendingData = &data;
    w.callback(&notification, w.callbackParam);
    w.pendingData = saved;
  }
  if (!data) Report(L"Warning", L"nothing delivered for " + url);
  return data;
}

Element* LoadDocument(WindowState& w, std::string_view bytes, const std::wstring& url) {
  PageLoad load{{url}};
  ++load.documents;
  return LoadDocumentIn(w, bytes, url, load);
}

void PrepareContent(WindowState* w, Element* top) {
  PageLoad load{ChainOf(top)};
  PrepareContentAt(w, top, 0, load);
}

void LoadFrame(WindowState& w, Element* frame) {
  PageLoad load{ChainOf(frame)};
  LoadFrameIn(w, frame, load);
}

}  // namespace html
