#pragma once
// The UI process's end of the navigation channel (navigation_wire.h): listens for the web
// processes' questions about main-frame hops and answers each with the navigation handler's
// verdict, on the main loop.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/core/files.h"
#include "shell/core/result.h"

namespace shell::gtk {

class NavigationChannel {
  public:
    // Called on the main thread: (page id, the hop is a redirect, address) -> allowed.
    using Judge = std::function<bool(uint64_t page, bool redirect, const std::string& uri)>;

    // Listens on this process's name; the web processes it starts find it from their parent.
    static Result<std::unique_ptr<NavigationChannel>> listen(Judge judge);
    ~NavigationChannel();
    NavigationChannel(const NavigationChannel&) = delete;
    NavigationChannel& operator=(const NavigationChannel&) = delete;

  private:
    struct Peer {
        UniqueFd fd;
        unsigned source = 0;
        std::string buffer;
    };

    NavigationChannel(UniqueFd listener, Judge judge);
    void accept_peers();
    // False when the peer is done with (closed, broken or talking nonsense).
    bool serve(Peer& peer);

    UniqueFd listener_;
    unsigned listen_source_ = 0;
    Judge judge_;
    std::map<int, std::unique_ptr<Peer>> peers_;
};

}  // namespace shell::gtk
