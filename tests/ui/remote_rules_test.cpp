// The remote page's rules on their tables: the pattern pad's dots, the
// device menu's entries, the power questions and the transfer rows.

#include "ui/device_menu.h"
#include "ui/file_transfer_bar.h"
#include "ui/pattern_pad.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace velmora;
using namespace velmora::ui;

namespace {
QList<int> dots(std::initializer_list<int> list) {
    return QList<int>(list);
}
} // namespace

TEST(PatternPad, AStraightLineTakesTheUntakenDotItPasses) {
    const struct {
        QList<int> before;
        int reached;
        QList<int> after;
    } cases[] = {
        {{}, 0, {0}},
        {{0}, 1, {0, 1}},
        {{0}, 2, {0, 1, 2}},          // the top row
        {{0}, 8, {0, 4, 8}},          // the diagonal
        {{6}, 2, {6, 4, 2}},          // the other diagonal, upwards
        {{0}, 6, {0, 3, 6}},          // the left column
        {{3}, 5, {3, 4, 5}},          // the middle row
        {{0}, 5, {0, 5}},             // a knight's move passes no dot
        {{0}, 7, {0, 7}},             // nor this one
        {{1, 0}, 2, {1, 0, 2}},       // the dot passed is already taken
        {{4, 0}, 8, {4, 0, 8}},       // the centre too
        {{0, 1}, 0, {0, 1}},          // back on a taken dot
        {{0, 4, 8}, 4, {0, 4, 8}},    // the centre again
        {{2, 1, 0}, 3, {2, 1, 0, 3}}, // a neighbour below
    };
    for (const auto& c : cases) {
        QList<int> trace = c.before;
        pattern::reachAt(trace, pattern::centre(c.reached));
        EXPECT_EQ(trace, c.after) << "reaching " << c.reached << " after " << c.before.size() << " dots";
    }
}

TEST(PatternPad, DotsLieOnTheirGridAndAreReachedWithin24Pixels) {
    EXPECT_EQ(pattern::centre(0), QPointF(36, 36));
    EXPECT_EQ(pattern::centre(5), QPointF(180, 108));
    EXPECT_EQ(pattern::centre(7), QPointF(108, 180));
    const struct {
        QPointF at;
        QList<int> after;
    } cases[] = {
        {{36 + 24, 36}, {0}},                     // at the edge of the dot's reach
        {{36 + 24.5, 36}, {}},                    // just past it
        {{36 + 17, 36 + 17}, {}},                 // diagonally, 24.04 px: outside
        {{108, 108}, {4}},        {{72, 72}, {}}, // between dots
    };
    for (const auto& c : cases) {
        QList<int> trace;
        pattern::reachAt(trace, c.at);
        EXPECT_EQ(trace, c.after) << c.at.x() << "," << c.at.y();
    }
    EXPECT_EQ(pattern::encode(dots({0, 1, 2})), QStringLiteral("123"));
    EXPECT_EQ(pattern::encode(dots({0, 4, 8, 5})), QStringLiteral("1596"));
    EXPECT_EQ(pattern::encode({}), QString());
}

namespace {

// An entry as one line: "[x] " or "[ ] " before a checkable one, "—" for the separator.
QStringList lines(const QList<DeviceMenuEntry>& entries) {
    QStringList out;
    for (const DeviceMenuEntry& entry : entries) {
        if (entry.kind == DeviceMenuEntry::Kind::separator)
            out << QStringLiteral("—");
        else if (entry.checkable)
            out << (entry.checked ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + entry.text;
        else
            out << entry.text;
    }
    return out;
}

control::HostState offer(int screens, std::optional<bool> privacy, std::optional<bool> blocked, bool power) {
    control::HostState state;
    for (int i = 1; i <= screens; ++i)
        state.screens << ScreenEntry{QString::number(i), QStringLiteral("Écran %1").arg(i)};
    if (screens > 0)
        state.screen = QString::number(screens);
    state.privacy = privacy;
    state.blocked = blocked;
    state.power = power;
    return state;
}

} // namespace

TEST(DeviceMenu, OffersWhatTheHostSaidWithItsChecks) {
    const QString windows = QStringLiteral("windows"), linuxPc = QStringLiteral("linux"),
                  phone = QStringLiteral("android");
    const QString keyboard = QStringLiteral("Bloquer le clavier et la souris sur place");
    const struct {
        control::HostState state;
        QString platform;
        QStringList lines;
        QString icon;
    } cases[] = {
        // A view-only session, and a single screen without account features: nothing to offer.
        {offer(0, {}, {}, false), windows, {}, "pc-display"},
        {offer(1, {}, {}, false), windows, {}, "pc-display"},
        {offer(2, false, true, true),
         windows,
         {"[ ] Écran 1", "[x] Écran 2", "[ ] Masquer l’écran du PC", "[x] " + keyboard, "—", "Verrouiller",
          "Redémarrer", "Éteindre"},
         "slash-circle"},
        // A Linux PC cannot be locked from here.
        {offer(1, {}, false, true), linuxPc, {"[ ] " + keyboard, "—", "Redémarrer", "Éteindre"}, "pc-display"},
        {offer(1, true, {}, false), windows, {"[x] Masquer l’écran du PC"}, "pc-display"},
        {offer(0, {}, false, false), phone, {"[ ] Bloquer l’écran tactile sur place"}, "phone"},
        {offer(3, {}, {}, false), phone, {"[ ] Écran 1", "[ ] Écran 2", "[x] Écran 3"}, "phone"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lines(deviceMenuEntries(c.state, c.platform)), c.lines) << c.platform.toStdString();
        EXPECT_EQ(deviceMenuIcon(c.state, c.platform), c.icon) << c.platform.toStdString();
    }
    // Choosing a screen names its id; a power entry its action.
    const QList<DeviceMenuEntry> entries = deviceMenuEntries(offer(2, {}, {}, true), windows);
    EXPECT_EQ(entries[0].value, QStringLiteral("1"));
    EXPECT_EQ(entries[3].value, QStringLiteral("lock"));
    EXPECT_EQ(entries[5].value, QStringLiteral("shutdown"));
}

TEST(DeviceMenu, PowerQuestionsSayWhatFollowsOnEachEdition) {
    const QString windowsRestart =
        QStringLiteral("Windows rouvre ensuite la session et la verrouille : le PC revient en ligne tout seul. Si ce "
                       "réglage de Windows est désactivé, il faudra ouvrir la session sur place.");
    const QString shutdown =
        QStringLiteral("La session sera coupée. Un document non enregistré peut empêcher l’arrêt.");
    const struct {
        PowerAction action;
        bool unlockAvailable;
        QString platform, title, text;
    } cases[] = {
        {PowerAction::lock, true, "windows", "Verrouiller le PC ?",
         "Pour le contrôler de nouveau, il faudra saisir son code PIN ou son mot de passe."},
        {PowerAction::lock, false, "windows", "Verrouiller le PC ?",
         "Vous ne pourrez plus le contrôler à distance tant que quelqu’un ne l’aura pas déverrouillé sur place."},
        {PowerAction::restart, false, "windows", "Redémarrer le PC ?", windowsRestart},
        {PowerAction::restart, true, "linux", "Redémarrer le PC ?",
         "La session sera coupée. Il reviendra en ligne une fois démarré."},
        {PowerAction::shutdown, false, "windows", "Éteindre le PC ?", shutdown},
        {PowerAction::shutdown, true, "linux", "Éteindre le PC ?", shutdown},
    };
    for (const auto& c : cases) {
        const PowerConfirmation question = powerConfirmation(c.action, c.unlockAvailable, c.platform);
        EXPECT_EQ(question.title, c.title);
        EXPECT_EQ(question.text, c.text);
    }
}

TEST(FileTransferBar, NamesAndWholePercentages) {
    const auto progress = [](bool incoming, std::optional<qint64> size, qint64 transferred) {
        TransferProgress p;
        p.name = QStringLiteral("rapport « final ».pdf");
        p.incoming = incoming;
        p.size = size;
        p.transferred = transferred;
        return p;
    };
    EXPECT_EQ(transferRowName(progress(false, 10, 0), 2), QStringLiteral("rapport « final ».pdf (encore 2)"));
    EXPECT_EQ(transferRowName(progress(false, 10, 0), 0), QStringLiteral("rapport « final ».pdf"));
    EXPECT_EQ(transferRowName(progress(true, 10, 0), 3), QStringLiteral("rapport « final ».pdf"));

    const struct {
        std::optional<qint64> size;
        qint64 transferred;
        std::optional<int> percent;
    } cases[] = {
        {std::nullopt, 500, std::nullopt}, // unknown size: the moving bar
        {0, 0, std::nullopt},
        {1000, 0, 0},
        {1000, 999, 99}, // 99.9 %
        {100, 29, 29},   // 0.29 × 100 is 28.999… as a double
        {1000, 1000, 100},
        {1000, 1200, 100},
        {10'000'000'000, 9'999'999'999, 99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transferPercent(progress(false, c.size, c.transferred)), c.percent)
            << c.transferred << " of " << c.size.value_or(-1);
}
