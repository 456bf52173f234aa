// Builds the application: the core, its state and handlers, the services in order.

#include "shell/core/core.h"

namespace shell {

using detail::Core;

Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Service> service) {
    registrations_.push_back("service:" + service->name());
    services_.push_back(std::move(service));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    registrations_.push_back("commands");
    commands_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHandler handler) {
    registrations_.push_back("setup");
    setup_ = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    registrations_.push_back("window-events");
    window_handlers_.push_back(std::move(handler));
    return *this;
}

Result<App> Builder::build(AppContext context) {
    if (!backend_) return Error{"the application was built already"};
    auto core = std::make_shared<Core>();
    core->backend = std::move(backend_);
    core->context = std::move(context);
    core->commands = std::move(commands_);
    core->setup = std::move(setup_);
    core->window_handlers = std::move(window_handlers_);
    for (auto& [type, value] : states_) core->states.emplace(type, std::move(value));
    core->backend->attach(core.get());
    core->backend->set_asset_source(
        [core = core.get()](std::string_view key) { return core->context.assets.get(key); });
    App app(core);
    // A service sees only those initialised before it, as the registration order promises; a
    // service that ends the program (a later start handing over) is the last one started.
    for (auto& service : services_) {
        Service* raw = service.get();
        core->services.push_back(std::move(service));
        if (auto status = raw->init(app); !status) {
            core->tear_down();
            return Error{raw->name() + ": " + status.error().message};
        }
        if (core->ending()) break;
    }
    services_.clear();
    if (core->ending()) return app;
    if (auto status = core->backend->open_display(); !status) {
        core->tear_down();
        return status.error();
    }
    return app;
}

}  // namespace shell
