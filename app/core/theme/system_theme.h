#pragma once

#include <QObject>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QPalette>

#include <optional>

namespace zorvik {

// Whether the operating system asks applications for a dark appearance, and when that
// changes. Linux asks the desktop portal's "color-scheme" over D-Bus and falls back to
// the palette the platform gave the application at start; Windows reads
// "AppsUseLightTheme". Tests drive a subclass through setDark.
class SystemTheme : public QObject {
    Q_OBJECT
public:
    explicit SystemTheme(QObject* parent = nullptr);

    // The platform's own implementation.
    static SystemTheme* create(QObject* parent);

    bool isDark() const { return dark_; }

signals:
    void changed(bool dark);

protected:
    // Records the value and signals a change.
    void setDark(bool dark);

private:
    bool dark_ = false;
};

// The Linux form: the portal's preference (1 dark, 2 light), else the start palette.
class PortalSystemTheme : public SystemTheme {
    Q_OBJECT
public:
    // On the session bus, or on `bus`.
    explicit PortalSystemTheme(const QPalette& startPalette, QObject* parent = nullptr);
    PortalSystemTheme(const QPalette& startPalette, QDBusConnection bus, QObject* parent = nullptr);

    // The portal's answer: dark, light, or none for "no preference" or no portal.
    static std::optional<bool> darkOfColorScheme(uint value);

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void takeScheme(std::optional<bool> dark);
    bool paletteDark_;
};

}  // namespace zorvik
