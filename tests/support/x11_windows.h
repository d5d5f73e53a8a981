#pragma once

// A small X11 client for tests of real programs on a virtual display: finds a top-level
// window by its title, tells where it is, and asks it to close the way a window
// manager does (WM_DELETE_WINDOW).

#include <QByteArray>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace zorvik::test {

// An Xvfb server of its own, ended with the object.
class VirtualDisplay {
public:
    explicit VirtualDisplay(QSize screen);
    ~VirtualDisplay();
    // ":N", or empty when the server did not start.
    QString name() const { return name_; }

private:
    std::unique_ptr<QProcess> server_;
    QString name_;
};

struct X11WindowInfo {
    unsigned long id = 0;
    // On the root window, in physical pixels.
    QRect geometry;
    bool viewable = false;
};

class X11Windows {
public:
    explicit X11Windows(const QString& display);
    ~X11Windows();
    bool connected() const { return display_ != nullptr; }
    // The first window (depth first from the root) titled `title`.
    std::optional<X11WindowInfo> find(const QByteArray& title);
    bool requestClose(unsigned long window);

private:
    void* display_ = nullptr;
};

}  // namespace zorvik::test
