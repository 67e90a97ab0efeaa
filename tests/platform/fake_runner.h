#pragma once

// A stand-in for the runner on a messenger: it records every channel call as
// "channel method argument" and answers from a table the test fills.

#include "orvane/messenger.h"

#include <QString>
#include <QStringList>

#include <map>
#include <string>

namespace velmora::test {

inline QString describe(const orvane::Value& v) {
    using K = orvane::Value::Kind;
    switch (v.kind()) {
    case K::Null:
        return QStringLiteral("null");
    case K::Bool:
        return *v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case K::Integer:
        return QString::number(*v.toInteger());
    case K::Double:
        return QString::number(*v.toDouble());
    case K::Text:
        return QString::fromStdString(*v.toText());
    case K::List: {
        QStringList items;
        for (const auto& item : *v.toList())
            items << describe(item);
        return QStringLiteral("[") + items.join(QLatin1Char(',')) + QStringLiteral("]");
    }
    }
    return {};
}

class FakeRunner {
public:
    // Answers by "channel method" or, more precisely, "channel method argument".
    std::map<std::string, orvane::MethodReply> answers;
    QStringList calls;

    explicit FakeRunner(orvane::Messenger& messenger) {
        for (const char* channel : {"velmora/system", "velmora/notifier", "velmora/speakers"})
            messenger.setSyncHandler(channel, [this, name = std::string(channel)](const orvane::MethodCall& call) {
                QString line = QString::fromStdString(name + " " + call.method);
                if (!call.argument.isNull())
                    line += QStringLiteral(" ") + describe(call.argument);
                calls << line;
                auto exact = answers.find(line.toStdString());
                if (exact != answers.end())
                    return exact->second;
                auto general = answers.find(name + " " + call.method);
                return general != answers.end() ? general->second : orvane::MethodReply::success();
            });
    }
    void answer(const std::string& key, orvane::Value value) {
        answers.insert_or_assign(key, orvane::MethodReply::success(std::move(value)));
    }
};

} // namespace velmora::test
