// The dialogs of the home page on a real window under Xvfb, with this PC's
// real controller (Linux edition) against the real velmora-serveur.

#include "tests/ui/qml_warnings.h"
#include "tests/ui/ui_support.h"

#include "ui/qr_image.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Accounts created through the controller and the text typed in the dialog must match, hence one
// constant; its û also sends a non-ASCII character through both ways.
const QString password = QStringLiteral("un mot de passe sûr");

// What zbarimg reads in an image: the QR code's text, or "" when it finds none.
QString decodeQr(const QImage& image) {
    // The folder and its PNG are deleted on return, so the image has to be read before this
    // function ends.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("qr.png"));
    // Twice the size: the decoder wants a few pixels per module.
    if (!image.scaled(image.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(file))
        return {};
    std::string output;
    // zbarimg exits with an error when it finds no symbol, so "no code" and "could not run" both
    // come back as an empty string.
    if (runCommand({"zbarimg", "--quiet", "--raw", file.toStdString()}, 30s, &output) != 0)
        return {};
    // The text is the last line: the decoder may first complain about the system bus.
    const QStringList lines = QString::fromStdString(output).trimmed().split(QLatin1Char('\n'));
    // split() gives at least one element even for empty output, so last() is valid here.
    return lines.last().trimmed();
}

// The fields of a dialog each hold a child named "input", so the search is limited to the named
// field, which is waited for first.
QQuickItem* input(ShellWindow& window, const QString& field) {
    return window.wait(QStringLiteral("input"), window.wait(field));
}

// Callers read an empty string as "no error shown". The field itself must be present, since it is
// waited for: do not use this on a hidden one.
QString supporting(ShellWindow& window, const QString& field) {
    return window.text(QStringLiteral("supportingText"), window.wait(field));
}

void openFromAccountMenu(ShellWindow& window, const QString& item) {
    window.click(QStringLiteral("accountButton"));
    window.click(item);
}

// The common start of the dialog tests: a server, a controller online against it and, unless
// signIn is false, signed in before the window is built. The checks are EXPECT because ASSERT
// returns from the function and cannot be used in a constructor.
struct Home {
    explicit Home(bool signIn = true) {
        EXPECT_TRUE(me.waitOnline());
        if (signIn) {
            runTask(me->signIn(QStringLiteral("alice@example.org"), password, std::nullopt, true));
            EXPECT_TRUE(me.waitOnline());
        }
        // Built in the body and not as an initialiser, so that the window's first state is already
        // the signed-in one.
        window = std::make_unique<ShellWindow>(*me);
    }
    // The order of these members matters: the controller needs the server's address when it is
    // built, and destruction runs backwards, so the window goes before the controller it refers
    // to, and the controller before the server.
    LocalServer server;
    LinuxCopy me{server.url()};
    std::unique_ptr<ShellWindow> window;
};

} // namespace

TEST(QrImage, DecodesBackToItsText) {
    // From one character to a long address with every option, so that codes of quite different
    // density have to fit the same 200 pixel square.
    const QString texts[] = {
        QStringLiteral("otpauth://totp/Velmora:alice%40example.org?secret=JBFHX9CSUMMI2IFV&issuer=Velmora"),
        QStringLiteral("A"),
        QStringLiteral("otpauth://totp/Velmora:une.adresse.plutot.longue%40exemple.example.org?secret="
                       "JBFHX9CSUMMI2IFVJBFHX9CSUMMI2IFV&issuer=Velmora&algorithm=SHA1&digits=6&period=30")};
    for (const QString& text : texts) {
        const QImage image = ui::qrImage(text);
        EXPECT_EQ(image.size(), QSize(200, 200));
        // On the diagonal, pixel 11 is the last white one and pixel 12 the first black one: the
        // margin is 12 pixels whatever the text's length.
        EXPECT_EQ(image.pixel(11, 11), qRgb(255, 255, 255)); // the margin
        EXPECT_EQ(image.pixel(12, 12), qRgb(0, 0, 0));       // the finder pattern's corner
        EXPECT_EQ(decodeQr(image), text);
    }
}

TEST(AccountDialog, ATwoStepAccountAsksForTheCodeThenSignsIn) {
    // Built before Home so that it is already there when the window loads its QML; take() at the
    // end expects an empty list.
    QmlWarnings warnings;
    Home home(false);
    ShellWindow& window = *home.window;
    // A second controller creates the account and turns two-step on, which leaves the one behind
    // the window signed out.
    Copy other(home.server.url());
    runTask(other->signIn(QStringLiteral("dora@example.org"), password, std::nullopt, true));
    const TwoStepSetup setup = runTask(other->setupTwoStep());
    runTask(other->enableTwoStep(totp(setup.secret)));

    window.click(QStringLiteral("signInButton"));
    window.type(input(window, QStringLiteral("emailField")), QStringLiteral("dora@example.org"));
    window.type(input(window, QStringLiteral("passwordField")), password);
    // Enter twice, the second while the first request runs: one request, whose answer only
    // reveals the code field (a second one would have come back with the code's error).
    QTest::keyClick(&window.window(), Qt::Key_Return);
    // Read with no wait in between: the disabled button shows that the request is still running,
    // and the answer enables it again.
    EXPECT_FALSE(window.find(QStringLiteral("submitButton"))->isEnabled());
    QTest::keyClick(&window.window(), Qt::Key_Return);
    // The first attempt only reveals the code field, with no error.
    window.wait(QStringLiteral("totpField"));
    EXPECT_EQ(supporting(window, QStringLiteral("totpField")), QString());
    EXPECT_EQ(supporting(window, QStringLiteral("passwordField")), QString());
    EXPECT_TRUE(window.find(QStringLiteral("submitButton"))->isEnabled());

    // A wrong code shows its error under the code field; the dialog stays.
    const QString wrong =
        totp(setup.secret, 1) == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    // The wrong code is 000000, or 111111 in the rare case where totp(setup.secret, 1), the code
    // sent later, is itself 000000. It therefore never equals that code by chance.
    window.type(input(window, QStringLiteral("totpField")), wrong);
    window.key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return supporting(window, QStringLiteral("totpField")) != QString(); }));
    EXPECT_EQ(supporting(window, QStringLiteral("totpField")), QStringLiteral("Code incorrect ou déjà utilisé."));

    // Switching modes hides the code field and clears the error; switching back keeps it hidden.
    window.click(QStringLiteral("modeButton"));
    EXPECT_FALSE(window.find(QStringLiteral("totpField")));
    EXPECT_EQ(window.text(QStringLiteral("dialogTitle")), QStringLiteral("Créer un compte"));
    window.click(QStringLiteral("modeButton"));
    EXPECT_FALSE(window.find(QStringLiteral("totpField")));
    EXPECT_EQ(supporting(window, QStringLiteral("passwordField")), QString());

    // The second attempt sends the code and signs in.
    input(window, QStringLiteral("passwordField"))->forceActiveFocus();
    // Changing modes dropped the code step, so this first Enter only brings the code field back,
    // as the very first attempt did.
    window.key(Qt::Key_Return);
    window.wait(QStringLiteral("totpField"));
    QQuickItem* code = input(window, QStringLiteral("totpField"));
    // Emptied first, because typing adds to what the field holds and the wrong code may still be
    // in it.
    code->setProperty("text", QString());
    // Not the plain totp(setup.secret) that enabled two-step: as the error text above says, a code
    // already used is refused.
    window.type(code, totp(setup.secret, 1));
    window.key(Qt::Key_Return);
    // The stored token is the proof of the sign-in. The dialog closes on its own time, so that is
    // waited for separately.
    ASSERT_TRUE(waitUntil([&] { return home.me.settings->token().has_value(); }));
    EXPECT_EQ(home.me.settings->email(), QStringLiteral("dora@example.org"));
    ASSERT_TRUE(waitUntil([&] { return window.openPopups() == 0; }));
    EXPECT_TRUE(window.wait(QStringLiteral("accountRow")));
    EXPECT_EQ(warnings.take(), QStringList());
}

TEST(TwoStepDialog, TheQrDecodesTheKeyCopiesWithoutSpacesAndTheCodesShowOnce) {
    QmlWarnings warnings;
    Home home;
    ShellWindow& window = *home.window;
    openFromAccountMenu(window, QStringLiteral("twoStepItem"));
    QQuickItem* qr = window.wait(QStringLiteral("qrImage"));
    EXPECT_EQ(qr->size(), QSizeF(200, 200));
    // The code is decoded from the pixels really drawn in the window, not from the item's source.
    // Scene coordinates serve directly as pixel positions in the grab, which holds at a scale
    // factor of 1.
    const QImage shot = window.grab();
    const QPointF corner = qr->mapToScene(QPointF(0, 0));
    const QString uri = decodeQr(shot.copy(QRect(corner.toPoint(), QSize(200, 200))));
    EXPECT_TRUE(uri.startsWith(QStringLiteral("otpauth://totp/"))) << uri.toStdString();

    const QString shown = window.text(QStringLiteral("keyText"));
    EXPECT_TRUE(shown.contains(QLatin1Char(' ')));
    window.click(QStringLiteral("copyKeyButton"));
    const QString key = QGuiApplication::clipboard()->text();
    // The key is shown in groups but copied whole: "JBSW Y3DP" on screen would give "JBSWY3DP" in
    // the clipboard, the same text as the secret in the QR code's address.
    EXPECT_EQ(key, QString(shown).remove(QLatin1Char(' ')));
    EXPECT_TRUE(uri.contains(QStringLiteral("secret=") + key));

    // The code is computed from the clipboard's key, so the step also proves that the copied key
    // is the one the server holds.
    window.type(input(window, QStringLiteral("totpCodeField")), totp(key));
    window.key(Qt::Key_Return);
    QQuickItem* codes = window.wait(QStringLiteral("recoveryCodes"));
    // One code per line: ten parts mean nine line breaks, and a trailing one would count as an
    // eleventh, empty part.
    EXPECT_EQ(codes->property("text").toString().split(QLatin1Char('\n')).size(), 10);
    window.click(QStringLiteral("notedButton"));
    ASSERT_TRUE(waitUntil([&] { return window.openPopups() == 0; }));

    // Reopened: the enabled state, never the codes again.
    openFromAccountMenu(window, QStringLiteral("twoStepItem"));
    // Waited for before the two absence checks, which would pass for the wrong reason if the
    // dialog had not yet learnt the account's state.
    ASSERT_TRUE(waitUntil([&] { return window.text(QStringLiteral("submitButton")) == QStringLiteral("Désactiver"); }));
    EXPECT_FALSE(window.find(QStringLiteral("recoveryCodes")));
    EXPECT_FALSE(window.find(QStringLiteral("qrImage")));
    // Tapping outside closes it with nothing done.
    window.clickOutside();
    EXPECT_EQ(window.openPopups(), 0);
    // Asked of the controller again, since the dialog being closed does not tell whether two-step
    // is still on.
    EXPECT_TRUE(runTask(home.me->twoStepEnabled()));
    EXPECT_EQ(warnings.take(), QStringList());
}

TEST(SettingsDialog, ARefusedAddressSavesNothingAndAGoodOneSavesAll) {
    QmlWarnings warnings;
    Home home;
    ShellWindow& window = *home.window;
    Settings& settings = *home.me.settings;
    // A copy taken before the dialog opens, used both to check that the refusal changed nothing
    // and to type the good address back.
    const QUrl server = settings.server();
    // The test needs this to start on: the click below turns it off, and only then does the final
    // EXPECT_FALSE prove that saving applied it.
    ASSERT_TRUE(settings.autoAccept());

    window.click(QStringLiteral("settingsButton"));
    QQuickItem* serverField = input(window, QStringLiteral("serverField"));
    // Rows share the child name "switch", so each switch is looked up inside its own row.
    window.click(window.wait(QStringLiteral("switch"), window.wait(QStringLiteral("autoAcceptRow"))));
    window.click(window.wait(QStringLiteral("switch"), window.wait(QStringLiteral("stayOnlineRow"))));
    serverField->setProperty("text", QStringLiteral("http://example.org"));
    input(window, QStringLiteral("nameField"))->setProperty("text", QStringLiteral("   "));
    window.click(QStringLiteral("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return supporting(window, QStringLiteral("serverField")) != QString(); }));
    EXPECT_EQ(supporting(window, QStringLiteral("serverField")),
              QStringLiteral("Utilisez une adresse https:// (http:// est réservé au réseau local)."));
    // Leaves time for a save that wrongly went through to close the dialog or change a setting
    // before the checks.
    spinFor(200ms);
    EXPECT_EQ(window.openPopups(), 1);
    // The switches have already moved in the dialog, yet the settings keep their old values: one
    // refused field holds back the others.
    EXPECT_EQ(settings.server(), server);
    EXPECT_TRUE(settings.autoAccept());
    EXPECT_TRUE(settings.stayOnline());

    // Corrected: everything applies, and a name of blanks keeps the current name.
    serverField->setProperty("text", server.toString());
    window.click(QStringLiteral("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return window.openPopups() == 0; }));
    // The switches were not touched again after the refusal, so the dialog must have kept them as
    // they were set.
    EXPECT_FALSE(settings.autoAccept());
    EXPECT_FALSE(settings.stayOnline());
    EXPECT_EQ(settings.deviceName(), QStringLiteral("PC du salon"));
    EXPECT_TRUE(settings.token().has_value()); // the same server keeps the account
    EXPECT_EQ(warnings.take(), QStringList());
}

TEST(SettingsDialog, TheUnlockCodeEntryFollowsTheSwitchAndItsErasure) {
    QmlWarnings warnings;
    Home home;
    ShellWindow& window = *home.window;
    Settings& settings = *home.me.settings;
    // Stored before the dialog opens, because the dialog has to tell that a code exists without
    // showing it.
    runTask(settings.setUnlockSecret(QStringLiteral("2580")));

    window.click(QStringLiteral("settingsButton"));
    QQuickItem* unlockSwitch = window.wait(QStringLiteral("switch"), window.wait(QStringLiteral("unlockRow")));
    // Linux has no unlock service: the switch reads off, so the entry is hidden until it is turned on.
    EXPECT_FALSE(unlockSwitch->property("checked").toBool());
    EXPECT_FALSE(window.find(QStringLiteral("unlockSecret")));
    window.click(unlockSwitch);
    QQuickItem* entry = window.wait(QStringLiteral("unlockSecret"));
    // This item is used again after the switch has gone off and on, so the test relies on the
    // entry being hidden and not destroyed.
    QQuickItem* field = window.wait(QStringLiteral("input"), entry);
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("••••  (enregistré)"));
    window.click(unlockSwitch);
    EXPECT_FALSE(window.find(QStringLiteral("unlockSecret")));
    // Ends with the switch on, since the erase button and the entry are needed next.
    window.click(unlockSwitch);

    // Erased, then a new PIN typed: the new one is stored; letters never enter a PIN.
    window.click(QStringLiteral("eraseSecretButton"));
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Facultatif"));
    // Typed key by key, so that the field's filter sees each character: of "12ab34" only 1, 2, 3
    // and 4 stay.
    window.type(field, QStringLiteral("12ab34"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("1234"));
    window.click(QStringLiteral("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return window.openPopups() == 0; }));
    EXPECT_EQ(settings.unlockSecret(), QStringLiteral("1234"));

    // Erased and saved without a new one: gone.
    window.click(QStringLiteral("settingsButton"));
    // The switch reads off again in a reopened dialog, as it did the first time, so it must be
    // turned on to reach the erase button.
    window.click(window.wait(QStringLiteral("switch"), window.wait(QStringLiteral("unlockRow"))));
    window.click(QStringLiteral("eraseSecretButton"));
    window.click(QStringLiteral("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return window.openPopups() == 0; }));
    // The setting is an optional: erasing leaves no value at all, not an empty one.
    EXPECT_FALSE(settings.unlockSecret());
    EXPECT_EQ(warnings.take(), QStringList());
}

TEST(HistoryDialog, RowsEmptyAndFailure) {
    QmlWarnings warnings;
    Home home;
    ShellWindow& window = *home.window;
    openFromAccountMenu(window, QStringLiteral("historyItem"));
    // The message stays empty until the answer arrives, so any text marks the end of loading.
    ASSERT_TRUE(waitUntil([&] { return window.text(QStringLiteral("historyMessage")) != QString(); }));
    EXPECT_EQ(window.text(QStringLiteral("historyMessage")), QStringLiteral("Aucune connexion ces 90 derniers jours."));
    window.clickOutside();

    {
        // Both devices use this account's token, which is why the row ends with "même compte".
        // They live only in this block and are gone before the history is opened again.
        const QString token = *home.me.settings->token();
        BareDevice tv(home.server.url(), token, QStringLiteral("Salon TV"));
        BareDevice desk(home.server.url(), token, QStringLiteral("Poste de Paul"));
        ASSERT_TRUE(tv.waitWelcome() && desk.waitWelcome());
        desk.connectTo(tv.id());
        ASSERT_TRUE(waitUntil([&] { return !tv.sessionId().isEmpty(); }));
        // The session must have begun before it is ended; the second pause lets the server record
        // the end before the devices go away.
        spinFor(100ms);
        desk.end();
        spinFor(100ms);
    }
    openFromAccountMenu(window, QStringLiteral("historyItem"));
    QQuickItem* row = window.wait(QStringLiteral("historyRow0"));
    // Rows are numbered from 0, so the absence of row 1 means exactly one session was recorded.
    EXPECT_FALSE(window.find(QStringLiteral("historyRow1")));
    const QList<QQuickItem*> lines = row->childItems();
    ASSERT_EQ(lines.size(), 2);
    // The device that asked for the connection comes first: desk called connectTo(), tv was
    // controlled.
    EXPECT_EQ(lines[0]->property("text").toString(), QStringLiteral("Poste de Paul a contrôlé Salon TV"));
    // Only the end is compared, because the text begins with the moment the test ran.
    EXPECT_TRUE(lines[1]->property("text").toString().endsWith(QStringLiteral(" · moins d’une minute · même compte")));
    window.clickOutside();

    home.server.stop();
    openFromAccountMenu(window, QStringLiteral("historyItem"));
    // A longer limit than elsewhere, as a failed connection can take more time to be reported than
    // an answer.
    ASSERT_TRUE(waitUntil([&] { return window.text(QStringLiteral("historyMessage")) != QString(); }, 15s));
    EXPECT_EQ(window.text(QStringLiteral("historyMessage")), QStringLiteral("Serveur injoignable."));
    EXPECT_EQ(warnings.take(), QStringList());
}

TEST(RenameDialog, BlanksKeepItOpenTheSameNameSendsNothing) {
    QmlWarnings warnings;
    Home home;
    ShellWindow& window = *home.window;
    const auto rename = [&](const QString& typed) {
        window.click(QStringLiteral("renameSelfButton"));
        QQuickItem* field = input(window, QStringLiteral("nameField"));
        // Enter goes to the item that has the focus, and setting the text below does not move it.
        // Without this wait the key could be lost.
        EXPECT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }, 2s));
        // Replaces the name already in the field, where typing would add to it.
        field->setProperty("text", typed);
        window.key(Qt::Key_Return);
    };
    rename(QStringLiteral("   "));
    EXPECT_EQ(window.openPopups(), 1);
    // Closed by hand because the blank name left the dialog open, and the next rename() must start
    // from the page.
    window.clickOutside();
    EXPECT_EQ(window.openPopups(), 0);

    // Equal to the current name once the blanks around it are removed, so the dialog simply
    // closes.
    rename(QStringLiteral("  PC du salon "));
    ASSERT_TRUE(waitUntil([&] { return window.openPopups() == 0; }));
    // Gives a late answer the time to change the name before it is read.
    spinFor(300ms);
    EXPECT_EQ(home.me.settings->deviceName(), QStringLiteral("PC du salon"));

    // A new name goes to the server, which sends it back to this PC.
    rename(QStringLiteral("  Bureau de Léa  "));
    ASSERT_TRUE(waitUntil([&] { return home.me.settings->deviceName() == QStringLiteral("Bureau de Léa"); }));
    // The page follows the setting a little later, so it has its own wait; the row is looked up at
    // each try in case it has been rebuilt.
    EXPECT_TRUE(waitUntil([&] {
        return window.text(QStringLiteral("rowName"), window.find(QStringLiteral("thisDevice"))) ==
               QStringLiteral("Bureau de Léa");
    }));
    EXPECT_EQ(warnings.take(), QStringList());
}
