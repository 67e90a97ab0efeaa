#pragma once

// The light and dark colour schemes derived from one seed colour by the
// Material 3 tonal palettes (hue, chroma and tone in the CAM16 / L* space).

#include <QColor>

namespace velmora::ui {

// The seed every scheme of the application comes from.
inline constexpr QRgb seedColour = 0xFF0B7A75;

// A colour of the given CAM16 hue and chroma at the L* tone (0 to 100); the
// chroma is reduced to what sRGB can show at that tone.
QRgb hctColour(double hue, double chroma, double tone);
// CAM16 hue (degrees) and chroma of a colour.
struct HueChroma {
    double hue = 0;
    double chroma = 0;
};
HueChroma hueChroma(QRgb colour);

struct Scheme {
    QRgb primary, onPrimary, primaryContainer, onPrimaryContainer;
    QRgb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QRgb tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QRgb error, onError, errorContainer, onErrorContainer;
    QRgb background, onBackground, surface, onSurface;
    QRgb surfaceVariant, onSurfaceVariant, outline, outlineVariant;
    QRgb inverseSurface, inverseOnSurface, inversePrimary;
};

Scheme schemeFromSeed(QRgb seed, bool dark);

} // namespace velmora::ui
