// The browser mirror's own files: the screen page, its sheet and its one
// script, which draws the screen from the server's description and sends the
// user's clicks, values and keys back.
#pragma once

namespace winsim::tool::mirror {

extern const char kScreenPage[];
extern const char kScreenSheet[];
extern const char kScript[];

}  // namespace winsim::tool::mirror
