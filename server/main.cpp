// velmora-serveur: the rendezvous server, and its update publishing command.

#include "server/config.h"
#include "server/context.h"
#include "server/log.h"
#include "server/net.h"
#include "server/publish.h"

#include <sodium.h>
#include <sys/resource.h>

#include <csignal>
#include <iostream>

using namespace velmora::server;

namespace {

// Lifts the soft descriptor limit to the hard one, since each connection takes a descriptor. This
// is best effort: on failure the old limit stays and the server starts anyway.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int serve(const Config& config) {
    raiseDescriptorLimit();
    // By default, writing to a socket or pipe whose reader has gone ends the process; with the
    // signal ignored, the write just returns an error.
    std::signal(SIGPIPE, SIG_IGN);
    asio::io_context io(1);
    std::unique_ptr<Context> ctx;
    std::unique_ptr<Listener> listener;
    // A malformed listen address, a port in use or an unreadable certificate throws here, before
    // any connection is accepted, and becomes exit code 1.
    try {
        ctx = std::make_unique<Context>(config, io);
        auto address = asio::ip::make_address(config.listenHost);
        listener = std::make_unique<Listener>(*ctx, asio::ip::tcp::endpoint(address, config.listenPort));
    } catch (const std::exception& e) {
        logLine("Démarrage", e.what());
        return 1;
    }
    listener->start();
    logLine("Démarrage", std::string("écoute sur ") + (listener->tls() ? "https://" : "http://") + config.listenHost +
                             ":" + std::to_string(listener->port()) + ", données dans " + config.dataDir);

    asio::signal_set signals(io, SIGTERM, SIGINT);
    asio::steady_timer deadline(io);
    // One wait, so one shutdown: a second SIGTERM or SIGINT during the delay is caught by the set
    // but starts nothing more.
    signals.async_wait([&](boost::system::error_code ec, int) {
        if (ec)
            return;
        logLine("Arrêt", "arrêt demandé");
        // Accepting stops first, so no new connection comes in while the hub shuts down.
        listener->stop();
        ctx->hub->shutdown();
        // Close frames get a moment to leave; then whatever is left is cut.
        deadline.expires_after(std::chrono::milliseconds(1500));
        deadline.async_wait([&](boost::system::error_code) { io.stop(); });
    });
    io.run();
    listener.reset();
    ctx.reset();
    logLine("Arrêt", "terminé");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A return of 1 means the library was already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0) {
        std::cerr << "libsodium ne démarre pas\n";
        return 1;
    }
    CommandLine command;
    try {
        // `argv + 1` skips the program name. A command line that cannot be parsed exits with 2, a
        // failed start or publication with 1.
        command = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "velmora-serveur : " << e.what() << "\nvelmora-serveur --help pour l’aide\n";
        return 2;
    }
    switch (command.mode) {
    case CommandLine::Mode::help:
        std::cout << helpText();
        return 0;
    case CommandLine::Mode::publish:
        try {
            publishUpdate(command.publish);
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "velmora-serveur publish : " << e.what() << "\n";
            return 1;
        }
    case CommandLine::Mode::serve:
        break;
    }
    return serve(command.config);
}
