/*
 * Wires a web view's WebKit signals to the navigation policy. Each handler looks its record up
 * again by label, turns WebKit's question into a plain Decision or LoadFailure, and lets
 * navigation_policy.cpp pick the step; on Judge it asks the view's navigation handler through
 * judge. Hops that web processes report over the channel go through judge_hop, which stores an
 * allowed hop in the view's LoadState so its response is not judged a second time. Every callback
 * runs inside run_guarded, and its results leave the guard through captured locals.
 */
#include "shell/gtk/navigation.h"

#include <cstdio>

namespace shell::gtk {

namespace {

// The navigation handler's answer for a main-frame navigation of the web view.
bool judge(WebViewRecord& record, const std::string& uri) {
    auto url = Url::parse(uri);
    // The copy keeps the handler alive while it runs, even if it destroys the record that holds
    // it. An address that does not parse is refused without calling it.
    NavigationHandler handler = record.on_navigation;  // the handler may close the view
    return url && handler(*url);
}

// The state the policy keeps, for a view with a handler.
LoadState* judged_load(WebViewRecord* record) {
    // No record or no handler gives null, and decide and on_failure then leave everything to
    // WebKit, apart from new windows and refused hops.
    return record && record->on_navigation ? &record->load : nullptr;
}

// WebKit may give a null address; it becomes an empty string so the std::string is never built
// from null.
std::string text(const char* uri) {
    return uri ? uri : "";
}

// A main-frame hop the web process is about to send, for the web view of that page id.
bool judge_hop(BackendState& state, uint64_t page, const std::string& uri) {
    // A page with no web view, or a view with no handler, lets the hop go.
    bool allowed = true;
    run_guarded([&] {
        auto* record = state.records.webview_of_page(page);
        if (!record || !record->on_navigation) return;
        // The label is copied because judge may close the view. The record is looked up again
        // before the verdict is stored in it.
        const std::string label = record->label;
        allowed = judge(*record, uri);
        if (auto* still = state.records.find_webview(label)) hop_judged(still->load, uri, allowed);
    });
    return allowed;
}

// Only a response carries the main-frame flag; a navigation action reports false because decide
// reads the flag only for responses.
Decision decision_of(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            return {DecisionKind::NewWindowAction, "", false};
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            return {DecisionKind::Response,
                    text(webkit_uri_request_get_uri(
                        webkit_response_policy_decision_get_request(response))),
                    bool(webkit_response_policy_decision_is_main_frame_main_resource(response))};
        }
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            return {DecisionKind::NavigationAction,
                    text(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))),
                    false};
        }
        // Any other decision type keeps kind Other, which decide leaves to WebKit.
        default:
            return {};
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, Target* target) {
    // Both flags leave the guard, and WebKit is answered only afterwards, outside it.
    bool refuse = false;
    bool use = false;
    run_guarded([&] {
        auto* record = target->state->records.find_webview(target->label);
        const Decision asked = decision_of(decision, type);
        switch (decide(asked, judged_load(record))) {
            case Step::Use:
                use = true;
                break;
            case Step::ByWebKit:
                break;
            case Step::Judge:
                // The record is not null here: decide gives Judge only with a LoadState, and
                // judged_load gives one only for a record with a handler.
                refuse = !judge(*record, asked.uri);
                break;
        }
    });
    if (use) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (!refuse) return FALSE;  // WebKit's own answer: load it, show it or download it
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, Target* target) {
    // Only a start resets the load, so the new load's response or early failure is judged once.
    if (event != WEBKIT_LOAD_STARTED) return;
    if (auto* record = target->state->records.find_webview(target->label)) {
        load_started(record->load);
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, const char* uri, GError* error,
                        Target* target) {
    bool swallow = false;
    run_guarded([&] {
        // A failure reported at the started event is one before commit. g_error_matches copes with
        // a null error.
        const LoadFailure failure{
            event == WEBKIT_LOAD_STARTED, error != nullptr,
            error && error->domain == WEBKIT_POLICY_ERROR,
            g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) != 0,
            text(uri)};
        auto* record = target->state->records.find_webview(target->label);
        switch (on_failure(failure, judged_load(record))) {
            case FailureStep::Swallow:
                swallow = true;
                break;
            case FailureStep::ByWebKit:
                break;
            case FailureStep::Judge:
                // A refused navigation shows nothing, not even WebKit's error page.
                swallow = !judge(*record, failure.uri);
                break;
        }
    });
    // TRUE tells WebKit the failure is handled, so it shows no error page.
    return swallow;
}

}  // namespace

void listen_for_hops(BackendState& state) {
    // One channel serves the whole back end; later views reuse it.
    if (state.navigation) return;
    // The redirect flag is ignored: a first request and a redirect are judged alike.
    auto channel = NavigationChannel::listen([&state](uint64_t page, bool, const std::string& uri) {
        return judge_hop(state, page, uri);
    });
    if (!channel) {
        // Every main-frame load is then judged at its response.
        std::fprintf(stderr, "%s\n", channel.error().message.c_str());
        return;
    }
    state.navigation = std::move(*channel);
}

void connect_navigation(BackendState& state, WebViewRecord& record) {
    listen_for_hops(state);
    gpointer view = record.view;
    // Handlers get the label, not the record, and look the record up on each signal, so a view
    // that is gone is seen as absent.
    connect(state, view, "decide-policy", on_decide_policy, record.label);
    connect(state, view, "load-changed", on_load_changed, record.label);
    connect(state, view, "load-failed", on_load_failed, record.label);
}

}  // namespace shell::gtk
