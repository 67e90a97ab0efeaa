#pragma once

// The rules that turn the controller's state into what the screens show:
// plain functions, so that each rule is tested on its own table of cases.

#include "core/api_client.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace velmora::ui {

// A space after every run of three digits followed by another digit.
QString formatCode(const QString& code);
// The two-step key in groups of four characters.
QString formatKey(const QString& key);

// "05/03/2024 à 09:07" in the local time zone.
QString formatMoment(const QDateTime& moment);
// "moins d’une minute", "45 min", "2 h 05".
QString formatDuration(std::chrono::milliseconds duration);

// Offline with a network address to send the wake-up to.
bool canWake(const RemoteDevice& device);
// The state part and the grant part of a device row's subtitle.
QString deviceSubtitle(const RemoteDevice& device);
// A row can be tapped: online (connect) or able to be woken.
bool deviceEnabled(const RemoteDevice& device);

// The title and the explanation of the request card.
QString requestTitle(const QString& deviceName);
QString requestExplanation(const QString& via);
// The host banner's title.
QString hostBannerTitle(const QString& deviceName, bool viewOnly);
// The share card's line under the code.
QString codeExplanation(bool permanent);

// What the update card shows after the notes.
enum class UpdateStage { Offer, Downloading, Installing };
UpdateStage updateStage(std::optional<double> progress);

// The cards of the home layout, top to bottom, and when each is shown.
struct HomeState {
    bool session = false;
    bool isHost = false;
    bool request = false;
    bool update = false;
    bool grants = false; // the grant list is not empty
};
struct HomeCards {
    bool hostBanner = false;
    bool request = false;
    bool update = false;
    bool share = false;
    bool grants = false;
    bool connect = false;
    bool devices = false;
    bool operator==(const HomeCards&) const = default;
};
HomeCards homeCards(const HomeState& state);
// The window shows the remote view only while this device is the viewer.
bool showsRemoteView(const HomeState& state);

// The code field: only digits and spaces stay.
QString codeFieldText(const QString& typed);
// What the field's text connects with: the digits alone when there are 9 or 12.
std::optional<QString> codeToConnect(const QString& fieldText);

// A history row.
QString historyTitle(const HistoryEntry& entry);
QString historySubtitle(const HistoryEntry& entry);

} // namespace velmora::ui
