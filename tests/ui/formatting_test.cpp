// The rules that turn the controller's state into what the screens show,
// each on its table of cases.

#include "ui/edition_texts.h"
#include "ui/formatting.h"
#include "ui/palette.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora;
using namespace velmora::ui;
using namespace std::chrono_literals;

// Codes are grouped by three and keys by four, from the left, with a shorter last group: 1234567
// gives "123 456 7" and "1234 567". A text with letters is left alone by formatCode but still
// grouped by formatKey.
TEST(Formatting, CodesAndKeysInGroups) {
    const struct {
        QString in, code, key;
    } cases[] = {
        {"123456789", "123 456 789", "1234 5678 9"},
        {"123456789012", "123 456 789 012", "1234 5678 9012"},
        {"1234567", "123 456 7", "1234 567"},
        {"12", "12", "12"},
        {"", "", ""},
        {"JBSWY3DPEHPK3PXP", "JBSWY3DPEHPK3PXP", "JBSW Y3DP EHPK 3PXP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatCode(c.in), c.code) << c.in.toStdString();
        EXPECT_EQ(formatKey(c.in), c.key) << c.in.toStdString();
    }
}

TEST(Formatting, MomentsInLocalTimeAndDurations) {
    // The local zone of this process: moments are shown as the PC's clock reads them.
    setenv("TZ", "Europe/Paris", 1);
    // Makes the C library read TZ again after the change. The zone then stays set for the rest of
    // the process.
    tzset();
    const QDateTime morning(QDate(2024, 3, 5), QTime(9, 7), QTimeZone("Europe/Paris"));
    EXPECT_EQ(formatMoment(morning), QStringLiteral("05/03/2024 à 09:07"));
    // The same instant given as 08:07 UTC: it must be converted to the local zone, which is one
    // hour ahead in March, and not printed as it comes.
    EXPECT_EQ(formatMoment(morning.toUTC()), QStringLiteral("05/03/2024 à 09:07"));
    EXPECT_EQ(formatMoment(QDateTime(QDate(1999, 12, 31), QTime(23, 59), QTimeZone("Europe/Paris"))),
              QStringLiteral("31/12/1999 à 23:59"));

    // Minutes are cut, not rounded: 45 min 59 s stays "45 min". From an hour on, minutes take two
    // digits, as in "1 h 01", and hours go past 24 without turning into days.
    const struct {
        std::chrono::milliseconds duration;
        QString text;
    } durations[] = {
        {0ms, "moins d’une minute"}, {59s, "moins d’une minute"}, {60s, "1 min"},        {45min + 59s, "45 min"},
        {59min, "59 min"},           {61min, "1 h 01"},           {2h + 5min, "2 h 05"}, {26h, "26 h 00"},
    };
    for (const auto& d : durations)
        EXPECT_EQ(formatDuration(d.duration), d.text) << d.duration.count();
}

// A row can be tapped when the device is online or can be woken. Waking needs a device that is
// offline and has a known MAC address, so the second case, online with an address, does not wake.
// The permanent access note comes last in each subtitle.
TEST(Formatting, DeviceRows) {
    const struct {
        bool online, granted;
        QStringList macs;
        QString subtitle;
        bool wakes, enabled;
    } cases[] = {
        {true, false, {}, "En ligne", false, true},
        {true, true, {"aa:bb:cc:dd:ee:ff"}, "En ligne · accès permanent", false, true},
        {false, false, {"aa:bb:cc:dd:ee:ff"}, "Hors ligne · toucher pour réveiller", true, true},
        {false, true, {"aa:bb:cc:dd:ee:ff"}, "Hors ligne · toucher pour réveiller · accès permanent", true, true},
        {false, false, {}, "Hors ligne", false, false},
        {false, true, {}, "Hors ligne · accès permanent", false, false},
    };
    for (const auto& c : cases) {
        // The fields not set here keep their defaults, so each result depends on these three
        // alone.
        RemoteDevice device;
        device.online = c.online;
        device.granted = c.granted;
        device.macs = c.macs;
        EXPECT_EQ(deviceSubtitle(device), c.subtitle);
        EXPECT_EQ(canWake(device), c.wakes) << c.subtitle.toStdString();
        EXPECT_EQ(deviceEnabled(device), c.enabled) << c.subtitle.toStdString();
    }
}

// A session hides the share, grants, connect and devices cards, while a request or an update still
// shows, as in the fourth case. The banner needs a session in which this PC is the host; a session
// in which it is not gives the remote view instead. Without a session, the grants card appears
// only if there are grants.
TEST(Formatting, CardsShownByState) {
    const struct {
        HomeState state;
        // The expected cards are listed by position, so a change in the order of the fields of
        // HomeCards or HomeState silently shifts the meaning of these rows.
        HomeCards cards;
        bool remote;
    } cases[] = {
        // session, isHost, request, update, grants → banner, request, update, share, grants, connect, devices
        {{false, false, false, false, false}, {false, false, false, true, false, true, true}, false},
        {{false, false, true, true, true}, {false, true, true, true, true, true, true}, false},
        {{true, true, false, false, true}, {true, false, false, false, false, false, false}, false},
        {{true, true, true, true, true}, {true, true, true, false, false, false, false}, false},
        {{true, false, false, true, true}, {false, false, true, false, false, false, false}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(homeCards(c.state), c.cards);
        EXPECT_EQ(showsRemoteView(c.state), c.remote);
    }
}

TEST(Formatting, TextsOfTheCards) {
    EXPECT_EQ(requestTitle(QStringLiteral("Tablette")), QStringLiteral("Tablette veut contrôler cet appareil"));
    EXPECT_EQ(requestExplanation(QStringLiteral("account")),
              QStringLiteral("La demande vient d’un appareil de votre compte."));
    EXPECT_EQ(requestExplanation(QStringLiteral("grant")),
              QStringLiteral("La demande vient d’un compte à qui vous avez donné un accès permanent."));
    // Anything but the exact words "account" and "grant" falls back to the wording for a code,
    // including an empty string and a different case.
    for (const char* code : {"code", "", "Account"})
        EXPECT_TRUE(
            requestExplanation(QString::fromLatin1(code)).startsWith(QStringLiteral("La demande utilise le code")));
    // The flag means view only: the same device "regarde" with true and "contrôle" with false.
    EXPECT_EQ(hostBannerTitle(QStringLiteral("Portable"), true), QStringLiteral("Portable regarde cet écran"));
    EXPECT_EQ(hostBannerTitle(QStringLiteral("Portable"), false), QStringLiteral("Portable contrôle cet appareil"));
    EXPECT_EQ(codeExplanation(false), QStringLiteral("Valable 10 minutes, pour une seule connexion."));
    EXPECT_TRUE(codeExplanation(true).startsWith(QStringLiteral("Code d’accès permanent")));

    // No value means that nothing has started. Below 1 the download is running, and from 1 on it
    // is installing. NaN compares false with any number, so a test such as "progress < 1" sends it
    // to Installing.
    const struct {
        std::optional<double> progress;
        UpdateStage stage;
    } stages[] = {{std::nullopt, UpdateStage::Offer}, {0.0, UpdateStage::Downloading},
                  {0.999, UpdateStage::Downloading},  {1.0, UpdateStage::Installing},
                  {1.5, UpdateStage::Installing},     {std::nan(""), UpdateStage::Installing}};
    for (const auto& s : stages)
        EXPECT_EQ(updateStage(s.progress), s.stage);
}

// Two steps: the field keeps the digits 0 to 9 and spaces, then the spaces are dropped and the
// rest is sent only if it has 9 or 12 digits. Eight or ten digits send nothing, and "12a3-4b5" is
// kept as "12345", which is too short.
TEST(Formatting, TheCodeField) {
    const struct {
        QString typed, kept;
        std::optional<QString> sent;
    } cases[] = {
        {"123 456 789", "123 456 789", "123456789"},
        {"123456789012", "123456789012", "123456789012"},
        {" 1234 5678 9012 ", " 1234 5678 9012 ", "123456789012"},
        {"12345678", "12345678", std::nullopt},
        {"1234567890", "1234567890", std::nullopt},
        {"12a3-4b5", "12345", std::nullopt},
        {"١٢٣٤٥٦٧٨٩", "", std::nullopt}, // digits of another script are not the code's
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codeFieldText(c.typed), c.kept) << c.typed.toStdString();
        // Fed with the filtered text, as the field would hold it, not with what was typed.
        EXPECT_EQ(codeToConnect(codeFieldText(c.typed)), c.sent) << c.typed.toStdString();
    }
}

TEST(Formatting, HistoryRows) {
    // Set again here so that the test gives the same result when it runs alone or in another
    // order.
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    const qint64 start = QDateTime(QDate(2024, 3, 5), QTime(9, 7), QTimeZone("Europe/Paris")).toMSecsSinceEpoch();
    // The last field, the end, is left empty: the subtitle then skips the duration and goes from
    // the moment straight to the kind of access.
    HistoryEntry entry{QStringLiteral("Bureau"), QStringLiteral("Portable"), QStringLiteral("account"), start, {}};
    EXPECT_EQ(historyTitle(entry), QStringLiteral("Portable a contrôlé Bureau"));
    EXPECT_EQ(historySubtitle(entry), QStringLiteral("05/03/2024 à 09:07 · même compte"));
    entry.endedAt = start + 59'000;
    entry.via = QStringLiteral("grant");
    EXPECT_EQ(historySubtitle(entry), QStringLiteral("05/03/2024 à 09:07 · moins d’une minute · accès permanent"));
    // Times are in milliseconds: 61 × 60,000 is 3,660,000 ms, shown as "1 h 01".
    entry.endedAt = start + 61 * 60'000;
    // A value that is neither "account" nor "grant" reads as access by code, and the digits
    // themselves are not shown.
    entry.via = QStringLiteral("123456789");
    EXPECT_EQ(historySubtitle(entry), QStringLiteral("05/03/2024 à 09:07 · 1 h 01 · par code"));
}

TEST(Palette, TheBaselineSchemeComesOutOfItsSeed) {
    // The published Material 3 baseline was made from the seed 0xFF6750A4.
    const auto near = [](QRgb got, QRgb want) {
        // Each channel may be off by 2, which absorbs rounding: a red of 0x69 passes for 0x67,
        // 0x6A does not. Alpha is not compared.
        return std::abs(qRed(got) - qRed(want)) <= 2 && std::abs(qGreen(got) - qGreen(want)) <= 2 &&
               std::abs(qBlue(got) - qBlue(want)) <= 2;
    };
    const Scheme light = schemeFromSeed(0xFF6750A4, false);
    const Scheme dark = schemeFromSeed(0xFF6750A4, true);
    const struct {
        const char* role;
        QRgb got, want;
    } cases[] = {
        {"primary", light.primary, 0xFF6750A4},
        {"primaryContainer", light.primaryContainer, 0xFFEADDFF},
        {"onPrimaryContainer", light.onPrimaryContainer, 0xFF21005D},
        {"secondary", light.secondary, 0xFF625B71},
        {"secondaryContainer", light.secondaryContainer, 0xFFE8DEF8},
        {"surface", light.surface, 0xFFFFFBFE},
        {"onSurface", light.onSurface, 0xFF1C1B1F},
        {"outline", light.outline, 0xFF79747E},
        {"dark primary", dark.primary, 0xFFD0BCFF},
        {"dark primaryContainer", dark.primaryContainer, 0xFF4F378B},
        {"dark surface", dark.surface, 0xFF1C1B1F},
        {"dark outline", dark.outline, 0xFF938F99},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(near(c.got, c.want)) << c.role << ": " << std::hex << c.got;
    EXPECT_EQ(light.onPrimary, 0xFFFFFFFFu);
    // With no chroma the hue has no effect, and tones 100 and 0 must be exactly white and black,
    // with no tolerance.
    EXPECT_EQ(hctColour(0, 0, 100), 0xFFFFFFFFu);
    EXPECT_EQ(hctColour(0, 0, 0), 0xFF000000u);
}

// Walks the whole table, so a new entry is covered at once: its Windows wording must contain
// "Windows", its Linux wording must not.
TEST(EditionTexts, LinuxSaysWhatLinuxDoes) {
    for (const EditionText& text : editionTexts()) {
        const QString windows = editionText(text.key, QStringLiteral("windows"));
        const QString onLinux = editionText(text.key, QStringLiteral("linux"));
        EXPECT_TRUE(windows.contains(QStringLiteral("Windows"))) << text.key;
        EXPECT_FALSE(onLinux.contains(QStringLiteral("Windows"))) << text.key;
        EXPECT_NE(windows, onLinux);
    }
    // An unknown key throws instead of giving an empty text, so a misspelt key cannot pass
    // unnoticed as a blank on a screen.
    EXPECT_THROW(editionText("absent", QStringLiteral("linux")), std::exception);
}
