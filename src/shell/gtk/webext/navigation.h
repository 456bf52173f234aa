#pragma once
// Puts each main-frame navigation hop of every page to the UI process before it is sent.

#include <webkit2/webkit-web-extension.h>

void watch_navigations(WebKitWebExtension* extension);
