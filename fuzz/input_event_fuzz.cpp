// The host's decoder of the viewer's input events: any text is either one
// well-formed event or nothing, and what it decodes encodes back to itself.

#include "fuzz/support.h"
#include "session/input_event.h"

#include <cmath>
#include <cstdlib>

using namespace velmora;

namespace {

bool unit(double v) {
    return std::isfinite(v) && v >= 0.0 && v <= 1.0;
}

// What the decoder promises the injector, whatever arrived.
void checkBounds(const InputEvent& event) {
    if (auto* p = std::get_if<PointerInput>(&event)) {
        if (!unit(p->x) || !unit(p->y))
            fuzz::fail("pointer out of the image");
    } else if (auto* w = std::get_if<WheelInput>(&event)) {
        if (!unit(w->x) || !unit(w->y) || !std::isfinite(w->delta) || std::fabs(w->delta) > 10.0)
            fuzz::fail("wheel out of range");
    } else if (auto* k = std::get_if<KeyInput>(&event)) {
        if (!isValidKeyName(k->key) || k->modifiers.size() > 4)
            fuzz::fail("key not admitted:", k->key);
    } else if (auto* t = std::get_if<TextInputEvent>(&event)) {
        if (t->text.isEmpty() || t->text.size() > 2000)
            fuzz::fail("text empty or too long");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    std::optional<InputEvent> event = decode(text);
    if (!event)
        return 0;
    checkBounds(*event);
    // An event the host accepted survives the viewer's encoding unchanged.
    std::optional<InputEvent> again = decode(encode(*event));
    if (!again || !(*again == *event))
        fuzz::fail("the event does not survive encoding:", text);
    return 0;
}
