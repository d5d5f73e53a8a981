#pragma once

// Plain functions on remote addresses: they look only at the text, never at the
// network or the disk, and never fail. Both URL forms are understood: the
// scp-like "user@host:path" and real URLs ("ssh://", "https://", ...).

#include <QString>

#include <optional>

namespace zorvik::url_rules {

// The lower-cased host, or "" when none can be read (a local path, garbage).
QString hostOf(const QString& url);

// The SSH user; none means the address is not an SSH address. An "ssh" URL
// without a user answers "git".
std::optional<QString> sshUserOf(const QString& url);

// The port an "ssh" URL names explicitly; none otherwise (also for the scp-like
// form, which cannot carry one).
std::optional<int> sshPortOf(const QString& url);

// The trimmed address without the secrets a URL may carry, so that it can be
// stored or shown: "http", "https" and "git" URLs lose their whole user
// information (a token alone in the user part is a secret too); every other URL
// keeps its user and loses only the password (an SSH user is needed to connect).
// The scp-like form and local paths carry no password and stay as they are. The
// user information ends where userInfoEnd says.
QString withoutCredentials(const QString& url);

// The address as git shows it where it writes one down (reflogs, FETCH_HEAD):
// without the user information of a URL or of the scp-like form, password and
// user alike; local paths and what git does not read as an address stay as
// they are.
QString anonymized(const QString& url);

// The one rule for where the user information of a URL ends, shared by showing,
// copying and storing addresses: the authority runs from `authorityStart` (just
// after "://") to the first "/", "?", "#" or white space, and the user information
// ends at the last "@" inside it, as URL parsers read it. Answers the index of that
// "@", or -1 when the URL has no user information.
qsizetype userInfoEnd(const QString& text, qsizetype authorityStart);

// Whether a user name standing alone in a URL's user information is a secret: a
// token given as the user name (a known token prefix, or a long mix of letters and
// digits). A login name such as "git" or "anna" is not.
bool userNameIsSecret(const QString& user);

// `text` with every secret in the user information of the URLs in it replaced by
// "***": passwords always, a user name only when userNameIsSecret says so. Login
// names stay, so "ssh://git@host" shows as it is. Works on free text (messages
// that quote addresses) as well as on a single address.
QString maskCredentials(const QString& text);

// The port a web address ("http", "https") means when it names none: 443 or 80;
// -1 for every other scheme. The scheme is compared as given (pass it lower-cased).
int webDefaultPortOf(const QString& scheme);

// The server an address talks to: scheme, lower-cased host and port (the
// scheme's default port when none is named). Two addresses reach the same server
// exactly when these are equal and the host is not empty.
struct Server {
    QString scheme;  // "ssh" for the scp-like form
    QString host;
    int port = -1;

    friend bool operator==(const Server&, const Server&) = default;
};
std::optional<Server> serverOf(const QString& url);
bool sameServer(const QString& a, const QString& b);

}  // namespace zorvik::url_rules
