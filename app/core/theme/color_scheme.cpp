#include "core/theme/color_scheme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

// The scheme is computed here from the seed rather than kept as a table. Tones are
// CIELAB L*, exactly the tone axis of the design system's colour space. Hue and
// chroma are taken in OkLCh instead of CAM16: OkLCh keeps a hue steady across tones
// (blues do not drift to purple when they lighten), which is what CAM16 is used for
// there, at a fraction of the code. Chroma values of the design system's scale are
// mapped onto OkLCh chroma with a power law fitted to its published blue palettes,
// and a colour outside sRGB loses chroma until it fits, as the design system's own
// solver does.

namespace zorvik {

namespace {

struct Lab {
    double L, a, b;
};

double toLinear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double fromLinear(double c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

Lab okLabOfLinear(double r, double g, double b) {
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

std::array<double, 3> linearOfOkLab(const Lab& lab) {
    const double l = std::pow(lab.L + 0.3963377774 * lab.a + 0.2158037573 * lab.b, 3);
    const double m = std::pow(lab.L - 0.1055613458 * lab.a - 0.0638541728 * lab.b, 3);
    const double s = std::pow(lab.L - 0.0894841775 * lab.a - 1.2914855480 * lab.b, 3);
    return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

double lstarOfLinear(const std::array<double, 3>& rgb) {
    const double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * 24389.0 / 27.0;
}

bool inGamut(const std::array<double, 3>& rgb) {
    constexpr double eps = 1e-7;
    return std::all_of(rgb.begin(), rgb.end(), [](double c) { return c >= -eps && c <= 1 + eps; });
}

Lab okLch(double L, double chroma, double hueDegrees) {
    const double h = hueDegrees * std::numbers::pi / 180.0;
    return {L, chroma * std::cos(h), chroma * std::sin(h)};
}

// The colour of lightness L and hue, with the chroma reduced until it lies in sRGB.
std::array<double, 3> fitted(double L, double chroma, double hue) {
    auto rgb = linearOfOkLab(okLch(L, chroma, hue));
    if (inGamut(rgb)) return rgb;
    double lo = 0, hi = chroma;
    for (int i = 0; i < 30; ++i) {
        const double mid = (lo + hi) / 2;
        if (inGamut(linearOfOkLab(okLch(L, mid, hue)))) lo = mid; else hi = mid;
    }
    return linearOfOkLab(okLch(L, lo, hue));
}

QColor toColor(const std::array<double, 3>& rgb) {
    auto channel = [](double c) { return int(std::lround(std::clamp(fromLinear(std::clamp(c, 0.0, 1.0)), 0.0, 1.0) * 255)); };
    return QColor(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

// Design-system chroma to OkLCh chroma (fitted: 36 gives 0.0885, 8 gives 0.0127).
double okChroma(double chroma) {
    return chroma <= 0 ? 0 : 0.00087 * std::pow(chroma, 1.29);
}

Lab okLabOf(const QColor& color) {
    return okLabOfLinear(toLinear(color.redF()), toLinear(color.greenF()), toLinear(color.blueF()));
}

}  // namespace

double toneOf(const QColor& color) {
    return lstarOfLinear({toLinear(color.redF()), toLinear(color.greenF()), toLinear(color.blueF())});
}

QColor TonalPalette::tone(double tone) const {
    if (tone <= 0) return QColor(0, 0, 0);
    if (tone >= 100) return QColor(255, 255, 255);
    const double chroma = okChroma(chroma_);
    // L* grows with OkLab lightness at a fixed hue and chroma: search for the tone.
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        if (lstarOfLinear(fitted(mid, chroma, hue_)) < tone) lo = mid; else hi = mid;
    }
    return toColor(fitted((lo + hi) / 2, chroma, hue_));
}

ColorScheme ColorScheme::fromSeed(const QColor& seed, bool dark) {
    const Lab lab = okLabOf(seed);
    double hue = std::atan2(lab.b, lab.a) * 180.0 / std::numbers::pi;
    if (hue < 0) hue += 360;
    // The "tonal spot" variant: a calm primary, muted secondary, a tertiary a sixth of
    // the circle away, near-grey neutrals tinted with the seed's hue.
    const TonalPalette primary(hue, 36), secondary(hue, 16), tertiary(std::fmod(hue + 60, 360), 24);
    const TonalPalette neutral(hue, 6), neutralVariant(hue, 8), error(27.5, 84);
    auto pick = [dark](const TonalPalette& p, double light, double darkTone) { return p.tone(dark ? darkTone : light); };

    ColorScheme s;
    s.dark = dark;
    s.primary = pick(primary, 40, 80);
    s.onPrimary = pick(primary, 100, 20);
    s.primaryContainer = pick(primary, 90, 30);
    s.onPrimaryContainer = pick(primary, 10, 90);
    s.secondary = pick(secondary, 40, 80);
    s.onSecondary = pick(secondary, 100, 20);
    s.secondaryContainer = pick(secondary, 90, 30);
    s.onSecondaryContainer = pick(secondary, 10, 90);
    s.tertiary = pick(tertiary, 40, 80);
    s.onTertiary = pick(tertiary, 100, 20);
    s.tertiaryContainer = pick(tertiary, 90, 30);
    s.onTertiaryContainer = pick(tertiary, 10, 90);
    s.error = pick(error, 40, 80);
    s.onError = pick(error, 100, 20);
    s.errorContainer = pick(error, 90, 30);
    s.onErrorContainer = pick(error, 10, 90);
    s.surface = pick(neutral, 98, 6);
    s.onSurface = pick(neutral, 10, 90);
    s.onSurfaceVariant = pick(neutralVariant, 30, 80);
    s.surfaceDim = pick(neutral, 87, 6);
    s.surfaceBright = pick(neutral, 98, 24);
    s.surfaceContainerLowest = pick(neutral, 100, 4);
    s.surfaceContainerLow = pick(neutral, 96, 10);
    s.surfaceContainer = pick(neutral, 94, 12);
    s.surfaceContainerHigh = pick(neutral, 92, 17);
    s.surfaceContainerHighest = pick(neutral, 90, 22);
    s.outline = pick(neutralVariant, 50, 60);
    s.outlineVariant = pick(neutralVariant, 80, 30);
    s.inverseSurface = pick(neutral, 20, 90);
    s.onInverseSurface = pick(neutral, 95, 20);
    s.inversePrimary = pick(primary, 80, 40);
    s.shadow = QColor(0, 0, 0);
    s.scrim = QColor(0, 0, 0);
    return s;
}

}  // namespace zorvik
