/*
 * Puts an AppController within reach of QML: the property getters read it afresh at each call, and
 * the operations pass on to it or to its host platform. setController has to come first; it builds
 * the two list models and ties the controller's signals to this object's own, which make QML read
 * the properties again. Until then the getters give empty, false, zero or Offer. Besides the list
 * models, only the set of home cards is kept here, recomputed by _followCards and announced when
 * it differs from the last one.
 */
#include "ui/app_model.h"

#include "base/async.h"
#include "core/app_controller.h"
#include "core/settings.h"
#include "platform/host_platform.h"

namespace velmora::ui {

AppModel::AppModel(QObject* parent) : QObject(parent) {}

QObject* AppModel::controllerObject() const {
    return _controller;
}

// Takes the first AppController it is given. Null, an object of another type or a second
// controller changes nothing, so the connections below are not doubled.
void AppModel::setController(QObject* object) {
    auto* controller = qobject_cast<AppController*>(object);
    // Given once, when the shell builds the page.
    if (_controller || !controller)
        return;
    _controller = controller;
    _devices = new DeviceListModel(*controller, this);
    _grants = new GrantListModel(*controller, this);
    connect(controller, &AppController::onlineChanged, this, &AppModel::onlineChanged);
    connect(controller, &AppController::accountChanged, this, &AppModel::accountChanged);
    connect(controller, &AppController::codeChanged, this, &AppModel::codeChanged);
    connect(controller, &AppController::requestChanged, this, &AppModel::requestChanged);
    connect(controller, &AppController::sessionChanged, this, &AppModel::sessionChanged);
    connect(controller, &AppController::updateChanged, this, &AppModel::updateChanged);
    connect(controller, &AppController::notice, this, &AppModel::notice);
    // Three of these signals are already forwarded above; this second connection recomputes the
    // cards. Slots run in the order they were connected, so QML hears sessionChanged before the
    // cardsChanged that follows from it.
    for (auto change : {&AppController::sessionChanged, &AppController::requestChanged, &AppController::updateChanged,
                        &AppController::grantsChanged})
        connect(controller, change, this, &AppModel::_followCards);
    // A first pass by hand, since the controller may already hold a session, a request or an
    // update that it will not signal again.
    _followCards();
    emit controllerChanged();
    // Bindings evaluated before there was a controller still hold the empty values; each signal
    // makes its group read again.
    for (auto changed :
         {&AppModel::onlineChanged, &AppModel::accountChanged, &AppModel::codeChanged, &AppModel::requestChanged,
          &AppModel::sessionChanged, &AppModel::updateChanged, &AppModel::cardsChanged})
        emit(this->*changed)();
}

// Needs _controller to be set: it runs from setController and then on the controller's own
// signals.
void AppModel::_followCards() {
    HomeState state;
    if (const auto& session = _controller->session()) {
        state.session = true;
        state.isHost = session->isHost;
    }
    state.request = _controller->incoming().has_value();
    state.update = _controller->availableUpdate().has_value();
    state.grants = !_controller->grants().isEmpty();
    const HomeCards cards = homeCards(state);
    // An updateChanged that leaves the same update available gives equal cards, so the bindings on
    // them are not woken.
    if (cards == _cards)
        return;
    _cards = cards;
    emit cardsChanged();
}

QString AppModel::platform() const {
    return _controller ? _controller->hostPlatform().platformName() : QString();
}

bool AppModel::online() const {
    return _controller && _controller->online();
}

// Goes by the stored token alone, whatever online() says.
bool AppModel::signedIn() const {
    return _controller && _controller->settings().token().has_value();
}

QString AppModel::email() const {
    return _controller ? _controller->settings().email().value_or(QString()) : QString();
}

QString AppModel::deviceName() const {
    return _controller ? _controller->settings().deviceName() : QString();
}

bool AppModel::hasCode() const {
    return _controller && _controller->code().has_value();
}

QString AppModel::code() const {
    return hasCode() ? formatCode(*_controller->code()) : QString();
}

QString AppModel::codeExplanation() const {
    // The ui:: is needed here and in the getters below: inside the class the bare name finds the
    // member, which hides the free function.
    return _controller ? ui::codeExplanation(_controller->codePermanent()) : QString();
}

QString AppModel::requestTitle() const {
    if (!_controller || !_controller->incoming())
        return {};
    return ui::requestTitle(_controller->incoming()->from.name);
}

QString AppModel::requestExplanation() const {
    if (!_controller || !_controller->incoming())
        return {};
    return ui::requestExplanation(_controller->incoming()->via);
}

// Empty without a session and also while this device is the host, so a non-empty id means that it
// is viewing.
QString AppModel::viewerSessionId() const {
    if (!_controller || !_controller->session() || _controller->session()->isHost)
        return {};
    return _controller->session()->sessionId;
}

// Does not look at isHost, so a viewer's session gets a title too; whether the banner shows is up
// to showHostBanner.
QString AppModel::hostBannerTitle() const {
    if (!_controller || !_controller->session())
        return {};
    const auto& session = _controller->session();
    return ui::hostBannerTitle(session->device.name, session->viewOnly);
}

bool AppModel::sessionHasTransfers() const {
    return _controller && _controller->session() && _controller->session()->transfers;
}

QString AppModel::updateTitle() const {
    if (!_controller || !_controller->availableUpdate())
        return {};
    return QStringLiteral("Nouvelle version : ") + _controller->availableUpdate()->name;
}

QString AppModel::updateNotes() const {
    if (!_controller || !_controller->availableUpdate())
        return {};
    return _controller->availableUpdate()->notes;
}

AppModel::Stage AppModel::updateStage() const {
    if (!_controller)
        return Stage::Offer;
    switch (ui::updateStage(_controller->updateProgress())) {
    case UpdateStage::Offer:
        return Stage::Offer;
    case UpdateStage::Downloading:
        return Stage::Downloading;
    case UpdateStage::Installing:
        return Stage::Installing;
    }
    // Reached only by a value outside the three enumerators.
    return Stage::Offer;
}

// A missing progress and a progress of zero both read as 0.0; updateStage is given the optional
// itself.
double AppModel::updateFraction() const {
    return _controller ? _controller->updateProgress().value_or(0.0) : 0.0;
}

bool AppModel::updateBySystem() const {
    return _controller && _controller->hostPlatform().updatesBySystem();
}

QString AppModel::codeFieldText(const QString& typed) const {
    return ui::codeFieldText(typed);
}

// True means that the code was handed to the controller, not that a connection was made.
bool AppModel::connectWithCode(const QString& fieldText) {
    const std::optional<QString> code = codeToConnect(fieldText);
    if (!code) {
        postNotice(QStringLiteral("Le code contient 9 ou 12 chiffres."));
        return false;
    }
    _controller->connectWithCode(*code);
    return true;
}

QCoro::QmlTask AppModel::canInjectInput() {
    return _controller->hostPlatform().canInjectInput();
}

void AppModel::openAccessibilitySettings() {
    spawn(_controller->hostPlatform().openAccessibilitySettings(), QStringLiteral("Accessibilité"));
}

void AppModel::createCode(bool permanent) {
    _controller->createCode(permanent);
}

void AppModel::revokeCode() {
    _controller->revokeCode();
}

// Returns without waiting for the task, as do the other operations that use spawn; the outcome
// reaches QML through the controller's signals.
void AppModel::acceptIncoming(bool viewOnly) {
    spawn(_controller->acceptIncoming(viewOnly), QStringLiteral("Session"));
}

void AppModel::refuseIncoming() {
    _controller->refuseIncoming();
}

void AppModel::endSession() {
    spawn(_controller->endSession(), QStringLiteral("Session"));
}

void AppModel::sendFiles() {
    spawn(_controller->sendFiles(), QStringLiteral("Envoi"));
}

void AppModel::installUpdate() {
    spawn(_controller->installUpdate(), QStringLiteral("Mise à jour"));
}

// With the device named "Bureau", neither "" nor "Bureau" starts a request; "Salon" does.
void AppModel::renameThisDevice(const QString& name) {
    if (!name.isEmpty() && name != deviceName())
        spawn(_controller->renameDevice(_controller->settings().deviceId(), name), QStringLiteral("Appareils"));
}

void AppModel::signOut() {
    spawn(_controller->signOut(), QStringLiteral("Compte"));
}

void AppModel::moveToBack() {
    spawn(_controller->hostPlatform().moveToBack(), QStringLiteral("Fenêtre"));
}

// Emitted on the controller, not on this object: the connection made in setController brings it
// back as this model's notice, and the controller's other listeners get it too.
void AppModel::postNotice(const QString& text) {
    emit _controller->notice(text);
}

} // namespace velmora::ui
