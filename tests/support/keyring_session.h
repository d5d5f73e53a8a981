#pragma once

#include <QString>

namespace zorvik::test {

// Makes sure this test process reaches an unlocked Secret Service keyring. Inside a
// session that already has one (scripts/test runs everything under dbus-run-session
// with gnome-keyring-daemon) nothing is started; otherwise a private D-Bus session
// and a gnome-keyring-daemon are started for this process and stopped again at its
// end. Answers an empty text when it worked, else the reason.
QString ensureKeyring();

}  // namespace zorvik::test
