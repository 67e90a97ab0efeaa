#include "session/keyboard_mapper.h"

#include <QKeyEvent>

namespace velmora {

namespace {

bool isPrintable(const QString& text) {
    if (text.isEmpty())
        return false;
    char16_t first = text.front().unicode();
    return first >= 32 && first != 127;
}

bool lowerLetterOrDigit(const QString& label) {
    if (label.size() != 1)
        return false;
    QChar c = label.front();
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

// What the key's cap shows, as Qt names the key: its character for a key that
// stands for one, nothing for function and control keys.
QString keyLabel(int qtKey) {
    if (qtKey <= 0 || qtKey >= Qt::Key_Escape)
        return {};
    const char32_t code = static_cast<char32_t>(qtKey);
    return QString::fromUcs4(&code, 1);
}

} // namespace

std::optional<QString> namedKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("enter");
    case Qt::Key_Backspace:
        return QStringLiteral("backspace");
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // Qt's name for Tab pressed with Shift
        return QStringLiteral("tab");
    case Qt::Key_Escape:
        return QStringLiteral("escape");
    case Qt::Key_Delete:
        return QStringLiteral("delete");
    case Qt::Key_Insert:
        return QStringLiteral("insert");
    case Qt::Key_Home:
        return QStringLiteral("home");
    case Qt::Key_End:
        return QStringLiteral("end");
    case Qt::Key_PageUp:
        return QStringLiteral("pageUp");
    case Qt::Key_PageDown:
        return QStringLiteral("pageDown");
    case Qt::Key_Left:
        return QStringLiteral("arrowLeft");
    case Qt::Key_Right:
        return QStringLiteral("arrowRight");
    case Qt::Key_Up:
        return QStringLiteral("arrowUp");
    case Qt::Key_Down:
        return QStringLiteral("arrowDown");
    default:
        break;
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return QStringLiteral("f%1").arg(qtKey - Qt::Key_F1 + 1);
    return std::nullopt;
}

std::optional<InputEvent> mapKeyEvent(const QKeyEvent& event, const KeyModifiers& held) {
    if (event.type() != QEvent::KeyPress)
        return std::nullopt;
    return mapKeyPress(event.key(), event.text(), held);
}

std::optional<InputEvent> mapKeyPress(int qtKey, const QString& text, const KeyModifiers& held) {
    if (auto name = namedKey(qtKey))
        return KeyInput{*name, held};

    const bool ctrl = held.contains(KeyModifier::ctrl);
    const bool alt = held.contains(KeyModifier::alt);
    const bool meta = held.contains(KeyModifier::meta);
    const bool printable = isPrintable(text);

    if (!meta && ((!ctrl && !alt) || (ctrl && alt && printable))) {
        if (!printable)
            return std::nullopt; // a lone modifier or a dead key
        return TextInputEvent{text};
    }

    QString label = keyLabel(qtKey).toLower();
    if (lowerLetterOrDigit(label))
        return KeyInput{label, held};
    return std::nullopt;
}

} // namespace velmora
