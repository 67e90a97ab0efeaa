#pragma once

// Command line of velmora-serveur.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmora::server {

struct Config {
    std::string listenHost = "0.0.0.0";
    unsigned short listenPort = 8787;
    std::string dataDir; // holds the database, the sealing key and the published updates
    std::string tlsCert; // PEM chain; with tlsKey: https and wss
    std::string tlsKey;
    std::vector<std::string> stun; // stun: URLs handed out as ICE servers
    std::vector<std::string> turn; // turn:/turns: URLs, with time-limited credentials
    std::string turnSecret;        // shared with coturn's static-auth-secret
    std::chrono::seconds turnTtl{12 * 3600};
    bool registrationOpen = true;
    bool fastHashing = false;                        // minimal Argon2id limits, for tests only
    std::chrono::milliseconds requestTimeout{60000}; // a request without an answer ends with `timeout`
    std::chrono::milliseconds reconnectGrace{30000}; // a side that lost its connection may come back
    std::chrono::milliseconds codeLifetime{10 * 60000};
    std::size_t maxFrame = 64 * 1024;
};

struct Publish {
    std::string dataDir;
    std::string keyFile;
    std::string archive;
    long long build = 0;
    std::string name;
    std::string notes;
    std::string platform;
};

struct CommandLine {
    enum class Mode { serve, publish, help } mode = Mode::serve;
    Config config;
    Publish publish;
};

// Throws std::invalid_argument with a French message on a bad command line.
CommandLine parseCommandLine(const std::vector<std::string>& args);
std::string helpText();
std::string defaultDataDir();
bool validPlatformName(const std::string& name);

} // namespace velmora::server
