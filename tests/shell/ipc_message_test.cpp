// Decoding the web-process extension's "invoke" message, as the UI side receives it.
#include "shell/gtk/ipc_message.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

using shell::gtk::caller_origin;
using shell::gtk::parse_invoke;

struct Owned {
    GVariant* v;
    ~Owned() { g_variant_unref(v); }
};

// The parameters as the extension sends them: (command, is bytes, body, document, main frame).
GVariant* byte_array(const std::string& bytes) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), sizeof(char));
}

Owned invoke(const std::string& command, bool is_bytes, const std::string& body,
             const std::string& document) {
    return {g_variant_ref_sink(g_variant_new("(@ayb@aysb)", byte_array(command), is_bytes,
                                             byte_array(body), document.c_str(), TRUE))};
}

TEST(InvokeMessage, BodiesAreJsonTextOrBytes) {
    auto json = invoke("set_hotkeys", false, R"({"hotkeys":[]})", "https://zandrel.test/overlay");
    auto parsed = parse_invoke(json.v);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->command, "set_hotkeys");
    EXPECT_EQ(std::get<shell::Json>(parsed->body), shell::Json::parse(R"({"hotkeys":[]})"));
    EXPECT_EQ(parsed->document_uri, "https://zandrel.test/overlay");
    EXPECT_TRUE(parsed->main_frame);

    // Bytes are taken as they are, a NUL among them too.
    auto bytes = invoke("upload", true, std::string("a\0b", 3), "app://localhost/bar.html");
    parsed = parse_invoke(bytes.v);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::get<shell::Bytes>(parsed->body), (shell::Bytes{'a', 0, 'b'}));
}

TEST(InvokeMessage, TheCommandIsEveryByteOfTheName) {
    using namespace std::string_literals;
    for (const std::string& name :
         {"get_edit_hotkey\0zz"s, "get_edit_hotkey\0"s, "\0get_edit_hotkey"s, ""s, "a\xff"s}) {
        auto message = invoke(name, false, "{}", "https://zandrel.test/dashboard");
        auto parsed = parse_invoke(message.v);
        ASSERT_TRUE(parsed) << name;
        EXPECT_EQ(parsed->command, name);
    }
}

TEST(InvokeMessage, AnythingElseIsRefused) {
    const std::vector<std::pair<std::string, std::string>> not_json = {
        {"not JSON", "{"},
        {"a NUL after a whole text", std::string(R"({"on":true})"
                                                 "\0junk",
                                                 16)},
        {"a NUL inside a string", std::string("\"a\0b\"", 5)},
        {"nothing", ""},
    };
    for (const auto& [what, body] : not_json) {
        auto message = invoke("set_edit_mode", false, body, "https://zandrel.test/overlay");
        auto parsed = parse_invoke(message.v);
        ASSERT_FALSE(parsed) << what;
        EXPECT_EQ(parsed.error().message, "the arguments are not JSON") << what;
    }
    Owned other{g_variant_ref_sink(g_variant_new("(ss)", "a", "b"))};
    EXPECT_FALSE(parse_invoke(other.v));
    // A name as a C text could not carry what follows a NUL.
    Owned text_name{g_variant_ref_sink(g_variant_new("(sb@aysb)", "get_edit_hotkey", FALSE,
                                                     byte_array("{}"), "app://localhost/", TRUE))};
    EXPECT_FALSE(parse_invoke(text_name.v));
    EXPECT_FALSE(parse_invoke(nullptr));
}

TEST(InvokeMessage, TheCallerIsTheDocumentsOrigin) {
    EXPECT_TRUE(std::holds_alternative<shell::LocalOrigin>(
        caller_origin("app://localhost/bar.html").value()));
    auto remote = caller_origin("https://zandrel.test/dashboard");
    ASSERT_TRUE(remote);
    EXPECT_EQ(std::get<shell::Url>(*remote).href(), "https://zandrel.test/dashboard");
    // Another host of the local scheme is no page of ours.
    EXPECT_TRUE(std::holds_alternative<shell::Url>(caller_origin("app://other/x").value()));
    // A document the extension could not tell is refused.
    EXPECT_FALSE(caller_origin(""));
    EXPECT_FALSE(caller_origin("not an address"));
}

}  // namespace
