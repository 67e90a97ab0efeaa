#include "server/api.h"

#include "server/crypto.h"
#include "server/hub_messages.h"
#include "server/log.h"

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::server {

namespace {

constexpr std::int64_t kHistoryDays = 90;

struct ApiError {
    unsigned status;
    std::string code;
};

HttpReply json(const Json& body, unsigned status = 200) {
    return HttpReply{status, body.dump(-1, ' ', false, Json::error_handler_t::replace), {}};
}

HttpReply error(unsigned status, const std::string& code) {
    Json j;
    j["error"] = code;
    return json(j, status);
}

asio::awaitable<std::string> hashOnPool(std::string password, bool fast) {
    co_return hashPassword(password, fast);
}
asio::awaitable<bool> verifyOnPool(std::string stored, std::string password) {
    co_return verifyPassword(stored, password);
}

std::string normaliseEmail(const std::string& raw) {
    auto b = raw.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    auto e = raw.find_last_not_of(" \t\r\n");
    std::string s = raw.substr(b, e - b + 1);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool validEmail(const std::string& e) {
    if (e.size() > 254 || e.size() < 3)
        return false;
    auto at = e.find('@');
    if (at == std::string::npos || at == 0 || e.find('@', at + 1) != std::string::npos)
        return false;
    std::string domain = e.substr(at + 1);
    auto dot = domain.find('.');
    if (domain.empty() || dot == std::string::npos || dot == 0 || domain.back() == '.')
        return false;
    for (unsigned char c : e)
        if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == '"' || c == ',' || c == ';')
            return false;
    return true;
}

// Body of a request: a JSON object, whatever the declared content type.
Json bodyObject(const http::request<http::string_body>& request) {
    Json j = Json::parse(request.body(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw ApiError{400, "bad_request"};
    return j;
}

std::string textMember(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        throw ApiError{400, "bad_request"};
    return it->get<std::string>();
}

std::optional<std::string> optionalText(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw ApiError{400, "bad_request"};
    return it->get<std::string>();
}

std::string newToken(Store& store, std::int64_t account) {
    std::string token = base64url(randomBytes(32));
    store.addToken(sha256(token), account);
    return token;
}

std::int64_t authenticate(Context& ctx, const http::request<http::string_body>& request) {
    auto it = request.find(http::field::authorization);
    if (it == request.end())
        throw ApiError{401, "bad_token"};
    std::string value(it->value());
    if (value.size() <= 7 || !boost::beast::iequals(value.substr(0, 7), "Bearer "))
        throw ApiError{401, "bad_token"};
    auto account = ctx.store->tokenAccount(sha256(value.substr(7)));
    if (!account)
        throw ApiError{401, "bad_token"};
    return *account;
}

std::string cleanCode(const std::string& raw) {
    std::string out;
    for (char c : raw) {
        if (c == ' ' || c == '-')
            continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

std::string recoveryHash(const std::string& cleaned) {
    return sha256("velmora-secours:" + cleaned);
}

std::int64_t currentStep() {
    return nowMillis() / 1000 / 30;
}

// The step whose code matches within one step either way, or none.
std::optional<std::int64_t> matchTotp(const std::string& secret, const std::string& code) {
    if (code.size() != 6)
        return std::nullopt;
    std::int64_t now = currentStep();
    std::optional<std::int64_t> found;
    for (std::int64_t step = now - 1; step <= now + 1; ++step)
        if (equalConstantTime(totpCode(secret, step), code))
            found = step;
    return found;
}

std::string recoveryCode() {
    static const char alphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
    std::string out;
    for (int i = 0; i < 10; ++i) {
        if (i == 5)
            out.push_back('-');
        out.push_back(alphabet[randombytes_uniform(sizeof alphabet - 1)]);
    }
    return out;
}

std::string percentEncode(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '@') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// A password hash under the guessing limits and the caps on hashes in flight. The attempt counts as a
// failure from the start, so that attempts sent at once cannot all pass the check before one fails;
// passed() gives it back. Refused (429) when a limit holds or the hashes are full.
class PasswordAttempt {
public:
    // accountKey empty: a registration, limited by its network only.
    PasswordAttempt(Context& ctx, std::string accountKey, const std::string& network)
        : _ctx(ctx), _accountKey(std::move(accountKey)), _networkKey("login:address:" + network), _network(network) {
        if (!_ctx.hashesByNetwork.enter(_network))
            throw ApiError{429, "too_many_attempts"};
        _hashing = true;
        if (!_accountKey.empty() && !_ctx.hashesByAccount.enter(_accountKey)) {
            _release();
            throw ApiError{429, "too_many_attempts"};
        }
        if (!_ctx.addressLimiter.begin(_networkKey)) {
            _release();
            throw ApiError{429, "too_many_attempts"};
        }
        _begun = 1;
        if (!_accountKey.empty() && !_ctx.accountLimiter.begin(_accountKey)) {
            _end(false);
            throw ApiError{429, "too_many_attempts"};
        }
        _begun = 2;
    }
    PasswordAttempt(const PasswordAttempt&) = delete;
    PasswordAttempt& operator=(const PasswordAttempt&) = delete;
    ~PasswordAttempt() { _end(false); }

    void failed() { _end(true); }
    void passed() { _end(false); }

private:
    void _release() {
        if (!_hashing)
            return;
        _hashing = false;
        _ctx.hashesByNetwork.leave(_network);
        if (!_accountKey.empty())
            _ctx.hashesByAccount.leave(_accountKey);
    }
    void _end(bool failure) {
        _release();
        if (_begun >= 1)
            _ctx.addressLimiter.end(_networkKey, failure);
        if (_begun >= 2)
            _ctx.accountLimiter.end(_accountKey, failure);
        _begun = 0;
    }
    Context& _ctx;
    std::string _accountKey;
    std::string _networkKey;
    std::string _network;
    bool _hashing = false;
    int _begun = 0; // limiters that counted this attempt: the network's, then the account's
};

// Checks a second-step code (authenticator or recovery) under the guessing limits.
void checkSecondStep(Context& ctx, const Account& account, const std::string& sealedSecret, const std::string& raw,
                     const std::string& address, bool allowRecovery) {
    std::string key = "totp:account:" + std::to_string(account.id);
    std::string addressKey = "totp:address:" + address;
    if (ctx.accountLimiter.blocked(key) || ctx.addressLimiter.blocked(addressKey))
        throw ApiError{429, "too_many_attempts"};
    auto secret = ctx.sealer->open(sealedSecret);
    if (!secret)
        throw std::runtime_error("sealed TOTP secret cannot be opened");
    std::string code = cleanCode(raw);
    bool ok = false;
    if (auto step = matchTotp(*secret, code))
        ok = ctx.store->useTotpStep(account.id, *step); // a code already used is refused
    else if (allowRecovery && code.size() == 10)
        ok = ctx.store->useRecoveryCode(account.id, recoveryHash(code));
    if (!ok) {
        ctx.accountLimiter.failure(key);
        ctx.addressLimiter.failure(addressKey);
        throw ApiError{401, "bad_totp"};
    }
    ctx.accountLimiter.success(key);
}

// One request on its way through the route table.
struct Call {
    Context& ctx;
    const http::request<http::string_body>& request;
    const std::string& address;
    std::string tail;               // what the route pattern's trailing '*' matched
    std::int64_t accountId = 0;     // the bearer's account, once authenticated
    std::optional<Account> account; // its record, for routes that load it
};

std::string bearerToken(const Call& call) {
    auto it = call.request.find(http::field::authorization);
    return std::string(it->value()).substr(7);
}

asio::awaitable<HttpReply> download(Call& call) {
    std::string path = call.ctx.config.dataDir + "/telecharger/" + call.tail;
    std::error_code ec;
    if (!validPlatformName(call.tail) || !std::filesystem::is_regular_file(path, ec))
        throw ApiError{404, "not_found"};
    co_return HttpReply{200, {}, path};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

asio::awaitable<HttpReply> update(Call& call) {
    std::string text = readFile(call.ctx.config.dataDir + "/mise-a-jour.json");
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("manifest") || !j.contains("signature"))
        co_return error(404, "no_update");
    Json reply;
    reply["manifest"] = j["manifest"];
    reply["signature"] = j["signature"];
    co_return json(reply);
}

asio::awaitable<HttpReply> registerAccount(Call& call) {
    Context& ctx = call.ctx;
    Json body = bodyObject(call.request);
    if (!ctx.config.registrationOpen)
        throw ApiError{403, "registration_closed"};
    std::string email = normaliseEmail(textMember(body, "email"));
    std::string password = textMember(body, "password");
    if (!validEmail(email))
        throw ApiError{400, "invalid_email"};
    if (codePoints(password) < 10)
        throw ApiError{400, "weak_password"};
    PasswordAttempt attempt(ctx, {}, call.address);
    if (ctx.store->accountByEmail(email)) {
        attempt.failed(); // it tells whether an account exists: limited like a guess
        throw ApiError{409, "email_taken"};
    }
    std::string hash =
        co_await asio::co_spawn(ctx.pool, hashOnPool(password, ctx.config.fastHashing), asio::use_awaitable);
    auto id = ctx.store->createAccount(email, hash);
    if (!id) {
        attempt.failed();
        throw ApiError{409, "email_taken"};
    }
    attempt.passed();
    logLine("Comptes", "compte " + std::to_string(*id) + " créé");
    Json reply;
    reply["token"] = newToken(*ctx.store, *id);
    co_return json(reply);
}

asio::awaitable<HttpReply> login(Call& call) {
    Context& ctx = call.ctx;
    Json body = bodyObject(call.request);
    std::string email = normaliseEmail(textMember(body, "email"));
    std::string password = textMember(body, "password");
    auto code = optionalText(body, "code");
    if (!validEmail(email)) {
        // No account has such an address; it is not made into a limiter key either.
        std::string addressKey = "login:address:" + call.address;
        if (ctx.addressLimiter.blocked(addressKey))
            throw ApiError{429, "too_many_attempts"};
        ctx.addressLimiter.failure(addressKey);
        throw ApiError{401, "bad_credentials"};
    }
    std::string key = "login:account:" + email;
    PasswordAttempt attempt(ctx, key, call.address);
    auto account = ctx.store->accountByEmail(email);
    bool ok = co_await asio::co_spawn(ctx.pool, verifyOnPool(account ? account->passwordHash : ctx.dummyHash, password),
                                      asio::use_awaitable);
    if (!account || !ok) {
        attempt.failed();
        throw ApiError{401, "bad_credentials"};
    }
    attempt.passed();
    account = ctx.store->accountById(account->id); // the state may have moved while hashing
    if (!account)
        throw ApiError{401, "bad_credentials"};
    if (account->totpSealed) {
        if (!code || code->empty())
            throw ApiError{401, "totp_required"};
        checkSecondStep(ctx, *account, *account->totpSealed, *code, call.address, true);
    }
    ctx.accountLimiter.success(key);
    Json reply;
    reply["token"] = newToken(*ctx.store, account->id);
    co_return json(reply);
}

// For a load balancer: 200 while this node reaches its store, 503 otherwise.
asio::awaitable<HttpReply> health(Call& call) {
    try {
        call.ctx.store->ping();
    } catch (const std::exception&) {
        co_return error(503, "internal");
    }
    Json reply;
    reply["noeud"] = call.ctx.hub->node();
    reply["connexions"] = call.ctx.hub->connections();
    co_return json(reply);
}

asio::awaitable<HttpReply> logout(Call& call) {
    std::string hash = sha256(bearerToken(call));
    call.ctx.store->removeToken(hash);
    call.ctx.hub->tokenRevoked(hash, call.accountId);
    co_return json(Json::object());
}

asio::awaitable<HttpReply> devices(Call& call) {
    Context& ctx = call.ctx;
    Json list = Json::array();
    for (const auto& d : ctx.store->accountDevices(call.accountId))
        list.push_back(Hub::deviceObject(d, ctx.hub->isOnline(d.id), false, true));
    for (const auto& d : ctx.store->grantedTo(call.accountId))
        list.push_back(Hub::deviceObject(d, ctx.hub->isOnline(d.id), true, false));
    Json reply;
    reply["devices"] = list;
    co_return json(reply);
}

// The device named by the path, when it belongs to the caller's account.
void requireOwnDevice(Call& call) {
    auto record = call.ctx.store->device(call.tail);
    if (!record || record->accountId != call.accountId)
        throw ApiError{404, "not_found"};
}

asio::awaitable<HttpReply> renameDevice(Call& call) {
    requireOwnDevice(call);
    Json body = bodyObject(call.request);
    std::string name = cleanName(textMember(body, "name"));
    if (name.empty() || codePoints(name) > 60)
        throw ApiError{400, "invalid_name"};
    call.ctx.store->renameDevice(call.tail, name);
    call.ctx.hub->deviceRenamed(call.tail, name);
    co_return json(Json::object());
}

asio::awaitable<HttpReply> removeDevice(Call& call) {
    requireOwnDevice(call);
    call.ctx.store->detachDevice(call.tail);
    call.ctx.store->removeDeviceTokens(call.tail);
    call.ctx.hub->deviceRemoved(call.tail, call.accountId);
    co_return json(Json::object());
}

asio::awaitable<HttpReply> history(Call& call) {
    Json list = Json::array();
    for (const auto& h : call.ctx.store->history(call.accountId, nowMillis() - kHistoryDays * 86400 * 1000)) {
        Json e;
        e["host"] = h.host;
        e["viewer"] = h.viewer;
        e["via"] = h.via;
        e["startedAt"] = h.startedAt;
        if (h.endedAt)
            e["endedAt"] = *h.endedAt;
        list.push_back(e);
    }
    Json reply;
    reply["sessions"] = list;
    co_return json(reply);
}

asio::awaitable<HttpReply> twoStepState(Call& call) {
    Json reply;
    reply["enabled"] = call.account->totpSealed.has_value();
    co_return json(reply);
}

asio::awaitable<HttpReply> twoStepSetup(Call& call) {
    const Account& account = *call.account;
    if (account.totpSealed)
        throw ApiError{409, "totp_enabled"};
    std::string secret = randomBytes(20);
    call.ctx.store->setPendingTotp(account.id, call.ctx.sealer->seal(secret));
    std::string encoded = base32(secret);
    Json reply;
    reply["secret"] = encoded;
    reply["uri"] = "otpauth://totp/Velmora:" + percentEncode(account.email) + "?secret=" + encoded +
                   "&issuer=Velmora&algorithm=SHA1&digits=6&period=30";
    co_return json(reply);
}

// The "code" member that every other two-step request carries, read before its path is looked at.
std::string twoStepCode(const Call& call) {
    return textMember(bodyObject(call.request), "code");
}

asio::awaitable<HttpReply> twoStepEnable(Call& call) {
    Context& ctx = call.ctx;
    std::string code = twoStepCode(call);
    const Account& account = *call.account;
    if (account.totpSealed)
        throw ApiError{409, "totp_enabled"};
    std::string key = "totp:account:" + std::to_string(account.id);
    std::string addressKey = "totp:address:" + call.address;
    if (ctx.accountLimiter.blocked(key) || ctx.addressLimiter.blocked(addressKey))
        throw ApiError{429, "too_many_attempts"};
    auto secret = account.pendingSealed ? ctx.sealer->open(*account.pendingSealed) : std::nullopt;
    auto step = secret ? matchTotp(*secret, cleanCode(code)) : std::nullopt;
    if (!step) {
        ctx.accountLimiter.failure(key);
        ctx.addressLimiter.failure(addressKey);
        throw ApiError{401, "bad_totp"};
    }
    ctx.accountLimiter.success(key);
    std::vector<std::string> codes, hashes;
    for (int i = 0; i < 10; ++i) {
        codes.push_back(recoveryCode());
        hashes.push_back(recoveryHash(cleanCode(codes.back())));
    }
    ctx.store->enableTotp(account.id, *account.pendingSealed, *step, hashes);
    logLine("Comptes", "connexion en deux étapes activée pour le compte " + std::to_string(account.id));
    Json reply;
    reply["recoveryCodes"] = codes;
    co_return json(reply);
}

asio::awaitable<HttpReply> twoStepDisable(Call& call) {
    std::string code = twoStepCode(call);
    const Account& account = *call.account;
    if (!account.totpSealed)
        throw ApiError{409, "totp_not_enabled"};
    checkSecondStep(call.ctx, account, *account.totpSealed, code, call.address, true);
    call.ctx.store->disableTotp(account.id);
    logLine("Comptes", "connexion en deux étapes désactivée pour le compte " + std::to_string(account.id));
    co_return json(Json::object());
}

// Any other POST under /api/two-step/ reads its body like the known ones before it is not found.
asio::awaitable<HttpReply> twoStepUnknown(Call& call) {
    twoStepCode(call);
    co_return error(404, "not_found");
}

// Methods a route answers; GET answers HEAD too.
enum Method : unsigned { kGet = 1, kPost = 2, kPatch = 4, kDelete = 8 };

unsigned methodBit(http::verb verb) {
    switch (verb) {
    case http::verb::get:
    case http::verb::head:
        return kGet;
    case http::verb::post:
        return kPost;
    case http::verb::patch:
        return kPatch;
    case http::verb::delete_:
        return kDelete;
    default:
        return 0;
    }
}

// When the bearer token is checked. The two-step routes check it, and load the account, before the method, so
// without a valid token every method there answers 401.
enum class Auth { none, afterMethod, beforeMethod };

struct Route {
    unsigned methods;
    std::string_view pattern; // the whole path, or a prefix ending in '*' that takes the rest
    Auth auth;
    asio::awaitable<HttpReply> (*handler)(Call&);
};

// First match wins. Routes sharing a path share their Auth, so the check before the method is the same whichever
// of them the method picks.
constexpr Route kRoutes[] = {
    {kGet, "/telecharger/*", Auth::none, download},
    {kGet, "/api/update", Auth::none, update},
    {kGet, "/sante", Auth::none, health},
    {kPost, "/api/register", Auth::none, registerAccount},
    {kPost, "/api/login", Auth::none, login},
    {kPost, "/api/logout", Auth::afterMethod, logout},
    {kGet, "/api/devices", Auth::afterMethod, devices},
    {kPatch, "/api/devices/*", Auth::afterMethod, renameDevice},
    {kDelete, "/api/devices/*", Auth::afterMethod, removeDevice},
    {kGet, "/api/history", Auth::afterMethod, history},
    {kGet, "/api/two-step", Auth::beforeMethod, twoStepState},
    {kPost, "/api/two-step/setup", Auth::beforeMethod, twoStepSetup},
    {kPost, "/api/two-step/enable", Auth::beforeMethod, twoStepEnable},
    {kPost, "/api/two-step/disable", Auth::beforeMethod, twoStepDisable},
    {kPost, "/api/two-step/*", Auth::beforeMethod, twoStepUnknown},
};

bool matches(std::string_view pattern, std::string_view path) {
    if (!pattern.empty() && pattern.back() == '*')
        return path.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
    return path == pattern;
}

// Unknown path: 404. Known path, other method: 405, after the token when the route checks it first.
asio::awaitable<HttpReply> route(Context& ctx, const http::request<http::string_body>& request,
                                 const std::string& address) {
    std::string target(request.target());
    if (auto q = target.find('?'); q != std::string::npos)
        target.resize(q);
    const Route* known = nullptr;
    const Route* chosen = nullptr;
    unsigned method = methodBit(request.method());
    for (const Route& r : kRoutes) {
        if (!matches(r.pattern, target))
            continue;
        if (!known)
            known = &r;
        if (r.methods & method) {
            chosen = &r;
            break;
        }
    }
    if (!known)
        throw ApiError{404, "not_found"};
    Call call{ctx, request, address};
    if (known->auth == Auth::beforeMethod) {
        call.accountId = authenticate(ctx, request);
        call.account = ctx.store->accountById(call.accountId);
        if (!call.account)
            throw ApiError{401, "bad_token"};
    }
    if (!chosen)
        throw ApiError{405, "method_not_allowed"};
    if (chosen->auth == Auth::afterMethod)
        call.accountId = authenticate(ctx, request);
    if (chosen->pattern.back() == '*')
        call.tail = target.substr(chosen->pattern.size() - 1);
    co_return co_await chosen->handler(call);
}

} // namespace

asio::awaitable<HttpReply> handleApi(Context& ctx, const http::request<http::string_body>& request,
                                     const std::string& address) {
    try {
        co_return co_await route(ctx, request, address);
    } catch (const ApiError& e) {
        co_return error(e.status, e.code);
    } catch (const StoreUnavailable&) {
        co_return error(503, "internal"); // logged by the store as it went
    } catch (const std::exception& e) {
        logLine("API", std::string("erreur interne : ") + e.what());
        co_return error(500, "internal");
    }
}

} // namespace velmora::server
