// Stands in for the application library in the main window's own tests: it
// notes the arguments it was given and mutes the speakers through the runner,
// as the real application does when a viewer asks for it.

#include "orvane/engine.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVariant>

extern "C" Q_DECL_EXPORT int velmora_app_main(orvane::Engine* engine, int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    qApp->setProperty("standInArguments", arguments);
    engine->messenger().send("velmora/speakers", orvane::MethodCall{"mute", {}}, [](orvane::MethodReply) {});
    return 0;
}
