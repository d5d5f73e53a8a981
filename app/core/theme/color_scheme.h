#pragma once

#include <QColor>

namespace zorvik {

// A tonal palette: one hue and chroma, any tone from 0 (black) to 100 (white).
class TonalPalette {
public:
    // `hue` in degrees and `chroma` on the design system's chroma scale (the seed's
    // primary palette uses 36, neutrals 6).
    TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}
    QColor tone(double tone) const;
    double hue() const { return hue_; }
    double chroma() const { return chroma_; }

private:
    double hue_;
    double chroma_;
};

// The colour roles of the design system, generated from one seed colour for light or
// dark brightness.
struct ColorScheme {
    bool dark = false;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceDim, surfaceBright;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor shadow, scrim;

    static ColorScheme fromSeed(const QColor& seed, bool dark);
};

// The CIELAB lightness L* of a colour, which is the design system's tone.
double toneOf(const QColor& color);

}  // namespace zorvik
