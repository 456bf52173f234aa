// The navigation decisions of a web view's main frame, as the GTK back end's signal handlers
// put them.
#include "shell/gtk/navigation_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using shell::gtk::Decision;
using shell::gtk::DecisionKind;
using shell::gtk::FailureStep;
using shell::gtk::LoadFailure;
using shell::gtk::LoadState;
using shell::gtk::Step;

// One row of the decision table. It holds the request, whether handler state is passed, and the
// hop allowed before the decision. It also holds the expected step and whether the load must be
// marked judged afterwards.
struct DecisionCase {
    const char* what;
    Decision decision;
    bool has_handler;
    std::optional<std::string> hop_allowed;
    Step step;
    bool judged_after;
};

// A new-window request always comes back as Use, and a navigation without a handler is left to
// WebKit. With a handler, addresses WebKit fetches wait for their response, while about:blank,
// unloadable schemes and unparsable addresses are judged at once. A main-frame response is judged
// unless the allowed hop names its exact address.
TEST(NavigationPolicy, DecisionsTable) {
    const DecisionCase cases[] = {
        {"a new window's request comes back as create, handler or not",
         {DecisionKind::NewWindowAction, "https://x.test/", false},
         false,
         {},
         Step::Use,
         false},
        {"no handler: WebKit decides",
         {DecisionKind::NavigationAction, "zandrel:x", false},
         false,
         {},
         Step::ByWebKit,
         false},
        {"a fetched target waits for its response",
         {DecisionKind::NavigationAction, "https://x.test/a", false},
         true,
         {},
         Step::ByWebKit,
         false},
        {"the local origin is fetched",
         {DecisionKind::NavigationAction, "app://localhost/a", false},
         true,
         {},
         Step::ByWebKit,
         false},
        {"an iframe's srcdoc is never the view's own",
         {DecisionKind::NavigationAction, "about:srcdoc", false},
         true,
         {},
         Step::ByWebKit,
         false},
        {"about:blank loads nothing: judged at once",
         {DecisionKind::NavigationAction, "about:blank", false},
         true,
         {},
         Step::Judge,
         false},
        {"a scheme WebKit cannot load: judged at once",
         {DecisionKind::NavigationAction, "mailto:a@x.test", false},
         true,
         {},
         Step::Judge,
         false},
        {"an unparsable address is judged (and refused by the handler's caller)",
         {DecisionKind::NavigationAction, "", false},
         true,
         {},
         Step::Judge,
         false},
        {"a subresource's response is WebKit's",
         {DecisionKind::Response, "https://x.test/a.js", false},
         true,
         {},
         Step::ByWebKit,
         false},
        {"the main frame's response is judged",
         {DecisionKind::Response, "https://x.test/a", true},
         true,
         {},
         Step::Judge,
         true},
        {"a response to a hop already allowed is not judged again",
         {DecisionKind::Response, "https://x.test/a", true},
         true,
         "https://x.test/a",
         Step::ByWebKit,
         true},
        {"an allowed hop to elsewhere does not cover this response",
         {DecisionKind::Response, "https://x.test/b", true},
         true,
         "https://x.test/a",
         Step::Judge,
         true},
        {"other kinds are WebKit's",
         {DecisionKind::Other, "https://x.test/", false},
         true,
         {},
         Step::ByWebKit,
         false},
    };
    for (const auto& c : cases) {
        // A fresh state for each row, passed only when the row has a handler; rows without one
        // expect it to stay unjudged.
        LoadState state;
        state.hop_allowed = c.hop_allowed;
        EXPECT_EQ(shell::gtk::decide(c.decision, c.has_handler ? &state : nullptr), c.step)
            << c.what;
        EXPECT_EQ(state.judged, c.judged_after) << c.what;
        // Every main-frame response marks the load judged and clears the allowed hop, whether or
        // not the hop matched, so one allowance covers at most one response.
        if (c.decision.kind == DecisionKind::Response && c.decision.main_frame_resource) {
            EXPECT_FALSE(state.hop_allowed) << c.what << ": the allowed hop is used up";
        }
    }
}

// One row of the failure table: the failure, whether state is passed, the judged flag and allowed
// hop set beforehand, and the expected step.
struct FailureCase {
    const char* what;
    LoadFailure failure;
    bool has_handler;
    bool judged_before;
    std::optional<std::string> hop_allowed;
    FailureStep step;
};

TEST(NavigationPolicy, LoadFailuresTable) {
    // A start-time failure with an error, neither a policy refusal nor a cancellation, at an
    // ordinary address; with a handler and fresh state it is judged.
    const LoadFailure plain{true, true, false, false, "https://x.test/a"};
    // Copies plain and applies one change, so each row differs from the judged baseline in a
    // single field.
    auto with = [&](auto change) {
        LoadFailure f = plain;
        change(f);
        return f;
    };
    // The shell-refused:navigation address is swallowed even without a handler. Apart from that, a
    // failure is judged only when it is a plain start-time failure with a handler, an unjudged
    // load and no allowed hop for the same address.
    const FailureCase cases[] = {
        {"a hop refused before it was sent shows nothing",
         with([](LoadFailure& f) { f.uri = "shell-refused:navigation"; }),
         false,
         false,
         {},
         FailureStep::Swallow},
        {"a failure after the commit is WebKit's",
         with([](LoadFailure& f) { f.at_start = false; }),
         true,
         false,
         {},
         FailureStep::ByWebKit},
        {"our own refusal",
         with([](LoadFailure& f) { f.policy_error = true; }),
         true,
         false,
         {},
         FailureStep::ByWebKit},
        {"a load given up for another",
         with([](LoadFailure& f) { f.cancelled = true; }),
         true,
         false,
         {},
         FailureStep::ByWebKit},
        {"no error given",
         with([](LoadFailure& f) { f.has_error = false; }),
         true,
         false,
         {},
         FailureStep::ByWebKit},
        {"no handler", plain, false, false, {}, FailureStep::ByWebKit},
        {"judged at its response already", plain, true, true, {}, FailureStep::ByWebKit},
        {"asked about before it was sent", plain, true, false, "https://x.test/a",
         FailureStep::ByWebKit},
        {"a load nobody judged", plain, true, false, {}, FailureStep::Judge},
        {"an allowed hop elsewhere does not cover it", plain, true, false, "https://x.test/b",
         FailureStep::Judge},
    };
    for (const auto& c : cases) {
        LoadState state;
        state.judged = c.judged_before;
        state.hop_allowed = c.hop_allowed;
        EXPECT_EQ(shell::gtk::on_failure(c.failure, c.has_handler ? &state : nullptr), c.step)
            << c.what;
    }
}

// load_started clears the judged mark a main-frame response left, so the same failure is judged
// again on the next load.
TEST(NavigationPolicy, ALoadIsJudgedOnceUntilTheNextStarts) {
    LoadState state;
    const Decision response{DecisionKind::Response, "https://x.test/a", true};
    const LoadFailure failure{true, true, false, false, "https://x.test/a"};
    ASSERT_EQ(shell::gtk::decide(response, &state), Step::Judge);
    EXPECT_EQ(shell::gtk::on_failure(failure, &state), FailureStep::ByWebKit);
    shell::gtk::load_started(state);
    EXPECT_EQ(shell::gtk::on_failure(failure, &state), FailureStep::Judge);
    // A hop refused leaves nothing that would pass its response unjudged.
    shell::gtk::load_started(state);
    // A refused hop records no allowed address, so the later response is still judged. An allowed
    // one at the same address lets the response through unjudged.
    shell::gtk::hop_judged(state, "https://x.test/a", false);
    EXPECT_EQ(shell::gtk::decide(response, &state), Step::Judge);
    shell::gtk::load_started(state);
    shell::gtk::hop_judged(state, "https://x.test/a", true);
    EXPECT_EQ(shell::gtk::decide(response, &state), Step::ByWebKit);
}

}  // namespace
