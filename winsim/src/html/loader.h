// Loading pages into windows: the host's load-data protocol, addresses,
// style sheets, included pages and frames.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "element.h"
#include "window_state.h"

namespace html {

// Resolves `relative` against `base` ("app://base/ui/main.htm" + "styles/a.css"
// -> "app://base/ui/styles/a.css").
std::wstring ResolveUrl(const std::wstring& base, const std::wstring& relative);

// Asks the host for a file through SC_LOAD_DATA; the bytes it gave with
// DataReady, or nothing (a Warning names the address).
std::optional<std::string> RequestData(WindowState& w, const std::wstring& url, Element* requester);

// Parses a page into a new document of the window; the root comes back
// referenced once. Style sheets, included pages and frames are loaded.
Element* LoadDocument(WindowState& w, std::string_view bytes, const std::wstring& url);

// Content newly placed in a document: states from attributes, included pages
// spliced in, frames loaded.
void PrepareContent(WindowState* w, Element* top);

// Loads the page named by a frame's "src" as its only child.
void LoadFrame(WindowState& w, Element* frame);

}  // namespace html
