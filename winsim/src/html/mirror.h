// The engine's documents as pages that a browser renders (the browser mirror
// of `winsim ui serve`): elements carry their handles, states and values as
// attributes, frames become inline frames, style sheets keep the rules whose
// @media conditions hold for the window, and every file a page or sheet
// names is fetched back through the window's load-data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "element.h"
#include "give_up.h"
#include "mirror_snapshot.h"
#include "stylesheet.h"

namespace html {

// The page of the document whose root is `root`, a node of `snapshot`. `links` is the prefix of the
// mirror's own addresses: a file is `links` + "file?url=" + the address
// percent-encoded, a frame's page `links` + "frame/" + the frame's handle.
// Only an allow list of elements keeps its names (any other comes as an inert
// "winsim-" element) and only an allow list of attributes is written under
// its names (any other that is no handler and holds a plain word comes as an
// inert "winsim-attr-" one, which the translated sheets test); links
// keep only http, https and mailto schemes; scripts are left out, style text
// carries no markup and a password never appears (its input shows a fixed
// mask once it holds a value). Nothing once `giveUp` holds: the writing ends
// where it notices.
std::optional<std::string> MirrorPage(const MirrorSnapshot& snapshot, const Element* root,
                                      const std::string& links, const GiveUp& giveUp);

// A style sheet read from `url`, for the browser: @media blocks resolved with
// the window's media variables, the engine's states as attribute tests, tests
// of the page's other attributes under the names MirrorPage gives them, the
// engine's selects, options and frames under the names MirrorPage gives them,
// and every url() and @import through the mirror's file address.
std::string MirrorSheet(std::string_view css, const std::wstring& url, const MediaVars& vars,
                        const std::string& links);

// The value shown for a password input holding text.
inline constexpr char kPasswordMask[] = "********";

}  // namespace html
