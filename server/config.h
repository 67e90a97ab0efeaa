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
    std::string dataDir;  // holds the SQLite database, the sealing key and the published updates
    std::string database; // postgresql://… shared by several nodes; empty: SQLite in dataDir
    std::string tlsCert;  // PEM chain; with tlsKey: https and wss
    std::string tlsKey;
    std::vector<std::string> stun;      // stun: URLs handed out as ICE servers
    std::vector<std::string> turn;      // turn:/turns: URLs, with time-limited credentials
    std::string turnSecret;             // shared with coturn's static-auth-secret
    std::chrono::seconds turnTtl{3600}; // a session's plausible length; each session.start hands out fresh ones
    int turnPerHour = 20;               // credentials a device receives per hour (a network: four times as many)
    bool registrationOpen = true;
    bool fastHashing = false;                        // minimal Argon2id limits, for tests only
    std::chrono::milliseconds requestTimeout{60000}; // a request without an answer ends with `timeout`
    std::chrono::milliseconds reconnectGrace{30000}; // a side that lost its connection may come back
    std::chrono::milliseconds codeLifetime{10 * 60000};
    std::chrono::milliseconds presenceLease{30000}; // a node silent this long is gone; others clear its devices
    std::size_t maxFrame = 64 * 1024;
    std::size_t maxSignal = 16 * 1024; // one description or candidate; real offers are a few KiB
    // Connections: in total (also held under the descriptor limit), per client network (an IPv4
    // address, an IPv6 /64), and WebSockets that have not said hello yet.
    int maxConnections = 40000;
    int maxPerNetwork = 256;
    int maxUnidentified = 10000;     // a quarter of the total: room for everyone coming back at once after a restart
    int newDevicesPerHour = 30;      // device identities one network may create
    int codeFailuresPerMinute = 120; // failed code look-ups server-wide before codes close for a while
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
