#pragma once
// Which web views may share a web process, apart from WebKit. Sharing saves a process start
// and its memory; it must never put a remote page beside one of our own (its renderer could
// claim the local origin) nor two sites together.

#include <optional>

#include "shell/text/url.h"

namespace shell::gtk {

struct ProcessPage {
    bool own_page = false;   // served from the local origin or assembled as a data: address
    bool popup = false;      // made in its opener's process, as WebKit demands
    std::optional<Url> url;  // the page's address now; for a new view, the one it will load
};

// Whether a new view showing `page` may join the web process of a view showing `other`. Our own
// pages share one process; remote pages share one per origin; popups neither join nor hand out.
bool may_share_process(const ProcessPage& page, const ProcessPage& other);

}  // namespace shell::gtk
