#pragma once
// What a web view's navigation decisions come to, apart from WebKit: the signal handlers
// (navigation.cpp) describe what WebKit asks and do what these answer.
//
// WebKit's navigation decisions do not tell an iframe's navigation from the main frame's. The
// web process knows: it puts every hop of the main frame's document load (the first request and
// each redirect) to us before sending it, and we answer with the handler's verdict; a refused
// hop's request goes nowhere and its load fails, the page staying as it was. Loads the web
// process did not ask about (no channel) are judged at their main-frame response, or at a
// failure before any; targets that load nothing of their own (about:blank, schemes WebKit
// cannot load) never reach either and are judged as the main frame's at once.

#include <optional>
#include <string>

#include "shell/text/url.h"

namespace shell::gtk {

// Whether WebKit fetches the target, so that a main-frame load of it reaches a response decision.
bool fetched(const Url& url);
// A page of the program's own: served from the local origin or assembled as a data: address.
bool is_own_page(const Url& url);
// Only an iframe's srcdoc document has this address: never a web view's own navigation.
bool is_srcdoc(const Url& url);

// A web view's main-frame load as far as its judging goes.
struct LoadState {
    // The current load was judged at its response (or its failure).
    bool judged = false;
    // The latest hop the web process asked about and the handler allowed: its response is not
    // judged again.
    std::optional<std::string> hop_allowed;
};

enum class DecisionKind { NavigationAction, NewWindowAction, Response, Other };

struct Decision {
    DecisionKind kind = DecisionKind::Other;
    std::string uri;
    // Of a response: it is the main frame's main resource.
    bool main_frame_resource = false;
};

enum class Step {
    Use,       // taken as it is (a new window's request comes back as "create")
    ByWebKit,  // WebKit's own answer: load it, show it or download it
    Judge,     // the navigation handler's verdict
};

// The step for a decision; state is none when the view has no navigation handler. A main-frame
// response counts its load as judged.
Step decide(const Decision& decision, LoadState* state);

struct LoadFailure {
    bool at_start = false;  // failed before the load was committed
    bool has_error = false;
    bool policy_error = false;  // our own refusal or a load WebKit would not show
    bool cancelled = false;     // given up for another load
    std::string uri;
};

enum class FailureStep {
    Swallow,   // nothing shown, not even WebKit's error page
    ByWebKit,  // its error page
    Judge,     // a load nobody judged: the handler's verdict, swallowed when refused
};

FailureStep on_failure(const LoadFailure& failure, LoadState* state);

inline void load_started(LoadState& state) {
    state.judged = false;
}
// A hop the web process asked about, with the handler's verdict.
inline void hop_judged(LoadState& state, const std::string& uri, bool allowed) {
    if (allowed) state.hop_allowed = uri;
}

}  // namespace shell::gtk
