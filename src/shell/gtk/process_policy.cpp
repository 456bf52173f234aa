/*
 * Decides whether two pages may share a web process: popups never, our own pages only with each
 * other, and remote pages only when their origins match.
 */
#include "shell/gtk/process_policy.h"

namespace shell::gtk {

bool may_share_process(const ProcessPage& page, const ProcessPage& other) {
    if (page.popup || other.popup) return false;
    if (page.own_page || other.own_page) return page.own_page && other.own_page;
    if (!page.url || !other.url) return false;
    // Opaque origins equal nothing, themselves included.
    return page.url->origin().same_origin(other.url->origin());
}

}  // namespace shell::gtk
