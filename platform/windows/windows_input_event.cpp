#include "platform/windows/windows_input_event.h"

#include <QVarLengthArray>

namespace velmora::win {

std::vector<InputRecord> encode(WindowsInputEncoder& encoder, const InputEvent& event) {
    struct Visitor {
        WindowsInputEncoder& encoder;
        std::vector<InputRecord> operator()(const PointerInput& e) const {
            return encoder.pointer(static_cast<PointerPhase>(e.action), e.x, e.y, static_cast<MouseButton>(e.button));
        }
        std::vector<InputRecord> operator()(const WheelInput& e) const { return encoder.wheel(e.x, e.y, e.delta); }
        std::vector<InputRecord> operator()(const TextInputEvent& e) const {
            return encoder.text(std::u16string_view(reinterpret_cast<const char16_t*>(e.text.utf16()),
                                                    static_cast<std::size_t>(e.text.size())));
        }
        std::vector<InputRecord> operator()(const KeyInput& e) const {
            QVarLengthArray<Modifier, 4> modifiers;
            for (KeyModifier m : e.modifiers)
                modifiers.append(static_cast<Modifier>(m));
            QByteArray name = e.key.toUtf8();
            return encoder.key(
                std::string_view(name.constData(), static_cast<std::size_t>(name.size())),
                std::span<const Modifier>(modifiers.constData(), static_cast<std::size_t>(modifiers.size())));
        }
        std::vector<InputRecord> operator()(const NavInput&) const { return encoder.nav(); }
    };
    return std::visit(Visitor{encoder}, event);
}

// The plain mirrors must keep the order of the event enumerations.
static_assert(static_cast<int>(PointerAction::up) == static_cast<int>(PointerPhase::up));
static_assert(static_cast<int>(PointerButton::middle) == static_cast<int>(MouseButton::middle));
static_assert(static_cast<int>(KeyModifier::meta) == static_cast<int>(Modifier::meta));
static_assert(static_cast<int>(KeyModifier::shift) == static_cast<int>(Modifier::shift));

} // namespace velmora::win
