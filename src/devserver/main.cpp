// virelune-devserver: the development server for running scripts on this
// machine. Serves a folder over HTTP on loopback (the sample's hotfix update)
// and runs a TCP game server speaking the frame format (game_server.h).
//
//   virelune-devserver --root content/sample/update [--http-port 0] [--tcp-port 0]
//
// Its first line on standard output names the chosen ports:
//   virelune-devserver http=PORT tcp=PORT
// and every later line is a log line of what it sees. It stops on SIGINT or
// SIGTERM.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <sys/resource.h>

#include <CLI/CLI.hpp>

#include "devserver/file_server.h"
#include "devserver/game_server.h"

namespace {

std::mutex outputMutex;

void Line(const std::string& text) {
    std::lock_guard lock(outputMutex);
    std::cout << text << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Development server: loopback HTTP for a folder, and a TCP game server speaking the frame format."};
    int httpPort = 0;
    int tcpPort = 0;
    std::string root = ".";
    app.add_option("--http-port", httpPort, "HTTP port on 127.0.0.1 (0: a free one)")->check(CLI::Range(0, 65535));
    app.add_option("--tcp-port", tcpPort, "game server port on 127.0.0.1 (0: a free one)")->check(CLI::Range(0, 65535));
    app.add_option("--root", root, "folder served over HTTP")->check(CLI::ExistingDirectory);
    CLI11_PARSE(app, argc, argv);

    // The signals are taken by sigwait below; every thread started from
    // here on inherits the block.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // A thousand clients on one machine hold a few thousand sockets: take
    // every descriptor the hard limit allows.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    std::unique_ptr<devserver::FileServer> http;
    try {
        http = std::make_unique<devserver::FileServer>(root, static_cast<uint16_t>(httpPort), Line);
    } catch (const std::exception& e) {
        std::cerr << "virelune-devserver: cannot listen for HTTP on 127.0.0.1:" << httpPort << ": " << e.what() << "\n";
        return 1;
    }

    std::unique_ptr<devserver::GameServer> game;
    try {
        game = std::make_unique<devserver::GameServer>(static_cast<uint16_t>(tcpPort), Line);
    } catch (const std::exception& e) {
        std::cerr << "virelune-devserver: cannot listen for TCP on 127.0.0.1:" << tcpPort << ": " << e.what() << "\n";
        return 1;
    }

    Line("virelune-devserver http=" + std::to_string(http->port()) + " tcp=" + std::to_string(game->port()));
    Line("serving " + std::filesystem::absolute(root).lexically_normal().string() + " over HTTP");

    // Both servers listen from their construction, and a stop before their
    // threads run is kept (a stopped io_context returns from run at once).
    http->Start();
    game->Start();

    int signal = 0;
    sigwait(&stopSignals, &signal);
    Line(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    http->Stop();
    game->Stop();
    return 0;
}
