#include "loader.h"

#include <cctype>

#include <winsim/text.h>

#include "markup.h"
#include "widgets.h"

namespace html {
namespace {

constexpr int kMaxIncludeDepth = 8;
constexpr int kMaxFrameDepth = 8;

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

void LoadSheets(WindowState& w, Element* top, Document& document) {
  auto sources = Collect(top, [](const Element* e) {
    if (e->tag == "style") return true;
    const std::wstring* rel = e->FindAttribute("rel");
    return e->tag == "link" && rel && winsim::ToLower(*rel).find(L"stylesheet") != std::wstring::npos &&
           e->FindAttribute("href");
  });
  for (Element* source : sources) {
    std::wstring sheetUrl = document.url;
    std::string css;
    if (source->tag == "style") {
      css = winsim::ToUtf8(TextOf(source));
    } else {
      sheetUrl = ResolveUrl(document.url, *source->FindAttribute("href"));
      auto data = RequestData(w, sheetUrl, source);
      if (!data) continue;
      css = std::move(*data);
    }
    document.sheets.push_back(ParseStyleSheet(css, [&](const std::string& address) {
      return RequestData(w, ResolveUrl(sheetUrl, winsim::FromUtf8(address)), source);
    }));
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

void PrepareContentAt(WindowState* w, Element* top, int includeDepth);

// Replaces an include element by the body of the page it names.
void SpliceInclude(WindowState& w, Element* include, int includeDepth) {
  Element* parent = include->parent;
  const std::wstring* src = include->FindAttribute("src");
  if (!parent || !src) return;
  if (includeDepth >= kMaxIncludeDepth) {
    Report(L"Error",
           L"included pages nest deeper than " + std::to_wstring(kMaxIncludeDepth) + L" levels at " + *src);
    return;
  }
  std::wstring url = ResolveUrl(include->document->url, *src);
  auto data = RequestData(w, url, include);
  if (!data) return;
  ParsedMarkup parsed = ParsePage(*data);
  if (parsed.cut)
    Report(L"Error", L"markup nested deeper than " + std::to_wstring(kMaxNesting) + L" levels in " + url);
  Element* page = parsed.nodes.front();
  SetDocument(page, include->document);
  LoadSheets(w, page, *include->document);
  std::vector<Element*> spliced;
  if (Element* body = FirstBody(page)) {
    size_t index = include->IndexInParent();
    while (!body->children.empty()) {
      Element* node = body->children.front();
      RemoveFromParent(node);
      InsertChild(parent, node, index++);
      Release(node);
      spliced.push_back(node);
    }
  }
  RemoveFromParent(include);
  Release(include);
  Release(page);
  for (Element* node : spliced)
    if (node->parent) PrepareContentAt(&w, node, includeDepth + 1);
}

void PrepareContentAt(WindowState* w, Element* top, int includeDepth) {
  InitStates(top);
  if (!w) return;
  auto frames = Collect(top, [](const Element* e) { return e->tag == "frame" && e->FindAttribute("src"); });
  auto includes = Collect(top, [](const Element* e) { return e->tag == "include"; });
  for (Element* e : frames) AddRef(e);
  for (Element* include : includes) SpliceInclude(*w, include, includeDepth);
  for (Element* frame : frames) {
    if (frame->document && frame->document->hwnd) LoadFrame(*w, frame);
    Release(frame);
  }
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
  ParsedMarkup parsed = ParsePage(bytes);
  if (parsed.cut)
    Report(L"Error", L"markup nested deeper than " + std::to_wstring(kMaxNesting) + L" levels in " + url);
  Element* root = parsed.nodes.front();
  auto document = std::make_shared<Document>();
  document->hwnd = w.hwnd;
  document->url = url;
  w.documents.push_back(document);
  SetDocument(root, document);
  LoadSheets(w, root, *document);
  PrepareContentAt(&w, root, 0);
  return root;
}

void PrepareContent(WindowState* w, Element* top) {
  PrepareContentAt(w, top, 0);
}

void LoadFrame(WindowState& w, Element* frame) {
  int depth = 0;
  for (Element* a = frame->parent; a; a = a->parent) depth += a->tag == "frame";
  const std::wstring* src = frame->FindAttribute("src");
  if (!src) return;
  if (depth >= kMaxFrameDepth) {
    Report(L"Error", L"frames nest deeper than " + std::to_wstring(kMaxFrameDepth) + L" levels at " + *src);
    return;
  }
  std::wstring url = ResolveUrl(frame->document->url, *src);
  auto data = RequestData(w, url, frame);
  ClearChildren(frame);
  if (!data) return;
  Element* root = LoadDocument(w, *data, url);
  InsertChild(frame, root, 0);
  Release(root);
}

}  // namespace html
