/*
 * Reports whether the operating system wants a dark appearance and signals each change of that
 * answer. create picks the platform's subclass: on Windows a registry reader refreshed on
 * theme-change events, elsewhere a desktop-portal reader. Each subclass works out a value and
 * hands it to setDark, which stores it and emits changed only when it differs from the stored one.
 * The portal reader asks for "color-scheme" once while it is built, then follows the portal's
 * SettingChanged signal. Where the portal gives no usable answer, it uses the palette captured at
 * start.
 */
#include "core/theme/system_theme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QSettings>

namespace zorvik {

namespace {

const char* const kPortalService = "org.freedesktop.portal.Desktop";
const char* const kPortalPath = "/org/freedesktop/portal/desktop";
const char* const kSettingsInterface = "org.freedesktop.portal.Settings";
const char* const kAppearance = "org.freedesktop.appearance";
const char* const kColorScheme = "color-scheme";

bool paletteIsDark(const QPalette& palette) {
    // A dark palette has a background darker than its text: a window lightness of 30 against text
    // at 220 counts as dark.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// The reply of Settings.Read is a variant wrapped in a variant.
std::optional<uint> unwrapUint(QVariant value) {
    // At most three QDBusVariant layers are peeled, so an odd reply cannot loop without end.
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>(); ++i) value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint result = value.toUInt(&ok);
    // A value that is not a number gives no answer, and the caller then falls back to the palette.
    return ok ? std::optional<uint>(result) : std::nullopt;
}

#ifdef Q_OS_WIN
// Windows tells its light and dark apps apart in the registry and announces changes
// with a theme-change event to every window.
class WindowsSystemTheme : public SystemTheme {
public:
    explicit WindowsSystemTheme(QObject* parent) : SystemTheme(parent) {
        read();
        // The application-wide filter sees the theme-change event of every window, so read may run
        // several times for one change; setDark drops the repeats.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ThemeChange) read();
        return SystemTheme::eventFilter(watched, event);
    }

private:
    void read() {
        const QSettings personalize(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
            QSettings::NativeFormat);
        // A missing value reads as 1, so only an explicit 0 counts as dark.
        setDark(personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0);
    }
};
#endif

}  // namespace

SystemTheme::SystemTheme(QObject* parent) : QObject(parent) {}

void SystemTheme::setDark(bool dark) {
    // An unchanged value returns without emitting, which keeps repeated reads silent.
    if (dark == dark_) return;
    dark_ = dark;
    emit changed(dark);
}

SystemTheme* SystemTheme::create(QObject* parent) {
#ifdef Q_OS_WIN
    return new WindowsSystemTheme(parent);
#else
    return new PortalSystemTheme(QGuiApplication::palette(), parent);
#endif
}

PortalSystemTheme::PortalSystemTheme(const QPalette& startPalette, QObject* parent)
    : PortalSystemTheme(startPalette, QDBusConnection::sessionBus(), parent) {}

PortalSystemTheme::PortalSystemTheme(const QPalette& startPalette, QDBusConnection bus, QObject* parent)
    : SystemTheme(parent), paletteDark_(paletteIsDark(startPalette)) {
    std::optional<bool> dark;
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                                                           QLatin1String(kSettingsInterface), QStringLiteral("Read"));
        call << QLatin1String(kAppearance) << QLatin1String(kColorScheme);
        // A missing portal must not hold up the start for long.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
        // An error reply or a reply with no arguments leaves `dark` empty, so the palette decides.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            if (auto value = unwrapUint(reply.arguments().first())) dark = darkOfColorScheme(*value);
        }
        // The subscription is made only on a connected bus; without one the palette's answer stays
        // for the object's whole life.
        bus.connect(QLatin1String(kPortalService), QLatin1String(kPortalPath), QLatin1String(kSettingsInterface),
                    QStringLiteral("SettingChanged"), this,
                    SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    }
    // dark_ starts false, so a light result here emits nothing.
    takeScheme(dark);
}

std::optional<bool> PortalSystemTheme::darkOfColorScheme(uint value) {
    if (value == 1) return true;
    if (value == 2) return false;
    return std::nullopt;
}

void PortalSystemTheme::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    // The portal reports changes to every setting; anything other than the appearance's colour
    // scheme is ignored.
    if (group != QLatin1String(kAppearance) || key != QLatin1String(kColorScheme)) return;
    const auto scheme = unwrapUint(value.variant());
    // A switch to "no preference" goes back to the palette captured at start, not to the current
    // palette.
    takeScheme(scheme ? darkOfColorScheme(*scheme) : std::nullopt);
}

void PortalSystemTheme::takeScheme(std::optional<bool> dark) {
    setDark(dark.value_or(paletteDark_));
}

}  // namespace zorvik
