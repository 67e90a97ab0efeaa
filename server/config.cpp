/*
 * Turns the argument list into a checked CommandLine. parseCommandLine picks the mode from the
 * first argument, then walks the rest with one ArgReader; the option reader for that mode takes
 * values from the same ArgReader, which moves the walk forward. After the walk, checkPublish or
 * checkServe fills in defaults and tests the rules that span several options, so these do not
 * depend on the order of the options. Bad input ends in std::invalid_argument with a French
 * message.
 */
#include "server/config.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace velmora::server {

namespace {

// Both bounds are inclusive. Text that is not a number or overflows long long makes stoll throw;
// the catch swallows that so every failure ends in the same message below, which names the option.
long long toNumber(const std::string& option, const std::string& value, long long min, long long max) {
    try {
        std::size_t used = 0;
        long long n = std::stoll(value, &used);
        // stoll stops at the first character it cannot use, so "30s" gives 30 with used at 2 while
        // the size is 3, and is refused.
        if (used == value.size() && n >= min && n <= max)
            return n;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument("valeur invalide pour " + option + " : " + value);
}

std::string readSecretFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::invalid_argument("fichier illisible : " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    // Editors usually end a file with a newline, which would otherwise become part of the secret.
    // Only the end is trimmed; leading spaces and inner line breaks stay.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    // Tested after trimming, so a file holding only blanks and newlines counts as empty too.
    if (s.empty())
        throw std::invalid_argument("fichier vide : " + path);
    return s;
}

void parseListen(Config& c, const std::string& value) {
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8787"
    // splits into "[::1]" and "8787".
    auto colon = value.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("--listen attend ADRESSE:PORT : " + value);
    std::string host = value.substr(0, colon);
    // The brackets only set the address apart from the port; "[::1]" is stored as "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    c.listenHost = host;
    // The range check comes before the cast, so the port cannot wrap in an unsigned short. Port 0
    // is accepted, and an empty port fails in toNumber.
    c.listenPort = static_cast<unsigned short>(toNumber("--listen", value.substr(colon + 1), 0, 65535));
}

// The arguments read one at a time; an option's value is the argument after it.
struct ArgReader {
    // A reference, not a copy: the vector must outlive the reader.
    const std::vector<std::string>& args;
    std::size_t i = 0;

    // Moves i onto the value, and the ++i of the loop in parseCommandLine then steps past it. The
    // value is taken as it stands, even when it starts with "--".
    std::string value(const std::string& option) {
        if (i + 1 >= args.size())
            throw std::invalid_argument(option + " attend une valeur");
        return args[++i];
    }
};

// Each branch must call in.value exactly once, or the next argument would be read as the wrong
// thing. A repeated option overwrites the earlier value.
void readPublishOption(Publish& p, bool& buildSet, const std::string& a, ArgReader& in) {
    if (a == "--data")
        p.dataDir = in.value(a);
    else if (a == "--key")
        p.keyFile = in.value(a);
    else if (a == "--archive")
        p.archive = in.value(a);
    else if (a == "--build") {
        // Up to 2^53, every integer has an exact value as a double, so a build number in this
        // range survives a reader that keeps numbers as doubles.
        p.build = toNumber(a, in.value(a), 1, (1LL << 53));
        buildSet = true;
    } else if (a == "--name")
        p.name = in.value(a);
    else if (a == "--notes")
        p.notes = in.value(a);
    else if (a == "--platform")
        p.platform = in.value(a);
    else
        throw std::invalid_argument("option inconnue : " + a);
}

// The limits, each a positive count.
struct Limit {
    std::string_view option;
    // A pointer to member, so one branch in readServeOption can set whichever field the row names.
    int Config::*field;
};
// A further limit takes an int field in Config, a row here and a line in helpText; the parsing
// code stays the same.
constexpr Limit kLimits[] = {
    {"--turn-per-hour", &Config::turnPerHour},
    {"--max-connections", &Config::maxConnections},
    {"--max-connections-per-address", &Config::maxPerNetwork},
    {"--max-unidentified", &Config::maxUnidentified},
    {"--new-devices-per-hour", &Config::newDevicesPerHour},
    {"--code-failures-per-minute", &Config::codeFailuresPerMinute},
};

// Values are converted and range-checked here, while rules between options wait for checkServe.
// --stun and --turn add to a list; for the other options the last one given wins. The seconds and
// -ms forms write the same field in milliseconds, so "--request-timeout 5 --request-timeout-ms
// 200" leaves 200. Limits go through the kLimits table, whose upper bound of 10000000 fits an int.
void readServeOption(Config& c, const std::string& a, ArgReader& in) {
    if (a == "--listen")
        parseListen(c, in.value(a));
    else if (a == "--data")
        c.dataDir = in.value(a);
    else if (a == "--database")
        c.database = in.value(a);
    else if (a == "--tls-cert")
        c.tlsCert = in.value(a);
    else if (a == "--tls-key")
        c.tlsKey = in.value(a);
    else if (a == "--stun")
        c.stun.push_back(in.value(a));
    else if (a == "--turn")
        c.turn.push_back(in.value(a));
    else if (a == "--turn-secret-file")
        c.turnSecret = readSecretFile(in.value(a));
    else if (a == "--turn-ttl")
        c.turnTtl = std::chrono::seconds(toNumber(a, in.value(a), 60, 7 * 86400));
    else if (a == "--registration") {
        std::string v = in.value(a);
        if (v != "open" && v != "closed")
            throw std::invalid_argument("--registration attend open ou closed");
        c.registrationOpen = v == "open";
    } else if (a == "--request-timeout")
        c.requestTimeout = std::chrono::milliseconds(toNumber(a, in.value(a), 1, 3600) * 1000);
    else if (a == "--request-timeout-ms")
        c.requestTimeout = std::chrono::milliseconds(toNumber(a, in.value(a), 10, 3600000));
    else if (a == "--reconnect-grace")
        c.reconnectGrace = std::chrono::milliseconds(toNumber(a, in.value(a), 0, 3600) * 1000);
    else if (a == "--reconnect-grace-ms")
        c.reconnectGrace = std::chrono::milliseconds(toNumber(a, in.value(a), 0, 3600000));
    else if (a == "--presence-lease")
        c.presenceLease = std::chrono::milliseconds(toNumber(a, in.value(a), 1, 3600) * 1000);
    else if (a == "--presence-lease-ms")
        c.presenceLease = std::chrono::milliseconds(toNumber(a, in.value(a), 100, 3600000));
    else if (auto limit =
                 std::find_if(std::begin(kLimits), std::end(kLimits), [&](const Limit& l) { return a == l.option; });
             limit != std::end(kLimits))
        c.*limit->field = static_cast<int>(toNumber(a, in.value(a), 1, 10000000));
    else if (a == "--fast-hashing")
        c.fastHashing = true;
    else
        throw std::invalid_argument("option inconnue : " + a);
}

// Needs buildSet because a build of 0 is only the default and says nothing about the option. Notes
// may stay empty.
void checkPublish(Publish& p, bool buildSet) {
    if (p.dataDir.empty())
        p.dataDir = defaultDataDir();
    if (p.keyFile.empty() || p.archive.empty() || !buildSet || p.name.empty() || p.platform.empty())
        throw std::invalid_argument("publish attend --key, --archive, --build, --name et --platform");
    if (!validPlatformName(p.platform))
        throw std::invalid_argument("plateforme invalide : " + p.platform);
}

// The database given on the command line wins over VELMORA_DATABASE, and an empty variable counts
// as unset. If both are empty, database stays empty, which selects SQLite.
void checkServe(Config& c) {
    if (c.dataDir.empty())
        c.dataDir = defaultDataDir();
    // From the environment, a password in the address stays out of the process list.
    if (c.database.empty())
        if (const char* env = std::getenv("VELMORA_DATABASE"); env && *env)
            c.database = env;
    // The two differ in emptiness exactly when one was given without the other; both or neither
    // pass.
    if (c.tlsCert.empty() != c.tlsKey.empty())
        throw std::invalid_argument("--tls-cert et --tls-key vont ensemble");
    if (!c.turn.empty() && c.turnSecret.empty())
        throw std::invalid_argument("--turn demande --turn-secret-file");
}

} // namespace

// Accepts 1 to 32 lowercase ASCII letters, digits, "-" or "_": "linux-x86_64" passes, "Linux" and
// "a/b" do not. With no slash or dot allowed, a valid name cannot lead to another directory when
// used in a path.
bool validPlatformName(const std::string& name) {
    if (name.empty() || name.size() > 32)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// An empty variable is treated like a missing one, otherwise the path would start at the root. The
// last fallback serves a process started without HOME.
std::string defaultDataDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/velmora-serveur";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/velmora-serveur";
    return "/var/lib/velmora-serveur";
}

// The defaults and option names in this text are typed by hand; a change in Config or in the
// option readers has to be repeated here.
std::string helpText() {
    return R"(velmora-serveur : serveur de rendez-vous de Velmora (comptes, appareils, codes, signalisation, mises à jour)

Utilisation :
  velmora-serveur [options]
  velmora-serveur publish --data DOSSIER --key CLE.pem --archive FICHIER --build N
                          --name NOM --notes TEXTE --platform PLATEFORME

Options du serveur :
  --listen ADRESSE:PORT     adresse d'écoute (défaut 0.0.0.0:8787)
  --data DOSSIER            dossier des données (défaut $XDG_DATA_HOME/velmora-serveur
                            ou ~/.local/share/velmora-serveur)
  --database postgresql://UTILISATEUR@HÔTE:PORT/BASE
                            base PostgreSQL partagée par plusieurs nœuds (défaut : SQLite
                            dans le dossier des données) ; aussi par VELMORA_DATABASE. Le mot
                            de passe va dans ~/.pgpass ou PGPASSFILE, pas sur la ligne de commande
  --presence-lease SECONDES  bail de présence d'un nœud (défaut 30) : passé ce délai sans
                            nouvelles, les autres nœuds effacent ses appareils
  --tls-cert FICHIER        certificat PEM (avec --tls-key : https et wss)
  --tls-key FICHIER         clé privée PEM du certificat
  --stun URL                serveur STUN donné aux appareils (répétable)
  --turn URL                serveur TURN (répétable), identifiants à durée limitée
  --turn-secret-file FICHIER  secret partagé avec coturn (use-auth-secret)
  --turn-ttl SECONDES       durée de validité des identifiants TURN (défaut 3600), renouvelés
                            à chaque début de session
  --turn-per-hour N         identifiants TURN donnés par heure à un appareil (défaut 20),
                            quatre fois plus à une adresse
  --registration open|closed  création de comptes ouverte ou fermée (défaut open)
  --max-connections N       connexions en tout (défaut 40000, sous la limite de descripteurs)
  --max-connections-per-address N  connexions par adresse IPv4 ou réseau IPv6 /64 (défaut 256)
  --max-unidentified N      WebSockets qui n'ont pas encore dit hello (défaut 10000)
  --new-devices-per-hour N  nouveaux appareils par adresse et par heure (défaut 30)
  --code-failures-per-minute N  codes erronés par minute sur tout le serveur avant de refuser
                            tous les codes pendant deux minutes (défaut 120)
  --request-timeout SECONDES  attente d'une réponse à une demande (défaut 60)
  --reconnect-grace SECONDES  délai de retour d'un appareil déconnecté (défaut 30)
  --request-timeout-ms MS, --reconnect-grace-ms MS, --presence-lease-ms MS
                            les mêmes en millisecondes (tests)
  --fast-hashing            hachage minimal des mots de passe (tests uniquement)
  --help                    cette aide

Plusieurs nœuds : lancez autant de velmora-serveur que voulu, chacun avec son --listen et
son --data (clé de scellement identique : copiez cle-scellement) et le même --database
postgresql://…, puis placez devant eux un répartiteur TCP (HAProxy, nginx stream, IPVS)
ou plusieurs adresses DNS. Présence, codes, sessions, accès et limites sont partagés ;
un appareil peut joindre n'importe quel nœud. /sante répond 200 tant que le nœud joint sa
base, 503 sinon (à donner au répartiteur comme contrôle de santé).

Sous-commande publish : signe (RSA-3072, PKCS#1 v1.5, SHA-256) et publie une mise à jour
dans le dossier des données ; la clé privée n'y est pas copiée.
)";
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine out;
    ArgReader in{args};
    // Only the first argument can select publish; further on, the word is refused as an unknown
    // option unless it is some option's value.
    if (!args.empty() && args[0] == "publish") {
        out.mode = CommandLine::Mode::publish;
        in.i = 1;
    }
    bool buildSet = false;
    for (; in.i < args.size(); ++in.i) {
        // Refers to the element itself, so it still names the option after in.value has moved
        // in.i.
        const std::string& a = args[in.i];
        if (a == "--help" || a == "-h") {
            // Returns before the final checks, so help works without the required options. An
            // error in an earlier argument still throws first.
            out.mode = CommandLine::Mode::help;
            return out;
        }
        if (out.mode == CommandLine::Mode::publish)
            readPublishOption(out.publish, buildSet, a, in);
        else
            readServeOption(out.config, a, in);
    }
    if (out.mode == CommandLine::Mode::publish)
        checkPublish(out.publish, buildSet);
    else
        checkServe(out.config);
    return out;
}

} // namespace velmora::server
