// The command table's decoding: every failure answers before a handler (or the app) is reached.

#include "app/commands.h"

#include <gtest/gtest.h>

namespace zandrel {
namespace {

using shell::Json;

// Outcome holds what one dispatch showed: handled is dispatch_command's return value, answers
// counts the responder's calls so a test can demand exactly one or none, and ok and value keep the
// last answer given.
struct Outcome {
    bool handled = false;
    int answers = 0;
    bool ok = false;
    Json value;
};

// The responder captures out by reference and out is returned as soon as dispatch_command returns,
// so only answers given during that call are counted.
Outcome dispatch(const std::string& command, shell::InvokeBody body) {
    Outcome out;
    shell::InvokeRequest request{command,
                                 std::move(body),
                                 "overlay",
                                 "overlay",
                                 shell::Responder([&](bool ok, const Json& value) {
                                     ++out.answers;
                                     out.ok = ok;
                                     out.value = value;
                                 }),
                                 nullptr};
    // False when the command name is not in the table; then no answer is expected either.
    out.handled = dispatch_command(request);
    return out;
}

// Each case pairs a command with a malformed body and the exact text the failure must carry:
// missing key, key in the wrong case, null body, wrong JSON type, a bytes payload, a hotkey array
// of the wrong length, an object missing `id`, or a fractional id.
TEST(CommandTable, DecodingFailuresAnswerTheShellsText) {
    // A binary body rather than JSON; each command is expected to refuse it with its own
    // bytes-payload message.
    const shell::Bytes bytes{1, 2, 3};
    const struct {
        const char* command;
        shell::InvokeBody body;
        const char* message;
    } cases[] = {
        {"set_edit_mode", Json::object(),
         "invalid args `on` for command `set_edit_mode`: command set_edit_mode missing required "
         "key on"},
        {"set_edit_mode", Json(nullptr),
         "invalid args `on` for command `set_edit_mode`: command set_edit_mode missing required "
         "key on"},
        {"set_edit_mode", Json{{"On", true}},
         "invalid args `on` for command `set_edit_mode`: command set_edit_mode missing required "
         "key on"},
        {"set_edit_mode", Json{{"on", 1}},
         "invalid args `on` for command `set_edit_mode`: invalid type: integer `1`, expected a "
         "boolean"},
        {"set_edit_mode", Json{{"on", nullptr}},
         "invalid args `on` for command `set_edit_mode`: invalid type: null, expected a boolean"},
        {"set_edit_mode", Json{{"on", "true"}},
         "invalid args `on` for command `set_edit_mode`: invalid type: string \"true\", expected "
         "a boolean"},
        {"set_edit_mode", bytes,
         "invalid args `on` for command `set_edit_mode`: command set_edit_mode expected a value "
         "for key on but the IPC call used a bytes payload"},
        {"set_hotkeys", Json::object(),
         "invalid args `hotkeys` for command `set_hotkeys`: command set_hotkeys missing required "
         "key hotkeys"},
        {"set_hotkeys", bytes,
         "invalid args `hotkeys` for command `set_hotkeys`: command set_hotkeys expected a value "
         "for key hotkeys but the IPC call used a bytes payload"},
        {"set_hotkeys", Json{{"hotkeys", Json::object()}},
         "invalid args `hotkeys` for command `set_hotkeys`: invalid type: map, expected a "
         "sequence"},
        {"set_hotkeys", Json{{"hotkeys", Json::parse(R"([["Ctrl+KeyA"]])")}},
         "invalid args `hotkeys` for command `set_hotkeys`: invalid length 1, expected struct "
         "Hotkey with 2 elements"},
        {"set_hotkeys", Json{{"hotkeys", Json::parse(R"([{"accelerator":"Ctrl+KeyA"}])")}},
         "invalid args `hotkeys` for command `set_hotkeys`: missing field `id`"},
        {"set_hotkeys", Json{{"hotkeys", Json::parse(R"([["F5",1.5]])")}},
         "invalid args `hotkeys` for command `set_hotkeys`: invalid type: floating point `1.5`, "
         "expected i64"},
        {"set_edit_hotkey", Json{{"accelerator", 5}},
         "invalid args `accelerator` for command `set_edit_hotkey`: invalid type: integer `5`, "
         "expected a string"},
        {"set_edit_hotkey", Json{{"accelerator", false}},
         "invalid args `accelerator` for command `set_edit_hotkey`: invalid type: boolean "
         "`false`, expected a string"},
        {"set_edit_hotkey", Json{{"accelerator", Json::array()}},
         "invalid args `accelerator` for command `set_edit_hotkey`: invalid type: sequence, "
         "expected a string"},
        {"set_edit_hotkey", bytes,
         "invalid args `accelerator` for command `set_edit_hotkey`: command set_edit_hotkey "
         "expected a value for key accelerator but the IPC call used a bytes payload"},
    };
    // Every case must be handled by the table, answered exactly once, as a failure, so no handler
    // or app is reached.
    for (const auto& c : cases) {
        auto out = dispatch(c.command, c.body);
        EXPECT_TRUE(out.handled) << c.message;
        EXPECT_EQ(out.answers, 1) << c.message;
        EXPECT_FALSE(out.ok) << c.message;
        // A bare JSON string, not an object.
        EXPECT_EQ(out.value, Json(c.message));
    }
}

TEST(CommandTable, NamesOutsideTheTableAreLeftToTheShell) {
    // The table matches names exactly: a change of case, a trailing space, a singular form or an
    // empty name all leave the request unhandled and unanswered.
    for (const char* name : {"Go_back", "go_back ", "GET_EDIT_HOTKEY", "set_hotkey", ""}) {
        auto out = dispatch(name, Json::object());
        EXPECT_FALSE(out.handled) << name;
        EXPECT_EQ(out.answers, 0) << name;
    }
}

TEST(CommandTable, DecodersGiveTheValues) {
    // The decoders are called directly, so the request only needs a body; the empty strings and
    // the answer-discarding responder are never looked at here.
    auto request = [](shell::InvokeBody body) {
        return shell::InvokeRequest{"set_edit_hotkey",
                                    std::move(body),
                                    "",
                                    "",
                                    shell::Responder([](bool, const Json&) {}),
                                    nullptr};
    };
    // The decoder's result is dereferenced and then holds an optional: a missing key, a null body
    // and a null value all decode to an empty optional rather than a failure.
    EXPECT_EQ(*decode_accelerator_arg(request(Json::object())), std::nullopt);
    EXPECT_EQ(*decode_accelerator_arg(request(Json(nullptr))), std::nullopt);
    EXPECT_EQ(*decode_accelerator_arg(request(Json{{"accelerator", nullptr}})), std::nullopt);
    // Keys other than the decoded one are ignored, as with "x" here and "extra" below.
    EXPECT_EQ(*decode_accelerator_arg(request(Json{{"accelerator", "Alt+KeyE"}, {"x", 1}})),
              "Alt+KeyE");
    EXPECT_EQ(*decode_on_arg(request(Json{{"on", false}, {"extra", "ignored"}})), false);
    // A hotkey decodes from either an [accelerator, id] array or an object with named fields, and
    // the list keeps its order.
    auto hotkeys = decode_hotkeys_arg(request(
        Json{{"hotkeys", Json::parse(R"([["Ctrl+KeyA",7],{"id":-3,"accelerator":"F5"}])")}}));
    ASSERT_TRUE(hotkeys);
    // Hotkey compares as {accelerator, id}: ["Ctrl+KeyA",7] gives {"Ctrl+KeyA", 7}, and
    // {"id":-3,"accelerator":"F5"} gives {"F5", -3}, so a negative id is accepted.
    EXPECT_EQ(*hotkeys, (std::vector<Hotkey>{{"Ctrl+KeyA", 7}, {"F5", -3}}));
}

}  // namespace
}  // namespace zandrel
