/*
 * Derives all colours from one scheme that is rebuilt when the dark flag flips.
 */
#include "ui/theme.h"

namespace velmora::ui {

Theme::Theme(QObject* parent) : QObject(parent), _scheme(schemeFromSeed(seedColour, false)) {}

void Theme::setDark(bool dark) {
    if (dark == _dark)
        return;
    _dark = dark;
    _scheme = schemeFromSeed(seedColour, dark);
    emit changed();
}

QColor Theme::alpha(QColor colour, double opacity) const {
    colour.setAlphaF(float(opacity));
    return colour;
}

QColor Theme::tinted(double amount) const {
    const QColor base(_scheme.surface), tint(_scheme.primary);
    // Linear per channel: 0 gives the surface, 1 the primary. A surface red of 0.90 and a primary
    // red of 0.40 at 0.05 give 0.875.
    return QColor::fromRgbF(float(base.redF() + (tint.redF() - base.redF()) * amount),
                            float(base.greenF() + (tint.greenF() - base.greenF()) * amount),
                            float(base.blueF() + (tint.blueF() - base.blueF()) * amount));
}

} // namespace velmora::ui
