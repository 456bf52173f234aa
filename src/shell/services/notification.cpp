/*
 * Provides a page-side window.Notification class and answers its plugin:notification commands.
 * page_script splices the permission word between the two halves of the script, so each new page
 * starts granted once any request_permission has been handled, else default. command reads one or
 * a batch of {title, body} notifications, shows them through the back end and answers the page's
 * promise. Permission queries always answer granted, list queries an empty array, and a fixed set
 * of housekeeping commands answer null.
 */
#include "shell/services/notification.h"

#include <array>
#include <string_view>

namespace shell {

namespace {

// The head ends inside a quoted string; page_script appends the permission word and kScriptTail
// closes the quote.
constexpr std::string_view kScriptHead = R"JS((function () {
  'use strict';
  var invoke = function (command, args) {
    var call = window.__shell_invoke;
    if (typeof call !== 'function') return Promise.reject(new Error('no IPC bridge'));
    return call('plugin:notification|' + command, args || {});
  };
  var permission = ')JS";

// Without granted permission the constructor fires error on a later task, so handlers attached
// after construction still see it; only title and body are sent with notify.
constexpr std::string_view kScriptTail = R"JS(';
  var settle = function (state) {
    if (state === 'granted' || state === 'denied' || state === 'default') permission = state;
    return permission;
  };
  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required.");
      }
      options = options || {};
      var text = function (value) { return value === undefined || value === null ? '' : String(value); };
      Object.defineProperties(this, {
        title: {value: String(title), enumerable: true},
        body: {value: text(options.body), enumerable: true},
        tag: {value: text(options.tag), enumerable: true},
        icon: {value: text(options.icon), enumerable: true},
        data: {value: options.data === undefined ? null : options.data, enumerable: true}
      });
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;
      var self = this;
      var fire = function (type) {
        var event = new Event(type);
        self.dispatchEvent(event);
        if (typeof self['on' + type] === 'function') self['on' + type].call(self, event);
      };
      if (permission !== 'granted') {
        setTimeout(function () { fire('error'); }, 0);
        return;
      }
      invoke('notify', {options: {title: this.title, body: this.body}})
        .then(function () { fire('show'); }, function () { fire('error'); });
    }
    static get permission() { return permission; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      var done = function (state) {
        if (typeof callback === 'function') callback(state);
        return state;
      };
      return invoke('request_permission').then(function (state) { return done(settle(state)); },
                                               function () { return done(permission); });
    }
    close() {}
  }
  Object.defineProperty(window, 'Notification',
                        {value: Notification, writable: true, configurable: true});
})();
)JS";

// {title, body} with a string title and an optional string body.
Result<Notification> read_notification(const Json& value) {
    // A missing or null body leaves the body empty; any other non-string body is an error.
    if (!value.is_object()) return fail("a notification must be an object");
    auto title = value.find("title");
    if (title == value.end() || !title->is_string()) {
        return fail("a notification needs a string title");
    }
    Notification notification{title->get<std::string>(), {}};
    if (auto body = value.find("body"); body != value.end() && !body->is_null()) {
        if (!body->is_string()) return fail("a notification's body must be a string");
        notification.body = body->get<std::string>();
    }
    return notification;
}

// The arguments {options: {title, body}}, or the notification itself.
Result<Notification> notification_of(const InvokeRequest& request) {
    // A binary body cannot hold the arguments, so it is refused before any JSON is read.
    if (request.has_bytes_body()) return fail("invalid args: expected a JSON object");
    // The page's own call sends {options: {...}}; without an options argument the whole body is
    // read as the notification.
    if (const Json* options = request.argument("options")) return read_notification(*options);
    return read_notification(std::get<Json>(request.body));
}

Result<std::vector<Notification>> batch_of(const InvokeRequest& request) {
    const Json* list = request.argument("notifications");
    // Every item must be valid: the first bad one fails the whole batch before anything is shown.
    if (!list || !list->is_array()) return fail("invalid args: `notifications` must be an array");
    std::vector<Notification> notifications;
    for (const auto& item : *list) {
        auto notification = read_notification(item);
        if (!notification) return notification.error();
        notifications.push_back(std::move(*notification));
    }
    return notifications;
}

// Success resolves the page's promise with null; failure rejects it with the error's message.
void answer(InvokeRequest& request, const Status& status) {
    if (status) {
        request.responder.resolve(nullptr);
    } else {
        request.responder.reject(status.error().message);
    }
}

}  // namespace

std::string NotificationService::page_script() const {
    std::string script(kScriptHead);
    script += granted_ ? "granted" : "default";
    script += kScriptTail;
    return script;
}

namespace {

Status show(const App& app, const Notification& notification) {
    return app.ask([&](Backend& backend) { return backend.show_notification(notification); });
}

}  // namespace

bool NotificationService::command(App& app, const std::string& command, InvokeRequest& request) {
    if (command == "notify" || command == "show") {
        auto notification = notification_of(request);
        // A parse error is answered as it is; show runs only for a valid notification.
        answer(request, notification ? show(app, *notification) : Status(notification.error()));
    } else if (command == "batch") {
        auto notifications = batch_of(request);
        Status status = notifications ? ok() : Status(notifications.error());
        // The status test comes first, so a failed batch_of never reaches the dereference;
        // notifications are shown in order and the first failure stops the rest, leaving earlier
        // ones shown.
        for (size_t i = 0; status && i < notifications->size(); ++i) {
            status = show(app, (*notifications)[i]);
        }
        answer(request, status);
    } else if (command == "request_permission") {
        // Setting granted_ changes only scripts built afterwards; pages already loaded keep their
        // word until their requestPermission settles it.
        granted_ = true;
        request.responder.resolve("granted");
    } else if (command == "permission_state" || command == "check_permissions") {
        request.responder.resolve("granted");
    } else if (command == "is_permission_granted") {
        request.responder.resolve(true);
    } else if (command == "get_active" || command == "get_pending" || command == "list_channels") {
        request.responder.resolve(Json::array());
    } else {
        static constexpr std::array<std::string_view, 7> kQuiet = {"cancel",
                                                                   "create_channel",
                                                                   "delete_channel",
                                                                   "register_action_types",
                                                                   "register_listener",
                                                                   "remove_active",
                                                                   "remove_listener"};
        for (auto name : kQuiet) {
            if (command == name) {
                request.responder.resolve(nullptr);
                return true;
            }
        }
        // Any other command is reported as not handled.
        return false;
    }
    return true;
}

}  // namespace shell
