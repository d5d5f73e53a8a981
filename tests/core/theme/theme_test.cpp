/*
 * Tests the app theme's colour roles, its style sheet and widgets drawn under it, and the system
 * theme read from the desktop portal's colour-scheme setting. Colour checks compute relative
 * luminance and contrast ratios from sRGB and compare scheme roles by tone and in
 * foreground/background pairs. Rendering checks apply a theme to the running application, grab
 * widgets into images and compare pixels. PortalBus starts a private dbus-daemon with
 * FakePortalSettings on its own thread, so PortalSystemTheme can query it and follow its signals.
 * AppTheme::apply changes global application state, so the last test restores the light theme.
 */
#include "core/theme/app_theme.h"
#include "core/theme/control_behaviour.h"
#include "core/theme/system_theme.h"
#include "core/theme/fake_portal.h"
#include "core/ui/dialog_fit.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QFile>
#include <QRegularExpression>
#include <QWidget>

#include <cmath>
#include <vector>
#include <optional>

using namespace zorvik;
using namespace Qt::StringLiterals;

namespace {

// Relative luminance of an sRGB colour. Each channel is linearised (a straight line up to 0.04045,
// a 2.4 power curve above it) and weighted 0.2126, 0.7152 and 0.0722, so white gives 1 and black
// gives 0.
double luminance(const QColor& c) {
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// The ratio of the lighter luminance to the darker one, each offset by 0.05. White on black gives
// 1.05 / 0.05 = 21 and equal colours give 1, so the argument order does not matter.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The expected tone of one scheme role in the light and the dark theme, with the role reached
// through a pointer to member.
struct Tone {
    const char* role;
    QColor ColorScheme::*member;
    double light, dark;
};

TEST(ColorScheme, RolesHaveTheirTones) {
    // Target tones for each role: many roles mirror between the themes, e.g. primary at 40 in
    // light and 80 in dark, and surface at 98 and 6.
    const Tone tones[] = {
        {"primary", &ColorScheme::primary, 40, 80},
        {"onPrimary", &ColorScheme::onPrimary, 100, 20},
        {"primaryContainer", &ColorScheme::primaryContainer, 90, 30},
        {"secondaryContainer", &ColorScheme::secondaryContainer, 90, 30},
        {"tertiary", &ColorScheme::tertiary, 40, 80},
        {"error", &ColorScheme::error, 40, 80},
        {"surface", &ColorScheme::surface, 98, 6},
        {"onSurface", &ColorScheme::onSurface, 10, 90},
        {"onSurfaceVariant", &ColorScheme::onSurfaceVariant, 30, 80},
        {"surfaceContainerLow", &ColorScheme::surfaceContainerLow, 96, 10},
        {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh, 92, 17},
        {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest, 90, 22},
        {"outline", &ColorScheme::outline, 50, 60},
        {"outlineVariant", &ColorScheme::outlineVariant, 80, 30},
        {"inverseSurface", &ColorScheme::inverseSurface, 20, 90},
    };
    // Built through light() and dark(), while the other tests use the cached variants.
    const ColorScheme light = AppTheme::light().scheme, dark = AppTheme::dark().scheme;
    for (const Tone& t : tones) {
        // One step of 8-bit rounding moves L* by up to about half a unit.
        EXPECT_NEAR(toneOf(light.*t.member), t.light, 0.75) << t.role;
        EXPECT_NEAR(toneOf(dark.*t.member), t.dark, 0.75) << t.role;
    }
}

// In both themes the primary colours must lean to blue and the surface must be close to grey. Each
// listed text role must reach 4.5:1 against the background it is drawn on.
TEST(ColorScheme, KeepsTheSeedsHueAndReadableContrast) {
    for (bool isDark : {false, true}) {
        const ColorScheme s = AppTheme::cached(isDark).scheme;
        EXPECT_EQ(s.dark, isDark);
        // The brand's blue: blue leads in the primary and its container.
        EXPECT_GT(s.primary.blue(), s.primary.red() + 40) << isDark;
        EXPECT_GT(s.primary.blue(), s.primary.green()) << isDark;
        EXPECT_GT(s.primaryContainer.blue(), s.primaryContainer.red()) << isDark;
        // Neutrals are nearly grey.
        EXPECT_LT(std::abs(s.surface.red() - s.surface.blue()), 16) << isDark;
        // Background first and text second; contrast() is symmetric, so the order only shapes the
        // failure message.
        const std::pair<QColor, QColor> pairs[] = {
            {s.primary, s.onPrimary},           {s.primaryContainer, s.onPrimaryContainer},
            {s.surface, s.onSurface},           {s.surface, s.onSurfaceVariant},
            {s.error, s.onError},               {s.inverseSurface, s.onInverseSurface},
            {s.secondaryContainer, s.onSecondaryContainer}, {s.surfaceContainerHighest, s.onSurface},
        };
        for (const auto& [background, foreground] : pairs) {
            EXPECT_GE(contrast(background, foreground), 4.5) << background.name().toStdString() << " / "
                                                             << foreground.name().toStdString();
        }
    }
}

// Icons that carry meaning and the parts of chips, against every background they are
// drawn on, in both themes: at least 3:1 for icons and outlines, 4.5:1 for chip text.
TEST(ColorScheme, IconsAndChipsStandOutFromTheirBackgrounds) {
    using Member = QColor ColorScheme::*;
    // One icon role with every background it is drawn on, each background named for the failure
    // message.
    struct IconCase {
        const char* what;
        IconRole role;
        std::vector<std::pair<const char*, Member>> backgrounds;
    };
    // Backgrounds shared by several cases, each a named scheme member.
    const std::pair<const char*, Member> surface{"surface", &ColorScheme::surface},
        card{"card", &ColorScheme::surfaceContainerLow}, dialog{"dialog", &ColorScheme::surfaceContainerHigh},
        selected{"selected segment", &ColorScheme::secondaryContainer};
    const IconCase icons[] = {
        {"plain icon", IconRole::onSurface, {surface, card, dialog}},
        {"row icon and chevron", IconRole::onSurfaceVariant, {surface, card, dialog, selected}},
        {"text button icon", IconRole::primary, {surface, card, dialog}},
        {"destructive icon", IconRole::error, {surface, card, dialog}},
        {"floating button icon", IconRole::onPrimaryContainer, {{"primary container", &ColorScheme::primaryContainer}}},
        {"notice icon", IconRole::onInverseSurface, {{"inverse surface", &ColorScheme::inverseSurface}}},
    };
    // A fixed foreground and background role with a minimum of its own: 4.5 for chip text, 3.0 for
    // outlines and focus rings.
    struct PlainCase {
        const char* what;
        Member foreground;
        Member background;
        double minimum;
    };
    const PlainCase chips[] = {
        {"chip text on a card", &ColorScheme::onSurfaceVariant, &ColorScheme::surfaceContainerLow, 4.5},
        {"chip text on the page", &ColorScheme::onSurfaceVariant, &ColorScheme::surface, 4.5},
        {"chip outline on a card", &ColorScheme::outline, &ColorScheme::surfaceContainerLow, 3.0},
        {"chip outline on the page", &ColorScheme::outline, &ColorScheme::surface, 3.0},
        {"focus ring on the page", &ColorScheme::primary, &ColorScheme::surface, 3.0},
        {"focus ring on a dialog", &ColorScheme::primary, &ColorScheme::surfaceContainerHigh, 3.0},
    };
    for (bool isDark : {false, true}) {
        const ColorScheme s = AppTheme::cached(isDark).scheme;
        for (const IconCase& c : icons) {
            for (const auto& [where, background] : c.backgrounds) {
                // iconColor turns the role into a colour of the scheme, and every icon case needs
                // at least 3:1.
                EXPECT_GE(contrast(iconColor(s, c.role), s.*background), 3.0)
                    << c.what << " on " << where << (isDark ? " (dark)" : " (light)");
            }
        }
        for (const PlainCase& c : chips) {
            EXPECT_GE(contrast(s.*c.foreground, s.*c.background), c.minimum) << c.what << (isDark ? " (dark)" : " (light)");
        }
    }
}

// In both themes, the chip rule for push buttons and for labels must hold a 16px radius and a 30px
// minimum height.
TEST(AppTheme, ChipsTakeTheThemesRadius) {
    for (bool isDark : {false, true}) {
        const QString sheet = AppTheme::cached(isDark).styleSheet;
        for (const char* selector : {"QPushButton[chip=\"true\"] {", "QLabel[chip=\"true\"] {"}) {
            const qsizetype at = sheet.indexOf(QLatin1String(selector));
            ASSERT_GE(at, 0) << selector;
            // The length runs to the first '}' after the selector, so only that one rule is
            // searched.
            const QString rule = sheet.mid(at, sheet.indexOf(u'}', at) - at);
            EXPECT_TRUE(rule.contains(u"border-radius: 16px"_s)) << rule.toStdString();
            // A chip as high as twice its radius is round at both ends, not a box.
            EXPECT_TRUE(rule.contains(u"min-height: 30px"_s)) << rule.toStdString();
        }
    }
}

TEST(AppTheme, PaletteCarriesTheRoles) {
    for (bool isDark : {false, true}) {
        const ThemeData theme = AppTheme::cached(isDark);
        EXPECT_EQ(theme.palette.color(QPalette::Window), theme.scheme.surface);
        EXPECT_EQ(theme.palette.color(QPalette::WindowText), theme.scheme.onSurface);
        EXPECT_EQ(theme.palette.color(QPalette::Highlight), theme.scheme.primary);
        EXPECT_EQ(theme.palette.color(QPalette::HighlightedText), theme.scheme.onPrimary);
        EXPECT_EQ(theme.palette.color(QPalette::PlaceholderText), theme.scheme.onSurfaceVariant);
        // Disabled text uses 38% alpha, within 0.01 to allow for the 8-bit alpha channel (0.38 ×
        // 255 ≈ 97, i.e. about 0.380).
        EXPECT_NEAR(theme.palette.color(QPalette::Disabled, QPalette::Text).alphaF(), 0.38, 0.01);
    }
}

// Messages collected while the temporary handler below is installed; cleared again for each theme.
QStringList gWarnings;
// A message handler that records every message, whatever its type.
void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    gWarnings << message;
}

// For both themes: no @name placeholder remains, every resource image the sheet references exists,
// and applying the sheet produces no Qt message.
TEST(AppTheme, StyleSheetIsCompleteAndParses) {
    for (bool isDark : {false, true}) {
        const ThemeData theme = AppTheme::cached(isDark);
        // An @ followed by a letter marks an unfilled placeholder.
        const QRegularExpression placeholder(u"@[A-Za-z]"_s);
        EXPECT_FALSE(theme.styleSheet.contains(placeholder)) << "every colour and size is filled in";
        // Captures resource paths, those starting with ':', inside url(...); paths of any other
        // kind are not checked.
        const QRegularExpression image(u"url\\((:[^)]+)\\)"_s);
        for (auto it = image.globalMatch(theme.styleSheet); it.hasNext();) {
            const QString path = it.next().captured(1);
            EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        }
        gWarnings.clear();
        // The handler is swapped in only around apply and polishing. The previous handler is
        // restored before the assertion, so test output is not collected.
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        AppTheme::apply(*qApp, theme);
        QWidget probe;  // styling a widget makes Qt parse the sheet
        probe.ensurePolished();
        qInstallMessageHandler(previous);
        EXPECT_TRUE(gWarnings.isEmpty()) << gWarnings.join(u"; "_s).toStdString();
        // Applying the theme also switches what AppTheme::current() reports and the application
        // palette.
        EXPECT_EQ(AppTheme::current().isDark(), isDark);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), theme.scheme.surface);
    }
}

// In a dialog whose content sits in a FittingScrollArea inside a stacked widget, both the dialog's
// margin and the empty space under the scrolled text must show surfaceContainerHigh, in both
// themes.
TEST(AppTheme, ScrolledDialogContentHasTheDialogsBackground) {
    for (bool isDark : {false, true}) {
        const ThemeData theme = AppTheme::cached(isDark);
        AppTheme::apply(*qApp, theme);
        QDialog dialog;
        // Through the layouts the dialog owns every child widget, so only the dialog lives on the
        // stack.
        auto* column = new QVBoxLayout(&dialog);
        auto* pages = new QStackedWidget(&dialog);
        auto* scroll = new FittingScrollArea;
        auto* content = new QWidget;
        auto* rows = new QVBoxLayout(content);
        rows->addWidget(new QLabel(u"Zeile"_s));
        rows->addStretch(1);
        scroll->setWidget(content);
        scroll->setWidgetResizable(true);
        pages->addWidget(scroll);
        column->addWidget(pages);
        dialog.resize(320, 240);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // The grab is taken only after the window is exposed, so the style has been applied.
        const QImage shot = dialog.grab().toImage();
        const QColor expected = theme.scheme.surfaceContainerHigh;
        // Beside the dialog's margin, and inside the scrolled content below its text.
        EXPECT_EQ(shot.pixelColor(3, 3).rgb(), expected.rgb()) << (isDark ? "dark" : "light");
        // A point halfway across and 10 pixels above the content's bottom, which the stretch keeps
        // clear of the label.
        const QPoint inside = content->mapTo(&dialog, QPoint(content->width() / 2, content->height() - 10));
        EXPECT_EQ(shot.pixelColor(inside).rgb(), expected.rgb()) << (isDark ? "dark" : "light");
    }
}

// Portal colour-scheme values: 1 maps to dark, 2 to light, and 0 or any other value to no
// preference.
TEST(PortalSystemTheme, ColorSchemeValues) {
    EXPECT_EQ(PortalSystemTheme::darkOfColorScheme(0), std::nullopt) << "no preference";
    EXPECT_EQ(PortalSystemTheme::darkOfColorScheme(1), std::optional<bool>(true));
    EXPECT_EQ(PortalSystemTheme::darkOfColorScheme(2), std::optional<bool>(false));
    EXPECT_EQ(PortalSystemTheme::darkOfColorScheme(7), std::nullopt);
}

// Runs only where there is no session bus; the palette alone then decides, and a dark window with
// light text counts as dark.
TEST(PortalSystemTheme, WithoutAPortalThePaletteDecides) {
    if (QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "a session bus may carry a portal";
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(20, 20, 20));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    EXPECT_TRUE(PortalSystemTheme(dark).isDark());
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    light.setColor(QPalette::WindowText, QColor(10, 10, 10));
    EXPECT_FALSE(PortalSystemTheme(light).isDark());
}

}  // namespace

namespace {

// A private message bus with a portal on its own thread (the theme's first read
// blocks the calling thread until the portal answers).
struct PortalBus {
    QProcess daemon;
    QString address;
    QThread thread;
    // Allocated here, moved to its own thread, and deleted on that thread in the destructor.
    test::FakePortalSettings* portal = new test::FakePortalSettings;
    // Stays empty when the daemon does not start; the tests check it before use.
    std::optional<QDBusConnection> client;

    // Starts a session dbus-daemon that prints its address on standard output. It then opens a
    // "portal" connection that owns the portal service name, and a separate "client" connection
    // for the theme under test.
    explicit PortalBus(uint scheme) {
        daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        // Returns with client unset if the daemon fails to start within 10 seconds.
        if (!daemon.waitForStarted(10000)) return;
        // Waits until a whole line, the bus address, can be read or a wait times out.
        while (!daemon.canReadLine() && daemon.waitForReadyRead(10000)) {
        }
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        QDBusConnection side = QDBusConnection::connectToBus(address, u"portal"_s);
        side.registerService(u"org.freedesktop.portal.Desktop"_s);
        portal->scheme = scheme;
        // The portal is moved before the thread starts, so its slots run on that thread from the
        // first call.
        portal->moveToThread(&thread);
        thread.start();
        // Registered from the portal's own thread, where its adaptor must live.
        QMetaObject::invokeMethod(
            portal,
            [side, this]() mutable {
                side.registerObject(u"/org/freedesktop/portal/desktop"_s, portal,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
            },
            Qt::BlockingQueuedConnection);
        client = QDBusConnection::connectToBus(address, u"client"_s);
    }
    // Tears down in order: both bus connections, then the portal on its own thread, then the
    // thread and finally the daemon.
    ~PortalBus() {
        QDBusConnection::disconnectFromBus(u"client"_s);
        QDBusConnection::disconnectFromBus(u"portal"_s);
        // Deleted on its own thread and waited for before the thread stops.
        QMetaObject::invokeMethod(portal, [this] { delete portal; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        daemon.kill();
        daemon.waitForFinished();
    }
    // Queued to the portal's thread, so the signal goes out from there and the caller does not
    // wait for it.
    void announce(uint value) {
        QMetaObject::invokeMethod(portal, [this, value] { portal->announce(value); });
    }
};

// A palette with a dark or light window and contrasting text, which is all the palette fallback
// looks at.
QPalette paletteOf(bool dark) {
    QPalette p;
    p.setColor(QPalette::Window, dark ? QColor(20, 20, 20) : QColor(240, 240, 240));
    p.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(10, 10, 10));
    return p;
}

// The portal reports 1, so the theme is dark although the palette is light. After the portal
// announces 2, one changed(false) must arrive and isDark must follow it.
TEST(PortalSystemTheme, FollowsThePortalsColourScheme) {
    PortalBus bus(1);
    ASSERT_TRUE(bus.client && bus.client->isConnected()) << "dbus-daemon";
    PortalSystemTheme theme(paletteOf(false), *bus.client);
    EXPECT_TRUE(theme.isDark()) << "the portal's dark wins over a light palette";

    QList<bool> changes;
    QObject::connect(&theme, &SystemTheme::changed, [&changes](bool dark) { changes << dark; });
    bus.announce(2);
    QElapsedTimer timer;
    // Polls for up to 10 seconds while the signal crosses the bus.
    timer.start();
    while (changes.isEmpty() && timer.elapsed() < 10000) test::pump(5);
    EXPECT_EQ(changes, QList<bool>{false});
    EXPECT_FALSE(theme.isDark());
}

// Portal value 0 means no preference, so each palette decides on its own.
TEST(PortalSystemTheme, NoPreferenceFallsBackToThePalette) {
    PortalBus bus(0);
    ASSERT_TRUE(bus.client && bus.client->isConnected()) << "dbus-daemon";
    EXPECT_TRUE(PortalSystemTheme(paletteOf(true), *bus.client).isDark());
    EXPECT_FALSE(PortalSystemTheme(paletteOf(false), *bus.client).isDark());
}

}  // namespace

namespace {

// `over` with its alpha laid on the opaque `base`.
QColor composed(const QColor& base, const QColor& over) {
    // Source-over blending per channel: with alpha 0.12, a channel of 1.0 over a base of 0.0 gives
    // 0.12. The result is opaque.
    const double a = over.alphaF();
    return QColor::fromRgbF(base.redF() * (1 - a) + over.redF() * a, base.greenF() * (1 - a) + over.greenF() * a,
                            base.blueF() * (1 - a) + over.blueF() * a);
}

// The largest per-channel difference in 8-bit steps; e.g. (10,20,30) against (13,20,25) gives 5.
int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The pixel of `image` that stands out most from `background`: the core of the label.
QColor inkOf(const QImage& image, const QColor& background) {
    // Starts from the background, so an image with no other colour returns the background itself.
    QColor ink = background;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Strictly greater, so among equally distant pixels the first one scanned is kept.
            if (distance(c, background) > distance(ink, background)) ink = c;
        }
    }
    return ink;
}

}  // namespace

// When disabled, every button variant must show onSurface at 12% over the surface (or stay
// transparent on the surface). Its label must be near onSurface at 38% over that background, and
// the button must look different from its enabled state.
TEST(AppTheme, EveryButtonVariantLooksDisabledWhenDisabled) {
    struct Case {
        const char* variant;  // empty: the filled default
        const char* tone;
        bool chip;
        bool filled;          // a fill of its own while enabled
    };
    // Eight variants: four with a fill of their own (default, tonal, danger, fab) and four
    // transparent ones (outlined, text, error-toned text, chip).
    const Case cases[] = {
        {"", "", false, true},      {"tonal", "", false, true}, {"danger", "", false, true},
        {"fab", "", false, true},   {"outlined", "", false, false}, {"text", "", false, false},
        {"text", "error", false, false}, {"", "", true, false},
    };
    for (bool isDark : {false, true}) {
        const ThemeData theme = AppTheme::cached(isDark);
        AppTheme::apply(*qApp, theme);
        const QColor surface = theme.scheme.surface;
        // Expected disabled colours: the fill is onSurface at 12% alpha composed over the surface.
        // The text is onSurface at 38% alpha, composed later over whatever background is measured.
        QColor fill = theme.scheme.onSurface;
        fill.setAlphaF(0.12);
        QColor text = theme.scheme.onSurface;
        text.setAlphaF(0.38);
        const QColor disabledFill = composed(surface, fill);
        for (const Case& c : cases) {
            const std::string name = std::string(*c.variant ? c.variant : (c.chip ? "chip" : "filled")) + " " + c.tone +
                                     (isDark ? " (dark)" : " (light)");
            QWidget window;
            // The window fills its own background, so a transparent button shows the surface
            // behind it.
            window.setAutoFillBackground(true);
            auto* column = new QVBoxLayout(&window);
            auto* button = new QPushButton(u"Stage whole file"_s, &window);
            if (*c.variant) button->setProperty("variant", QString::fromLatin1(c.variant));
            if (*c.tone) button->setProperty("tone", QString::fromLatin1(c.tone));
            if (c.chip) button->setProperty("chip", true);
            button->setFocusPolicy(Qt::NoFocus);  // no focus ring in the picture
            column->addWidget(button);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            // Grabs only the button's rectangle. The background is sampled at the middle, 3 pixels
            // from the top, and the ink is the pixel least like that background.
            const auto shot = [&] {
                const QImage image = window.grab(button->geometry()).toImage();
                const QColor back = image.pixelColor(image.width() / 2, 3);
                return std::pair{back, inkOf(image, back)};
            };
            const auto [enabledBack, enabledInk] = shot();
            button->setEnabled(false);
            const auto [back, ink] = shot();
            // A fill turns into the disabled fill, a transparent button stays transparent.
            EXPECT_LE(distance(back, c.filled ? disabledFill : surface), 3)
                << name << ": background " << back.name().toStdString() << ", enabled " << enabledBack.name().toStdString();
            // The ink found is the label's strongest pixel and may differ from the blended text
            // colour by up to 24 steps.
            EXPECT_LE(distance(ink, composed(back, text)), 24)
                << name << ": label " << ink.name().toStdString() << ", enabled " << enabledInk.name().toStdString();
            // The combined change in ink and background must exceed 24 steps, so a variant whose
            // enabled look already matched its disabled look fails.
            EXPECT_GT(distance(ink, enabledInk) + distance(back, enabledBack), 24) << name;
        }
    }
}

namespace {

// Where a ring shows: the largest change the focus makes to the pixels along the
// ring's left edge, between its top and bottom corner.
int ringContrast(const QImage& before, const QImage& after, const QRectF& ring) {
    int most = 0;
    // The column at the ring's left edge, rounded down, plus one pixel to its left and two to its
    // right, to cover the ring's width and rounding.
    const int x = int(std::floor(ring.left()));
    // Leaves out 8 pixels at the top and bottom, where the rounded corners curve away from the
    // edge.
    for (int y = int(ring.top() + 8); y <= int(ring.bottom() - 8); ++y) {
        for (int dx = -1; dx <= 2; ++dx) {
            const QPoint p(x + dx, y);
            // Points outside the grabbed image, as when the ring runs beyond the window, are
            // skipped.
            if (!before.rect().contains(p)) continue;
            most = std::max(most, distance(before.pixelColor(p), after.pixelColor(p)));
        }
    }
    return most;
}

}  // namespace

// A button of every variant that gets the focus by keyboard shows a ring that stands
// out from what is there without it, in both themes: around the button where it has
// room, and inside its edge where the end of a scrolling area leaves none (a form's
// last button, as the commit form's "Commit"), even on a filled button whose fill has
// the ring's colour.
TEST(AppTheme, EveryButtonVariantShowsItsFocusRing) {
    struct Variant {
        const char* variant;  // empty: the filled default
        const char* tone;
        bool chip;
        bool tool;
    };
    // Ten variants: the eight push-button variants, plus a default QToolButton and a filled one.
    const Variant variants[] = {
        {"", "", false, false},     {"tonal", "", false, false}, {"danger", "", false, false},
        {"fab", "", false, false},  {"outlined", "", false, false}, {"text", "", false, false},
        {"text", "error", false, false}, {"", "", true, false}, {"", "", false, true}, {"filled", "", false, true},
    };
    for (bool isDark : {false, true}) {
        AppTheme::apply(*qApp, AppTheme::cached(isDark));
        // Each variant twice: centred with room around it, and last in a scroll area with no
        // margin to its right or below it.
        for (const bool atTheEdge : {false, true}) {
            for (const Variant& v : variants) {
                const std::string name = std::string(v.tool ? "tool " : "") +
                                         (*v.variant ? v.variant : (v.chip ? "chip" : "filled")) + " " + v.tone +
                                         (isDark ? " (dark)" : " (light)") + (atTheEdge ? " at a scroll area's end" : "");
                QWidget window;
                window.resize(320, 200);
                auto* column = new QVBoxLayout(&window);
                QAbstractButton* button = nullptr;
                if (v.tool) {
                    auto* tool = new QToolButton;
                    tool->setText(u"Fetch"_s);
                    tool->setToolButtonStyle(Qt::ToolButtonTextOnly);
                    button = tool;
                } else {
                    button = new QPushButton(u"Commit"_s);
                }
                button->setFocusPolicy(Qt::StrongFocus);
                if (*v.variant) button->setProperty("variant", QString::fromLatin1(v.variant));
                if (*v.tone) button->setProperty("tone", QString::fromLatin1(v.tone));
                if (v.chip) button->setProperty("chip", true);
                auto* other = new QPushButton(u"Other"_s);
                other->setProperty("variant", u"text"_s);
                if (atTheEdge) {
                    // The button closes the scrolling content without a margin below it.
                    auto* area = new QScrollArea(&window);
                    area->setWidgetResizable(true);
                    area->setFrameShape(QFrame::NoFrame);
                    auto* inner = new QWidget;
                    auto* rows = new QVBoxLayout(inner);
                    // Margins of 12 on the left and top and 0 on the right and bottom, so the
                    // button touches the area's right and bottom edges.
                    rows->setContentsMargins(12, 12, 0, 0);
                    rows->addWidget(other);
                    rows->addStretch(1);
                    rows->addWidget(button, 0, Qt::AlignRight);
                    area->setWidget(inner);
                    column->addWidget(area);
                } else {
                    column->addWidget(other);
                    column->addWidget(button, 0, Qt::AlignCenter);
                }
                window.show();
                // The window must be active for keyboard focus, and with it the ring, to show.
                window.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
                // Tab focus goes to the other button first, so the image before is taken in an
                // active, focused window and only the move of the ring onto the button differs.
                other->setFocus(Qt::TabFocusReason);
                // 30 ms lets the focus change repaint before the grab.
                QTest::qWait(30);
                const QImage before = window.grab().toImage();
                button->setFocus(Qt::TabFocusReason);
                QTest::qWait(30);
                // FocusRing::existing finds the ring belonging to the window; it must be visible
                // and placed on the button.
                FocusRing* ring = FocusRing::existing(&window);
                ASSERT_TRUE(ring && ring->isVisible() && ring->target() == button) << name;
                // The ring is drawn inside the button's edge only in the scroll-area case, where
                // there is no room around it.
                EXPECT_EQ(ring->isInside(), atTheEdge) << name;
                const QImage after = window.grab().toImage();
                const QRectF around = ring->ringRect();
                // Some pixel along the ring's left edge must change by at least 60 steps in one
                // channel.
                EXPECT_GE(ringContrast(before, after, around), 60) << name << ": ring at " << around.left();
            }
        }
    }
    // Restores the light theme, since apply changed the whole application for every later test.
    AppTheme::apply(*qApp, AppTheme::cached(false));
}
