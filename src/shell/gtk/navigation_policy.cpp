/*
 * Maps plain descriptions of WebKit's questions and load failures to steps, apart from WebKit.
 * LoadState makes sure each main-frame load is judged once: when the web process asks about its
 * hop, at its main-frame response, or at a failure before any response.
 */
#include "shell/gtk/navigation_policy.h"

#include <utility>

#include "shell/core/backend.h"
#include "shell/gtk/navigation_wire.h"

namespace shell::gtk {

namespace {

// Asked about before it was sent: judged then.
bool asked_already(LoadState& state, const std::string& uri) {
    // The exchange clears hop_allowed whatever the outcome, so an allowance covers one response or
    // failure only. A different address means the hop that was asked about is not the one
    // arriving.
    auto asked = std::exchange(state.hop_allowed, std::nullopt);
    return asked && *asked == uri;
}

}  // namespace

bool fetched(const Url& url) {
    const std::string scheme = url.scheme();
    return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" ||
           scheme == "file" || scheme == kLocalScheme;
}

bool is_own_page(const Url& url) {
    return url.scheme() == kLocalScheme || url.scheme() == "data";
}

bool is_srcdoc(const Url& url) {
    return url.href() == "about:srcdoc";
}

Step decide(const Decision& decision, LoadState* state) {
    // New-window requests go ahead, so that WebKit's create signal reaches the new-window handler.
    if (decision.kind == DecisionKind::NewWindowAction) return Step::Use;
    if (!state) return Step::ByWebKit;
    switch (decision.kind) {
        case DecisionKind::Response:
            if (!decision.main_frame_resource) return Step::ByWebKit;
            // Marked judged even when the hop was asked about already, so a later failure of the
            // same load is left to WebKit.
            state->judged = true;
            return asked_already(*state, decision.uri) ? Step::ByWebKit : Step::Judge;
        case DecisionKind::NavigationAction: {
            auto url = Url::parse(decision.uri);
            // Fetched targets are judged at their response, and srcdoc never. Others never reach a
            // response: about:blank has scheme about, is neither fetched nor srcdoc, and so is
            // judged here.
            if (url && (fetched(*url) || is_srcdoc(*url))) return Step::ByWebKit;
            return Step::Judge;
        }
        default:
            return Step::ByWebKit;
    }
}

FailureStep on_failure(const LoadFailure& failure, LoadState* state) {
    if (failure.uri == navwire::kRefusedUri) return FailureStep::Swallow;
    if (!failure.at_start || !failure.has_error || failure.policy_error || failure.cancelled) {
        return FailureStep::ByWebKit;
    }
    // Already judged at its response, so the failure is only an error page.
    if (!state || state->judged) return FailureStep::ByWebKit;
    state->judged = true;
    return asked_already(*state, failure.uri) ? FailureStep::ByWebKit : FailureStep::Judge;
}

}  // namespace shell::gtk
