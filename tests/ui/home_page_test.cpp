// The home page and its dialogs on a real window under Xvfb, driven by
// mouse and keyboard, with this PC's real controller (Linux edition)
// against the real velmora-serveur on loopback.

#include "tests/ui/qml_warnings.h"
#include "tests/ui/ui_support.h"

#include "core/signaling_messages.h"
#include "platform/host_platform.h"
#include "ui/list_models.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItemGrabResult>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// The signed-in copies in these tests use this one password, so the devices that later join
// alice's account can sign in with it.
const QString password = QStringLiteral("un mot de passe sûr");

// Two lookups, outer first: the named field, then the item called "input" inside it. That inner
// item holds the text, so the tests type into it and read its "text" property.
QQuickItem* input(ShellWindow& window, const QString& field) {
    return window.wait(QStringLiteral("input"), window.wait(field));
}

// This PC signed in to a fresh account on a fresh server, its home page shown.
struct SignedInHome {
    // The order matters: signing in needs the server, so the controller must be online first, and
    // the window is built last so that the page opens on the signed-in state. EXPECT is used
    // because the ASSERT macros return from the function, which a constructor does not allow.
    explicit SignedInHome(const QString& email = QStringLiteral("alice@example.org")) {
        EXPECT_TRUE(me.waitOnline());
        runTask(me->signIn(email, password, std::nullopt, true));
        EXPECT_TRUE(me.waitOnline());
        window = std::make_unique<ShellWindow>(*me);
    }
    // Declared first because the controller below takes its address from url(). Members are
    // destroyed in reverse, so the window goes before the controller it shows, and the controller
    // before its server.
    LocalServer server;
    // With auto-accept off, a request stays in incoming() until a test answers it, which the
    // request card and the refusals below depend on.
    LinuxCopy me{server.url(), QStringLiteral("PC du salon"),
                 [](Settings& settings) { runTask(settings.setAutoAccept(false)); }};
    std::unique_ptr<ShellWindow> window;
};

} // namespace

TEST(HomePage, TheCodeFieldKeepsDigitsAndSpacesAndConnectsWithNineOrTwelveDigits) {
    QmlWarnings warnings;
    SignedInHome home;
    ShellWindow& window = *home.window;
    // The helper signs in to no account: the code alone links the two devices.
    Copy helper(home.server.url(), QStringLiteral("PC d’Hélène"));
    ASSERT_TRUE(helper.waitOnline());
    QQuickItem* field = input(window, QStringLiteral("codeField"));

    // Typed or pasted, only digits and spaces stay.
    const struct {
        // Digits and spaces stay where they were. "12a3 b4" loses a and b and gives "123 4"; "Code
        // : 0 9" loses the word and the colon but keeps the spaces on both sides of it, hence the
        // two leading spaces in "  0 9".
        QString typed, shown;
        bool paste;
    } entries[] = {{"12a3 b4", "123 4", false}, {"x-5é6\n7", "567", true}, {"Code : 0 9", "  0 9", true}};
    for (const auto& e : entries) {
        field->setProperty("text", QString());
        // Typing sends key by key, while a paste delivers the whole string at once, line break
        // included, so both ways in are tried. Ctrl+V goes to whatever has the focus, so the field
        // must take it first.
        if (e.paste) {
            QGuiApplication::clipboard()->setText(e.typed);
            field->forceActiveFocus();
            QTest::keyClick(&window.window(), Qt::Key_V, Qt::ControlModifier);
        } else {
            window.type(field, e.typed);
        }
        EXPECT_EQ(field->property("text").toString(), e.shown) << e.typed.toStdString();
    }

    // Eight digits: the field stays as it is and the notice says why.
    field->setProperty("text", QString());
    window.type(field, QStringLiteral("1234 5678"));
    window.key(Qt::Key_Return);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("1234 5678"));
    // The first test only waits for some notice to show; the exact wording is checked after it, so
    // a wrong text fails with both strings printed.
    ASSERT_TRUE(waitUntil([&] { return window.text(QStringLiteral("noticeText")) != QString(); }));
    EXPECT_EQ(window.text(QStringLiteral("noticeText")), QStringLiteral("Le code contient 9 ou 12 chiffres."));

    // The helper's code typed in groups: Enter connects with the digits alone and clears the field.
    helper->createCode(false);
    // The code arrives some time after createCode() returns, so it has to be awaited before it is
    // read.
    ASSERT_TRUE(waitUntil([&] { return helper->code().has_value(); }));
    const QString code = *helper->code();
    field->setProperty("text", QString());
    // A code 123456789 is typed as "123 456 789". mid(6) takes all that is left, so a twelve-digit
    // code would end in a group of six.
    window.type(field, code.left(3) + QLatin1Char(' ') + code.mid(3, 3) + QLatin1Char(' ') + code.mid(6));
    window.key(Qt::Key_Return);
    // No wait here: the field must already be empty when the key press returns.
    EXPECT_EQ(field->property("text").toString(), QString());
    ASSERT_TRUE(waitUntil([&] { return helper->incoming().has_value(); }));
    EXPECT_EQ(helper->incoming()->from.id, home.me.id());
    // The viewer has its session while the helper has not answered yet, which is why the remote
    // view can be looked up before any acceptance.
    EXPECT_TRUE(home.me->session() && !home.me->session()->isHost);

    // This PC is the viewer: the remote view replaces the home layout, one fresh view per session.
    QQuickItem* remote = window.wait(QStringLiteral("remotePage"));
    EXPECT_FALSE(window.find(QStringLiteral("homeLayout")));
    const QString first = remote->property("sessionId").toString();
    // The page does not declare "seen", so Qt attaches it to this one object as a dynamic
    // property. If the next session reused the page, the mark would still be there at the check
    // below.
    remote->setProperty("seen", true);
    helper->refuseIncoming();
    ASSERT_TRUE(waitUntil([&] { return window.find(QStringLiteral("remotePage")) == nullptr; }));
    EXPECT_TRUE(window.find(QStringLiteral("homeLayout")));
    helper->createCode(false);
    ASSERT_TRUE(waitUntil([&] { return helper->code().has_value(); }));
    // The second session starts straight from the controller, since the way through the field has
    // been covered above.
    home.me->connectWithCode(*helper->code());
    remote = window.wait(QStringLiteral("remotePage"));
    EXPECT_NE(remote->property("sessionId").toString(), first);
    EXPECT_FALSE(remote->property("seen").isValid());
    // The request must have reached the helper before it is refused, or there would be nothing to
    // refuse.
    ASSERT_TRUE(waitUntil([&] { return helper->incoming().has_value(); }));
    helper->refuseIncoming();
    ASSERT_TRUE(waitUntil([&] { return window.find(QStringLiteral("homeLayout")) != nullptr; }));
    EXPECT_EQ(warnings.take(), QStringList());
}

TEST(HomePage, OfflineDisablesWhatNeedsTheServer) {
    QmlWarnings warnings;
    SignedInHome home;
    ShellWindow& window = *home.window;
    // A grant on this PC, and two offline devices of the account: with and without a network address.
    Copy carole(home.server.url(), QStringLiteral("Tablette de Carole"));
    runTask(carole->signIn(QStringLiteral("carole@example.org"), password, std::nullopt, true));
    ASSERT_TRUE(carole.waitOnline());
    // Using a code made with true leaves a grant on this PC, and that grant gives the page its
    // revokeGrant0 button.
    home.me->createCode(true);
    ASSERT_TRUE(waitUntil([&] { return home.me->code().has_value(); }));
    Json fields = Json::object();
    fields["code"] = home.me->code()->toStdString();
    // The connect message is sent by hand with the code as its only field, instead of through
    // connectWithCode().
    carole->signaling()->send(signaling::connect, fields);
    ASSERT_TRUE(waitUntil([&] { return !home.me->grants().isEmpty() && home.me->incoming(); }));
    // This ends the request but leaves the grant, whose button is checked further down.
    home.me->refuseIncoming();
    // The device list follows the controller row by row: rows come and change, it never resets.
    auto* rows = window.root()->findChild<ui::DeviceListModel*>();
    ASSERT_TRUE(rows);
    // Counting starts before the two devices sign in, so their rows must show up as two
    // insertions.
    int resets = 0, inserted = 0, changes = 0;
    QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(rows, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    for (const auto& [name, macs] :
         {std::pair{QStringLiteral("Bureau"), QStringList{QStringLiteral("0a:1b:2c:3d:4e:5f")}},
          std::pair{QStringLiteral("Ancien PC"), QStringList{}}}) {
        // The copy lives for one turn of the loop. Its destruction takes the device offline, while
        // the account keeps it and its row stays.
        Copy device(home.server.url(), name, macs);
        runTask(device->signIn(QStringLiteral("alice@example.org"), password, std::nullopt, false));
        // This PC is not in its own list: "Bureau", which has an address, makes it one device, and
        // "Ancien PC", which has none, makes it two.
        ASSERT_TRUE(waitUntil([&] { return home.me->devices().size() == (macs.isEmpty() ? 2 : 1); }));
    }
    ASSERT_TRUE(waitUntil([&] { return window.find(QStringLiteral("device1")) != nullptr; }));

    // Looks the row up by name, so the test does not depend on the order of the list. A missing
    // row throws and fails the test, where returning false would pass for an inactive row.
    const auto rowActive = [&](const QString& deviceName) {
        for (int i = 0; i < 2; ++i)
            if (QQuickItem* row = window.find(QStringLiteral("device%1").arg(i));
                row && row->property("name").toString() == deviceName)
                return row->property("active").toBool();
        throw std::runtime_error("no row");
    };
    const struct {
        const char* item;
        bool offline; // enabled while offline; every one is enabled online
    } controls[] = {{"connectButton", false}, {"createCodeButton", false}, {"permanentButton", false},
                    {"revokeGrant0", false},  {"renameSelfButton", false}, {"settingsButton", true},
                    {"accountButton", true},  {"signInButton", true}};
    // Online has to come first, because the server is stopped for the second pass and not started
    // again.
    for (const bool online : {true, false}) {
        if (!online) {
            home.server.stop();
            // The controller notices the lost server only after a while; checking the buttons
            // sooner would read the online state.
            ASSERT_TRUE(home.me.waitOnline(false));
        }
        for (const auto& c : controls) {
            if (QString::fromLatin1(c.item) == QLatin1String("signInButton"))
                continue; // signed in: the card shows the rows instead
            QQuickItem* item = window.find(QString::fromLatin1(c.item));
            ASSERT_TRUE(item) << c.item;
            // Online every item is expected enabled; offline the table decides. So connectButton
            // goes from enabled to disabled, and settingsButton stays enabled.
            EXPECT_EQ(item->isEnabled(), online || c.offline) << c.item << (online ? " online" : " offline");
        }
        // Both devices are offline: only the one with a network address can be tapped (to wake it).
        EXPECT_TRUE(rowActive(QStringLiteral("Bureau")));
        EXPECT_FALSE(rowActive(QStringLiteral("Ancien PC")));
    }
    EXPECT_EQ(window.find(QStringLiteral("connectionIndicator"))->property("tip").toString(),
              QStringLiteral("Hors ligne"));
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(inserted, 2);
    EXPECT_GE(changes, 2); // each went offline in its row
    EXPECT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(warnings.take(), QStringList());
}

TEST(HomePage, TheRequestCardsButtonsAnswerTheRequest) {
    QmlWarnings warnings;
    SignedInHome home;
    ShellWindow& window = *home.window;
    Copy asker(home.server.url(), QStringLiteral("PC de Bruno"));
    ASSERT_TRUE(asker.waitOnline());
    // One round for each button, with the session it should lead to: none, one limited to viewing,
    // and one with full control.
    const struct {
        const char* button;
        bool accepted, viewOnly;
    } answers[] = {{"refuseButton", false, false}, {"viewOnlyButton", true, true}, {"acceptButton", true, false}};
    for (const auto& a : answers) {
        home.me->createCode(false);
        ASSERT_TRUE(waitUntil([&] { return home.me->code().has_value(); }));
        asker->connectWithCode(*home.me->code());
        ASSERT_TRUE(waitUntil([&] { return window.find(QStringLiteral("requestCard")) != nullptr; })) << a.button;
        // The title is looked up inside the request card, so an item of the same name in another
        // card cannot be read instead.
        EXPECT_EQ(window.text(QStringLiteral("cardTitle"), window.find(QStringLiteral("requestCard"))),
                  QStringLiteral("PC de Bruno veut contrôler cet appareil"));
        window.click(QString::fromLatin1(a.button));
        // Checked without a wait: the request must be gone once the click returns.
        EXPECT_FALSE(home.me->incoming()) << a.button;
        if (a.accepted) {
            // The session exists from the answer on: the banner replaces the cards that need none.
            ASSERT_TRUE(home.me->session()) << a.button;
            EXPECT_TRUE(home.me->session()->isHost);
            EXPECT_EQ(home.me->session()->viewOnly, a.viewOnly);
            ASSERT_TRUE(waitUntil([&] { return window.find(QStringLiteral("hostBanner")) != nullptr; }));
            EXPECT_FALSE(window.find(QStringLiteral("connectCard")));
            EXPECT_FALSE(window.find(QStringLiteral("remotePage")));
            window.click(QStringLiteral("stopButton"));
        } else {
            // The asker has had a session since it sent the request, so a refusal shows on its
            // side as that session ending, with a notice.
            ASSERT_TRUE(waitUntil([&] { return !asker->session(); }));
            EXPECT_TRUE(asker.notices.contains(QStringLiteral("La demande a été refusée.")));
        }
        // Both ends must be done before the next round, or its request would meet the session of
        // this one.
        ASSERT_TRUE(waitUntil([&] { return !home.me->session() && !asker->session(); })) << a.button;
        // The host lets go of the screen last.
        ASSERT_TRUE(waitUntil([&] { return !home.me->hostPlatform().screenId(); })) << a.button;
        ASSERT_TRUE(waitUntil([&] { return window.find(QStringLiteral("connectCard")) != nullptr; }));
    }
    EXPECT_EQ(warnings.take(), QStringList());
}

TEST(HomePage, NoticesShowOneAfterAnotherInTheirOrder) {
    QmlWarnings warnings;
    SignedInHome home;
    ShellWindow& window = *home.window;
    QQuickItem* area = window.find(QStringLiteral("notices"));
    ASSERT_TRUE(area);
    // The normal duration is checked before the test shortens it.
    EXPECT_EQ(area->property("duration").toInt(), 4000);
    area->setProperty("duration", 300); // the order is what this test is about, not the four seconds
    QStringList seen;
    // All three are emitted in one go, so the second and third arrive while the first is due to
    // show. They have to queue: replacing the current notice would lose the earlier ones.
    for (const char* text : {"Premier.", "Deuxième.", "Troisième."})
        emit home.me->notice(QString::fromUtf8(text));
    // Samples the current text and notes it when it differs from the last one noted. Three notices
    // of 300 ms take about 0.9 s, well inside the limit, and the wait ends only when the area is
    // empty again.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QString now = area->property("current").toString();
            // The isEmpty() test on the list must come before last(), which needs at least one
            // element.
            if (!now.isEmpty() && (seen.isEmpty() || seen.last() != now))
                seen << now;
            return seen.size() == 3 && area->property("current").toString().isEmpty();
        },
        5s));
    EXPECT_EQ(seen, (QStringList{"Premier.", "Deuxième.", "Troisième."}));
    EXPECT_EQ(warnings.take(), QStringList());
}

TEST(HomePage, ABackRequestKeepsTheHomeLayoutAndTheThemeFollowsTheSystemLive) {
    QmlWarnings warnings;
    SignedInHome home;
    ShellWindow& window = *home.window;
    QQuickItem* card = window.wait(QStringLiteral("shareCard"));
    const QColor light = card->property("color").value<QColor>();
    // On the home page there is nothing to go back to, so the key must neither leave the layout
    // nor open a dialog.
    window.key(Qt::Key_Back);
    EXPECT_TRUE(window.find(QStringLiteral("homeLayout")));
    EXPECT_EQ(window.openPopups(), 0);

    window.setDark(true);
    // Lets the event loop run so that the colours can follow. The card is the same item
    // throughout, so the change has to reach a page already on show.
    spinFor(50ms);
    const QColor dark = card->property("color").value<QColor>();
    // lightness() runs from 0 to 255, so the two limits ask for a clearly dark and a clearly light
    // card without fixing exact colours.
    EXPECT_LT(dark.lightness(), 60);
    EXPECT_GT(light.lightness(), 200);
    window.setDark(false);
    spinFor(50ms);
    EXPECT_EQ(card->property("color").value<QColor>(), light);
    EXPECT_EQ(warnings.take(), QStringList());
}
