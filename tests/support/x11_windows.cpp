/*
 * Starts a private Xvfb server, then talks to an X server through Xlib to find, place and close
 * windows by title. VirtualDisplay only supplies the display name. X11Windows opens its own
 * connection to that name and keeps it for its lifetime. find walks the whole window tree and
 * matches each window's title. requestClose sends the same client message a window manager sends.
 */
#include "support/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace zorvik::test {

// With -displayfd 1 the server writes its display number on standard output, followed by a
// newline. With -nolisten tcp it takes local connections only.
VirtualDisplay::VirtualDisplay(QSize screen) : server_(std::make_unique<QProcess>()) {
    // The server picks a free display and names it on standard output.
    server_->start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
    // If the server never starts, name_ stays empty and callers see that through name().
    if (!server_->waitForStarted(10000)) return;
    QByteArray number;
    QElapsedTimer timer;
    timer.start();
    // Reading stops at a newline, after 30 s, or when the server exits, with each wait lasting at
    // most 200 ms. For example, output "99\n" gives the name ":99".
    while (!number.contains('\n') && timer.elapsed() < 30000 && server_->state() == QProcess::Running) {
        server_->waitForReadyRead(200);
        number += server_->readAllStandardOutput();
    }
    if (number.contains('\n')) name_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

VirtualDisplay::~VirtualDisplay() {
    // terminate asks the server to quit politely, and kill follows only if it is still running
    // after 10 s.
    server_->terminate();
    if (!server_->waitForFinished(10000)) server_->kill();
}

namespace {

Display* xdisplay(void* display) {
    return static_cast<Display*>(display);
}

// _NET_WM_NAME is tried first, then WM_NAME. Data in any format other than 8-bit becomes an empty
// text, so the next name is tried.
QByteArray title(Display* display, Window window) {
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom property = XInternAtom(display, name, False);
        if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            QByteArray text(reinterpret_cast<const char*>(data), format == 8 ? static_cast<int>(count) : 0);
            XFree(data);
            if (!text.isEmpty()) return text;
        }
    }
    return {};
}

}  // namespace

X11Windows::X11Windows(const QString& display) {
    // XOpenDisplay gives null on failure, and every method then returns early on that null.
    display_ = XOpenDisplay(display.toLocal8Bit().constData());
}

X11Windows::~X11Windows() {
    if (display_) XCloseDisplay(xdisplay(display_));
}

std::optional<X11WindowInfo> X11Windows::find(const QByteArray& wanted) {
    Display* display = xdisplay(display_);
    if (!display) return std::nullopt;
    const Window root = DefaultRootWindow(display);
    std::optional<X11WindowInfo> found;
    // A std::function lets the lambda call itself. Once a window is found, every later call
    // returns at once.
    std::function<void(Window)> visit = [&](Window window) {
        if (found) return;
        if (window != root && title(display, window) == wanted) {
            XWindowAttributes attributes{};
            XGetWindowAttributes(display, window, &attributes);
            int x = 0, y = 0;
            Window child = None;
            // The window attributes give x and y relative to the parent, so the window's origin is
            // translated to root coordinates.
            XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
            found = X11WindowInfo{window, QRect(x, y, attributes.width, attributes.height),
                                  attributes.map_state == IsViewable};
            return;
        }
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        // A failed query skips that subtree and leaves the rest of the walk running.
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return;
        for (unsigned int i = 0; i < count; ++i) visit(children[i]);
        if (children) XFree(children);
    };
    visit(root);
    return found;
}

bool X11Windows::requestClose(unsigned long window) {
    Display* display = xdisplay(display_);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // WM_PROTOCOLS carrying WM_DELETE_WINDOW in its first long is the close request a window
    // manager sends.
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, Xlib delivers the event to the client that created the window. A
    // nonzero result means the event was sent, not that the window closed.
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    // The flush pushes the request to the server before returning, since nothing else here reads
    // or writes the connection.
    XFlush(display);
    return sent;
}

}  // namespace zorvik::test
