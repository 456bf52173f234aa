/*
 * Turns a WebKit invoke message into a Responder whose one answer goes back as that message's
 * reply on the main thread. A PendingReply owns the message and is shared through a ReplyTicket;
 * each answer is queued to the main loop, where send lets only the first one through. When the
 * last Responder copy drops the ticket, the ticket queues the release of its reference to the main
 * loop, so the PendingReply is always destroyed there and rejects if nothing was sent.
 */
#include "shell/gtk/ipc_bridge.h"

#include <webkit2/webkit2.h>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/ipc_protocol.h"
#include "shell/gtk/loop.h"

namespace shell::gtk {

namespace {

// Invalid UTF-8 in the value is replaced rather than throwing; the reply keeps the invoke
// message's name.
void send_reply(WebKitUserMessage* message, bool ok, const Json& value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto reply = GRef<WebKitUserMessage>::retain(webkit_user_message_new(
        ipc::kInvokeMessage, g_variant_new(ipc::kReplyFormat, ok, text.c_str())));
    webkit_user_message_send_reply(message, reply.get());
}

// Owns the message until its reply is sent; lives on the main thread only.
class PendingReply {
  public:
    explicit PendingReply(WebKitUserMessage* message)
        : message_(GRef<WebKitUserMessage>::retain(message)) {}
    PendingReply(const PendingReply&) = delete;
    ~PendingReply() {
        if (!sent_) send_reply(message_.get(), false, "the call was dropped unanswered");
    }
    void send(bool ok, const Json& value) {
        // A second answer, or the destructor after an answer, is ignored.
        if (sent_) return;
        sent_ = true;
        send_reply(message_.get(), ok, value);
    }

  private:
    GRef<WebKitUserMessage> message_;
    bool sent_ = false;
};

// Hands the pending reply back to the main thread when the last responder copy goes.
struct ReplyTicket {
    std::shared_ptr<PendingReply> pending;
    ~ReplyTicket() {
        queue_on_main([pending = std::move(pending)]() mutable { pending.reset(); });
    }
};

}  // namespace

// Each queued answer holds its own copy of the pending pointer, so the PendingReply lives until
// that send has run even if the ticket's release runs first; the dropped-reply rejection thus
// comes only when no answer ever ran.
Responder reply_responder(WebKitUserMessage* message) {
    auto ticket = std::make_shared<ReplyTicket>();
    ticket->pending = std::make_shared<PendingReply>(message);
    return Responder([ticket](bool ok, const Json& value) {
        queue_on_main([pending = ticket->pending, ok, value] { pending->send(ok, value); });
    });
}

}  // namespace shell::gtk
