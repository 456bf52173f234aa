/*
 * Routes page IPC calls by command name to the program's actions, and turns each outcome into one
 * answer on the request's responder. The argument decoders pull values out of the request's JSON
 * arguments and refuse a bytes body. They wrap every failure in the shared "invalid args" wording,
 * and dispatch_command rejects with that text before any action runs. Plain actions resolve with
 * null, and status-returning actions go through answer. The two update commands instead hand the
 * responder to a spawned task that answers later.
 */
#include "app/commands.h"

#include "app/login.h"
#include "app/main_window.h"
#include "app/overlay.h"
#include "app/settings.h"
#include "app/update.h"
#include "shell/text/json_wording.h"

namespace zandrel {
namespace {

using shell::invalid_type_message;
using shell::InvokeRequest;
using shell::Json;

// Builds the error text every decoder shares; for key "on" in command "set_edit_mode" with reason
// R it reads: invalid args `on` for command `set_edit_mode`: R.
shell::Error invalid_args(const InvokeRequest& request, std::string_view key,
                          std::string_view reason) {
    return shell::fail("invalid args `" + std::string(key) + "` for command `" + request.command +
                       "`: " + std::string(reason));
}

// The value under a key that the command needs; a bytes body or an absent key is an error.
shell::Result<const Json*> required(const InvokeRequest& request, const std::string& key) {
    // Checked before the key lookup, so a bytes payload is reported as such rather than as a
    // missing key.
    if (request.has_bytes_body()) {
        return invalid_args(request, key,
                            "command " + request.command + " expected a value for key " + key +
                                " but the IPC call used a bytes payload");
    }
    const Json* value = request.argument(key);
    if (!value) {
        return invalid_args(request, key,
                            "command " + request.command + " missing required key " + key);
    }
    return value;
}

// Success resolves with null; failure rejects with the error's message text.
void answer(const InvokeRequest& request, const shell::Status& status) {
    if (status) {
        request.responder.resolve(nullptr);
    } else {
        request.responder.reject(status.error().message);
    }
}

// Returns true once it has rejected the request, so the caller must stop; false means the value is
// present and may be dereferenced.
template <class T>
bool answer_decoding_error(const InvokeRequest& request, const shell::Result<T>& decoded) {
    if (decoded) return false;
    request.responder.reject(decoded.error().message);
    return true;
}

}  // namespace

shell::Result<std::vector<Hotkey>> decode_hotkeys_arg(const InvokeRequest& request) {
    auto value = required(request, "hotkeys");
    if (!value) return value.error();
    // The list reader's own message becomes the reason, so the page sees both the key and the JSON
    // reader's wording.
    auto hotkeys = read_hotkey_list(**value);
    if (!hotkeys) return invalid_args(request, "hotkeys", hotkeys.error().message);
    return hotkeys;
}

shell::Result<bool> decode_on_arg(const InvokeRequest& request) {
    auto value = required(request, "on");
    if (!value) return value.error();
    // Only a JSON boolean passes; 0, 1 or the string "true" are refused with a type message.
    if (!(*value)->is_boolean()) {
        return invalid_args(request, "on", invalid_type_message(**value, "a boolean"));
    }
    return (*value)->get<bool>();
}

// Unlike the other decoders the key is optional: absent or null yields an empty optional, which
// set_edit_hotkey receives as is.
shell::Result<std::optional<std::string>> decode_accelerator_arg(const InvokeRequest& request) {
    // required is used here only for its bytes-body error text; with a bytes body it can only
    // return that error.
    if (request.has_bytes_body()) return required(request, "accelerator").error();
    const Json* value = request.argument("accelerator");
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) {
        return invalid_args(request, "accelerator", invalid_type_message(*value, "a string"));
    }
    return std::optional<std::string>(value->get<std::string>());
}

bool dispatch_command(InvokeRequest& request) {
    const auto& name = request.command;
    if (name == "go_back") {
        go_back(*request.app);
        request.responder.resolve(nullptr);
    } else if (name == "go_forward") {
        go_forward(*request.app);
        request.responder.resolve(nullptr);
    } else if (name == "login_start") {
        start_login(*request.app);
        request.responder.resolve(nullptr);
    } else if (name == "set_hotkeys") {
        auto hotkeys = decode_hotkeys_arg(request);
        if (answer_decoding_error(request, hotkeys)) return true;
        answer(request, set_hotkeys(*request.app, *hotkeys));
    } else if (name == "set_edit_mode") {
        auto on = decode_on_arg(request);
        if (answer_decoding_error(request, on)) return true;
        set_edit_mode(*request.app, *on, true);
        request.responder.resolve(nullptr);
    } else if (name == "set_edit_hotkey") {
        auto accelerator = decode_accelerator_arg(request);
        if (answer_decoding_error(request, accelerator)) return true;
        answer(request, set_edit_hotkey(*request.app, *accelerator));
    } else if (name == "get_edit_hotkey") {
        // Answers with the stored edit hotkey, or kDefaultEditHotkey when the settings hold none.
        request.responder.resolve(
            load_settings(*request.app).edit_hotkey.value_or(kDefaultEditHotkey));
    } else if (name == "check_app_update" || name == "install_app_update") {
        // Tasks of their own: the page's call stays pending until the task answers.
        auto task = name == "check_app_update" ? check_app_update : install_app_update;
        // The app and responder are copied into the task so it can outlive this call; true is
        // returned below although no answer has been sent yet.
        request.app->spawn_task(
            [task, app = *request.app, responder = request.responder] { task(app, responder); });
    } else {
        // Unknown names leave the responder untouched.
        return false;
    }
    return true;
}

}  // namespace zandrel
