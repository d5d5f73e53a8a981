#pragma once

// Secrets planted where people leave them: a value made here (a password a person
// chose, a machine-made key, a passphrase, a PIN) set into a line of a tool, a
// statement, a sentence or a file name that makes it secret, and the same line with a
// value that is not secret in its place. The values come from a small generator with
// a fixed seed, so every run and every machine sees the same cases, and no rule of
// the filter can be fitted to a list of literal values.

#include "core/git/staged_diff.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zorvik::test::planted {

// splitmix64: small, and the same sequence everywhere.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    int below(int n) { return int(next() % std::uint64_t(n)); }
    int between(int low, int high) { return low + below(high - low + 1); }
    template <class T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        return items[std::size_t(below(int(N)))];
    }

private:
    std::uint64_t state_;
};

inline QString u8(const char* text) { return QString::fromUtf8(text); }

// ---- values -----------------------------------------------------------------------

inline constexpr std::array nouns{
    "Kiesel", "Stein",  "Sommer", "Blau",   "Wal",    "Adler",  "Falke",  "Birke",  "Tanne",
    "Hafen",  "Anker",  "Wolke",  "Fluss",  "Insel",  "Garten", "Winter", "Mond",   "Tiger",
    "Panda",  "Koala",  "Dragon", "Falcon", "Harbor", "Maple",  "Cedar",  "Ocean",  "River",
    "Autumn", "Rocket", "Pirate", "Monkey", "Banana", "Silver", "Copper", "Marble", "Velvet",
};
inline constexpr std::array names{"Anna", "Jonas", "Mara", "Lukas", "Emma", "Felix", "Lena", "Oskar"};
// Lower-case words of passphrases and of one-word passwords.
inline constexpr std::array words{
    "orbit",   "velvet",  "candle", "rescue",  "pepper",  "lunar",    "meadow",  "tunnel", "wisdom",
    "copper",  "anchor",  "walnut", "ember",   "glacier", "harvest",  "lantern", "pebble", "quartz",
    "saffron", "thimble", "upland", "violet",  "willow",  "zephyr",   "bramble", "cobalt", "driftwood",
    "fennel",  "gravel",  "hazel",  "juniper", "kettle",  "marigold", "nutmeg",  "otter",  "parsnip",
};
inline constexpr std::array symbols{'!', '#', '$', '%', '&', '*', '?', '+', '@', '_', '.', '-'};

inline QString digits(Rng& rng, int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += QChar(char16_t(u'0' + (i == 0 ? rng.between(1, 9) : rng.below(10))));
    return out;
}

inline QString leet(const QString& word, Rng& rng) {
    QString out;
    for (QChar c : word) {
        const char16_t l = c.toLower().unicode();
        const bool swap = rng.below(3) != 0;
        if (swap && l == u'a')
            out += u'4';
        else if (swap && l == u'e')
            out += u'3';
        else if (swap && l == u'o')
            out += u'0';
        else if (swap && l == u'i')
            out += u'1';
        else if (swap && l == u's')
            out += u'5';
        else
            out += c;
    }
    return out;
}

// A password a person would choose: words, digits, a symbol, a date, leetspeak.
inline QString humanPassword(Rng& rng) {
    for (;;) {
        QString v;
        switch (rng.below(6)) {
            case 0:  // Kiesel88!
                v = u8(rng.pick(nouns)) + digits(rng, rng.between(2, 4)) + QChar::fromLatin1(rng.pick(symbols));
                break;
            case 1:  // Kiesel8Stein
                v = u8(rng.pick(nouns)) + digits(rng, 1) + u8(rng.pick(nouns));
                break;
            case 2:  // Blau.Wal-77
                v = u8(rng.pick(nouns)) + QChar::fromLatin1(rng.below(2) ? '.' : '-') + u8(rng.pick(nouns)) + u'-' +
                    digits(rng, 2);
                break;
            case 3:  // Tr0ub4dor&3
                v = leet(u8(rng.pick(nouns)) + QString::fromLatin1(rng.pick(words)), rng) +
                    QChar::fromLatin1(rng.pick(symbols)) + digits(rng, 1);
                break;
            case 4: {  // KaLoMiRu7
                static constexpr std::array consonants{'b', 'd', 'f', 'g', 'k', 'l', 'm',
                                                       'n', 'p', 'r', 's', 't', 'v', 'z'};
                static constexpr std::array vowels{'a', 'e', 'i', 'o', 'u'};
                const int syllables = rng.between(3, 5);
                for (int i = 0; i < syllables; ++i) {
                    v += QChar::fromLatin1(rng.pick(consonants)).toUpper();
                    v += QChar::fromLatin1(rng.pick(vowels));
                }
                v += digits(rng, rng.between(1, 3));
                break;
            }
            default:  // Sommer2019! or Anna0412#
                if (rng.below(2))
                    v = u8(rng.pick(nouns)) + QString::number(rng.between(1975, 2025));
                else
                    v = u8(rng.pick(names)) + QStringLiteral("%1%2")
                                                  .arg(rng.between(1, 28), 2, 10, QChar(u'0'))
                                                  .arg(rng.between(1, 12), 2, 10, QChar(u'0'));
                v += QChar::fromLatin1(rng.pick(symbols));
                break;
        }
        if (v.size() >= 8 && v.size() <= 16) return v;
    }
}

inline QString fromAlphabet(Rng& rng, const char* alphabet, int length) {
    const int n = int(qstrlen(alphabet));
    QString out;
    for (int i = 0; i < length; ++i) out += QChar::fromLatin1(alphabet[rng.below(n)]);
    return out;
}

// Random characters of every class, 12 to 40 of them.
inline QString machinePassword(Rng& rng) {
    for (;;) {
        const QString v =
            fromAlphabet(rng, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!#%+=_-", rng.between(12, 40));
        bool upper = false, lower = false, digit = false;
        for (QChar c : v) {
            upper |= c.isUpper();
            lower |= c.isLower();
            digit |= c.isDigit();
        }
        if (upper && lower && digit) return v;
    }
}

inline QString base64Key(Rng& rng) {
    QByteArray bytes;
    const int n = rng.between(18, 33);
    for (int i = 0; i < n; ++i) bytes += char(rng.below(256));
    return QString::fromLatin1(bytes.toBase64());
}

// 32 or 48 digits: not the length of an object id or a SHA-256, which are not secret.
inline QString hexKey(Rng& rng) { return fromAlphabet(rng, "0123456789abcdef", rng.below(2) ? 32 : 48); }

inline QString passphrase(Rng& rng) {
    const int n = rng.between(3, 6);
    const QChar join = rng.below(2) ? u' ' : u'-';
    QStringList parts;
    while (parts.size() < n) {
        const QString w = QString::fromLatin1(rng.pick(words));
        if (!parts.contains(w)) parts << w;
    }
    return parts.join(join);
}

inline QString pin(Rng& rng) { return digits(rng, rng.between(4, 8)); }
inline QString puk(Rng& rng) { return digits(rng, 8); }
inline QString lowerWord(Rng& rng) { return QString::fromLatin1(rng.pick(words)); }
inline QString community(Rng& rng) {
    return QString::fromLatin1(rng.pick(words)) + (rng.below(2) ? QStringLiteral("-ro") : QStringLiteral("rw")) +
           digits(rng, rng.between(1, 2));
}

// A PHP session id, a SonarQube token, a token that can stand in a URL or a file
// name, and the hash of a password as htpasswd stores it.
inline QString sessionId(Rng& rng) { return fromAlphabet(rng, "abcdefghijklmnopqrstuvwxyz0123456789", 26); }
inline QString sonarToken(Rng& rng) { return QStringLiteral("sqp_") + fromAlphabet(rng, "0123456789abcdef", 40); }
inline QString urlToken(Rng& rng) {
    return fromAlphabet(rng, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", rng.between(20, 43));
}
inline QString passwordHash(Rng& rng) {
    const char* alphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (rng.below(2)) return QStringLiteral("$2y$10$") + fromAlphabet(rng, alphabet, 53);
    return QStringLiteral("$apr1$") + fromAlphabet(rng, alphabet, 8) + u'$' + fromAlphabet(rng, alphabet, 22);
}

enum class Value { human, machine, base64, hex, passphrase, pin, puk, word, community, urlToken, session, sonar, hash };

struct ValueMaker {
    Value kind;
    const char* name;
    QString (*make)(Rng&);
};

inline const std::array valueMakers{
    ValueMaker{Value::human, "human", humanPassword},
    ValueMaker{Value::machine, "machine", machinePassword},
    ValueMaker{Value::base64, "base64", base64Key},
    ValueMaker{Value::hex, "hex", hexKey},
    ValueMaker{Value::passphrase, "passphrase", passphrase},
    ValueMaker{Value::pin, "pin", pin},
    ValueMaker{Value::puk, "puk", puk},
    ValueMaker{Value::word, "word", lowerWord},
    ValueMaker{Value::community, "community", community},
    ValueMaker{Value::urlToken, "url token", urlToken},
    ValueMaker{Value::session, "session id", sessionId},
    ValueMaker{Value::sonar, "sonar token", sonarToken},
    ValueMaker{Value::hash, "password hash", passwordHash},
};

inline const ValueMaker& maker(Value kind) {
    for (const ValueMaker& m : valueMakers)
        if (m.kind == kind) return m;
    return valueMakers[0];
}

// Values that are not secret where a secret could stand, each with its letter in a
// shape's list of twins. An identifier stands without the quotes of a literal (it is
// a variable then); every other value stands as a secret would.
struct Harmless {
    char letter;
    const char* name;
    const char* value;
};

inline constexpr std::array harmlessValues{
    Harmless{'R', "placeholder", "${DB_PASSWORD}"},
    Harmless{'T', "template", "{{ vault_db_password }}"},
    Harmless{'$', "variable", "$DB_PASSWORD"},
    Harmless{'F', "format", "%s"},
    Harmless{'E', "empty", ""},
    Harmless{'M', "mask", "********"},
    Harmless{'I', "identifier", "dbPassword"},
    Harmless{'P', "path", "/run/secrets/db_password"},
    Harmless{'V', "version", "2.39.1"},
    Harmless{'U', "uuid", "123e4567-e89b-12d3-a456-426614174000"},
    Harmless{'O', "object id", "3f2a9c1e4b5d6f708192a3b4c5d6e7f809a1b2c3"},
    Harmless{'S', "sha256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
    Harmless{'W', "word", "default"},
    Harmless{'N', "number", "8080"},
};

// ---- placements -------------------------------------------------------------------

// Which part of a diff holds the text.
enum class Where { added, removed, context, hunkHeader };

// One file of a staged change: its paths, and its text, all of one kind (a hunk
// header's quoted line above an added line for Where::hunkHeader).
struct Placement {
    QString path;
    QString text;
    Where where = Where::added;
    std::optional<QString> oldPath;
};

using Place = std::function<Placement(const QString& token)>;

inline QString fill(const char* pattern, const QString& token) { return u8(pattern).replace(u8("{v}"), token); }

inline Place in(Where where, const char* path, const char* pattern) {
    return [=](const QString& t) { return Placement{u8(path), fill(pattern, t), where}; };
}
inline Place added(const char* path, const char* pattern) { return in(Where::added, path, pattern); }
inline Place removed(const char* path, const char* pattern) { return in(Where::removed, path, pattern); }
inline Place context(const char* path, const char* pattern) { return in(Where::context, path, pattern); }
inline Place header(const char* path, const char* pattern) { return in(Where::hunkHeader, path, pattern); }
// The value in the file's own name, or in the name it had before a rename.
inline Place namedPath(const char* pathPattern, const char* content) {
    return [=](const QString& t) { return Placement{fill(pathPattern, t), u8(content)}; };
}
inline Place renamedFrom(const char* oldPattern, const char* path, const char* content) {
    return [=](const QString& t) { return Placement{u8(path), u8(content), Where::added, fill(oldPattern, t)}; };
}
// A file copied from one whose name says it holds secrets, found as a copy or not.
inline Place copyOf(const char* from, const char* path, const char* pattern) {
    return [=](const QString& t) {
        Placement p{u8(path), fill(pattern, t)};
        if (from) p.oldPath = u8(from);
        return p;
    };
}

// The group of the shape is the kind of place it stands for, its label the shape.
// `quote` wraps the value as the line writes a literal; `twins` are the letters of the
// harmless values that may stand in its place.
struct Shape {
    const char* group;
    const char* label;
    Value value;
    char quote;
    const char* twins;
    Place place;
};

// Each line below is one planted case.
inline std::vector<Shape> shapes() {
    using V = Value;
    return {
        // SQL statements that set a password.
        {"sql", "mysql create user", V::human, '\'', "RFEM",
         added("db/migrations/V7__users.sql", "CREATE USER 'shop'@'%' IDENTIFIED BY {v};")},
        {"sql", "postgres alter role", V::human, '\'', "RFEM",
         added("db/roles.sql", "ALTER ROLE reporting WITH LOGIN PASSWORD {v};")},
        {"sql", "mysql set password", V::word, '\'', "RFEM",
         added("db/setup.sql", "SET PASSWORD FOR 'backup'@'localhost' = {v};")},
        {"sql", "user mapping", V::machine, '\'', "RFEM",
         added("db/fdw.sql",
               "CREATE USER MAPPING FOR app SERVER legacy_pg\n    OPTIONS (user 'fdw_reader', password {v});")},
        {"sql", "alter user with plugin", V::human, '\'', "RFEM",
         added("db/upgrade.sql", "ALTER USER 'sa'@'%' IDENTIFIED WITH mysql_native_password BY {v};")},
        {"sql", "mssql create login", V::human, '\'', "RFEM",
         added("sql/logins.sql", "CREATE LOGIN etl_loader WITH PASSWORD = {v}, CHECK_POLICY = OFF;")},
        {"sql", "grant identified by word", V::word, '\'', "RFEM",
         added("db/grants.sql", "GRANT ALL ON shop.* TO 'shop'@'10.0.%' IDENTIFIED BY {v};")},
        {"sql", "oracle identified by", V::human, '\0', "R",
         added("db/oracle/init.sql", "ALTER USER scott IDENTIFIED BY {v} ACCOUNT UNLOCK;")},
        {"sql", "postgres create role", V::machine, '\'', "RFEM",
         added("db/init.sql", "CREATE ROLE app_rw LOGIN ENCRYPTED PASSWORD {v} VALID UNTIL 'infinity';")},
        {"sql", "mysql change master", V::human, '\'', "RFEM",
         added("db/replica.sql", "CHANGE MASTER TO MASTER_HOST='db1', MASTER_USER='repl', MASTER_PASSWORD={v};")},
        {"sql", "postgres dblink", V::human, '\0', "R",
         added("db/report.sql",
               "SELECT * FROM dblink('host=db2 dbname=sales user=rep password={v}', 'select 1') AS t(x int);")},

        // Credential lines of daemons and devices, in files with other names.
        {"devices", "nslcd bindpw", V::human, '\0', "$M",
         added("deploy/ldap/nslcd.conf.tmpl",
               "uri ldap://ldap.example.org/\nbinddn cn=nslcd,dc=example,dc=org\nbindpw {v}")},
        {"devices", "sasl relay map", V::human, '\0', "$M",
         added("mail/relay_map", "[smtp.example.net]:587 relay@example.net:{v}")},
        {"devices", "rsync secrets heredoc", V::human, '\0', "$M",
         added("deploy/rsync.sh", "cat > /etc/rsyncd.secrets <<EOF\nbackup:{v}\nEOF\nchmod 600 /etc/rsyncd.secrets")},
        {"devices", "chap secrets", V::human, '"', "RM",
         added("ppp/peers.txt", "# client\tserver\tsecret\t\tIP addresses\n\"dsl-user\"\t*\t{v}\t*")},
        {"devices", "ipsec psk", V::base64, '"', "RM", added("vpn/site-b.conf", "203.0.113.5 198.51.100.7 : PSK {v}")},
        {"devices", "openvpn inline auth", V::human, '\0', "",
         added("vpn/client.ovpn", "remote vpn.example.org 1194\n<auth-user-pass>\nmara\n{v}\n</auth-user-pass>")},
        {"devices", "netrc password before login", V::human, '\0', "$M",
         added("notes/ftp.txt", "machine ftp.example.org password {v} login upload")},
        {"devices", "htpasswd hash", V::hash, '\0', "", added("deploy/nginx/users", "mara:{v}")},
        {"devices", "htpasswd hash heredoc", V::hash, '\'', "", added("deploy/web.sh", "echo {v} > /etc/nginx/.users")},
        {"devices", "router enable password", V::human, '\0', "M",
         added("network/core-sw1.cfg", "hostname core-sw1\nenable password {v}\n!")},
        {"devices", "cisco enable secret 0", V::word, '\0', "M", added("network/edge-r2.cfg", "enable secret 0 {v}")},
        {"devices", "snmp community ios", V::community, '\0', "M",
         added("network/core-sw1.cfg", "snmp-server community {v} RO 10")},
        {"devices", "snmp rocommunity", V::community, '\0', "M",
         added("monitoring/snmpd.conf", "sysLocation rack 4\nrocommunity {v} 10.0.0.0/8")},
        {"devices", "tacacs key", V::word, '\0', "M", added("network/aaa.cfg", "tacacs-server host 10.1.1.5 key {v}")},
        {"devices", "ospf md5 key", V::human, '\0', "M",
         added("network/edge-r1.cfg", "interface Gi0/1\n ip ospf message-digest-key 1 md5 {v}")},
        {"devices", "ospf authentication key", V::word, '\0', "M",
         added("network/edge-r3.cfg", "interface Gi0/2\n ip ospf authentication-key {v}")},
        {"devices", "bgp neighbor password", V::human, '\0', "M",
         added("network/border.cfg",
               "router bgp 65001\n neighbor 192.0.2.1 remote-as 65002\n neighbor 192.0.2.1 password {v}")},
        {"devices", "radius key", V::machine, '\0', "M",
         added("network/aaa.cfg", "radius-server host 10.0.0.9 auth-port 1812 key {v}")},
        {"devices", "keepalived auth pass", V::word, '\0', "M",
         added("lb/keepalived.conf", "    authentication {\n        auth_type PASS\n        auth_pass {v}\n    }")},
        {"devices", "wpa psk", V::passphrase, '"', "RM",
         added("pi/wifi.conf", "network={\n    ssid=\"Office\"\n    psk={v}\n}")},
        {"devices", "modem sim pin", V::pin, '"', "RM", added("modem/init.chat", "OK AT+CPIN={v}\nOK ATD*99#")},
        {"devices", "pap secrets", V::human, '\0', "M",
         added("ppp/peers-pap.txt", "# client server secret\nisp-user * {v}")},

        // Command lines whose password flags no other rule names.
        {"commands", "sudo -S", V::word, '\'', "RM", added("ops/update.sh", "echo {v} | sudo -S apt-get update")},
        {"commands", "lftp -u", V::human, '\0', "$M",
         added("ops/upload.sh", "lftp -u deploy,{v} sftp://files.example.org -e 'mirror -R dist /www; bye'")},
        {"commands", "xfreerdp /p:", V::human, '\0', "$M", added("ops/rdp.sh", "xfreerdp /u:admin /p:{v} /v:10.0.0.5")},
        {"commands", "ipmitool -P", V::word, '\0', "$M",
         added("ops/power.sh", "ipmitool -I lanplus -H 10.0.0.20 -U ADMIN -P {v} chassis power status")},
        {"commands", "smbclient -U user%pw", V::human, '\0', "$",
         added("ops/share.sh", "smbclient //fs01/public -U mara%{v} -c 'ls'")},
        {"commands", "net use", V::word, '\0', "$M",
         added("ops/map.cmd", "net use Z: \\\\fs01\\share {v} /user:CORP\\mara /persistent:no")},
        {"commands", "schtasks /RP", V::human, '\0', "$M",
         added("ops/task.cmd", "schtasks /Create /TN Backup /TR C:\\ops\\backup.cmd /SC DAILY /RU svc_backup /RP {v}")},
        {"commands", "snmpwalk -A", V::human, '\0', "$M",
         added("ops/poll.sh", "snmpwalk -v3 -l authNoPriv -u monitor -a SHA -A {v} 10.0.0.1 system")},
        {"commands", "psexec -p", V::human, '\0', "$M",
         added("ops/remote.cmd", "psexec \\\\app01 -u CORP\\admin -p {v} cmd /c ipconfig")},
        {"commands", "sqlcmd -P", V::machine, '\0', "$M",
         added("ops/report.cmd", "sqlcmd -S db01 -U sa -P {v} -Q \"SELECT @@VERSION\"")},
        {"commands", "mongosh -p", V::machine, '\0', "$M",
         added("ops/mongo.sh", "mongosh --host mongo01 -u admin -p {v} --authenticationDatabase admin")},
        {"commands", "rdesktop -p", V::word, '\0', "$M", added("ops/desk.sh", "rdesktop -u admin -p {v} 10.0.0.6")},
        {"commands", "x11vnc -passwd", V::word, '\0', "$M",
         added("ops/vnc.sh", "x11vnc -display :0 -forever -passwd {v}")},
        {"commands", "openssl -passout pass:", V::human, '\0', "$",
         added("ops/cert.sh", "openssl pkcs12 -export -in app.crt -inkey app.key -out app.p12 -passout pass:{v}")},
        {"commands", "keytool -storepass", V::machine, '\0', "$M",
         added("ops/keystore.sh", "keytool -genkeypair -alias app -keystore app.jks -storepass {v} -dname CN=app")},
        {"commands", "7z -p", V::passphrase, '"', "$", added("ops/archive.sh", "7z a -p{v} -mhe=on backup.7z data/")},
        {"commands", "unrar -p", V::human, '\0', "$", added("ops/unpack.sh", "unrar x -p{v} delivery.rar incoming/")},
        {"commands", "mount cifs password=", V::human, '\0', "$M",
         added("ops/mount.sh", "mount -t cifs //fs01/share /mnt/share -o username=mara,password={v},vers=3.0")},
        {"commands", "plink -pw", V::human, '\0', "$M",
         added("ops/router.cmd", "plink -ssh -pw {v} admin@10.0.0.1 show version")},
        {"commands", "nmcli wifi password", V::passphrase, '"', "RM",
         added("pi/setup.sh", "nmcli dev wifi connect Office password {v}")},
        {"commands", "wpa_passphrase", V::passphrase, '"', "R",
         added("pi/setup-wifi.sh", "wpa_passphrase Office {v} > /etc/wpa_supplicant/wpa_supplicant.conf")},
        {"commands", "az login -p", V::human, '\0', "$M", added("ci/azure.sh", "az login -u ci@example.org -p {v}")},
        {"commands", "cf login -p", V::human, '\0', "$M",
         added("ci/cf.sh", "cf login -a https://api.cf.example.org -u admin -p {v}")},
        {"commands", "oc login -p", V::word, '\0', "$M",
         added("ci/oc.sh", "oc login -u developer -p {v} https://api.ocp.example.org:6443")},
        {"commands", "mosquitto_pub -P", V::word, '\0', "$M",
         added("iot/publish.sh", "mosquitto_pub -h broker -u sensor -P {v} -t home/temp -m 21")},
        {"commands", "svn --password", V::word, '\0', "$M",
         added("ci/svn.sh", "svn checkout --username ci --password {v} https://svn.example.org/repo/trunk")},
        {"commands", "gpg --passphrase", V::passphrase, '"', "RM",
         added("ops/decrypt.sh", "gpg --batch --yes --passphrase {v} -d backup.tar.gpg > backup.tar")},
        {"commands", "sqlplus user/pw@", V::human, '\0', "$",
         added("ops/ora.sh", "sqlplus scott/{v}@orcl @report.sql")},
        {"commands", "ldappasswd -s", V::human, '\0', "$M",
         added("ops/reset.sh",
               "ldappasswd -x -D cn=admin,dc=example,dc=org -W -s {v} uid=mara,ou=people,dc=example,dc=org")},
        {"commands", "influx -password", V::human, '\0', "$M",
         added("ops/influx.sh", "influx -username admin -password {v} -execute 'SHOW DATABASES'")},
        {"commands", "rabbitmqctl change_password", V::human, '\0', "$",
         added("ops/rabbit.sh", "rabbitmqctl change_password admin {v}")},
        {"commands", "chpasswd", V::human, '\0', "$", added("ops/users.sh", "echo \"deploy:{v}\" | chpasswd")},
        {"commands", "wget --password", V::human, '\0', "$M",
         added("ops/fetch.sh", "wget --user=deploy --password={v} https://files.example.org/build.tar.gz")},
        {"commands", "curl -u user:pw", V::human, '\0', "$",
         added("ops/api.sh", "curl -s -u admin:{v} https://jenkins.example.org/api/json")},
        {"commands", "httpie -a user:pw", V::human, '\0', "$",
         added("ops/api2.sh", "http -a admin:{v} GET https://api.example.org/users")},

        // Code that builds a credential.
        {"code", "python b64encode user:pass", V::human, '\0', "",
         added("client/auth.py", "header = base64.b64encode(b\"svc:{v}\").decode()")},
        {"code", "csharp NetworkCredential", V::human, '"', "IRE",
         added("src/Mail.cs", "var creds = new NetworkCredential(\"svc\", {v});")},
        {"code", "js concatenation", V::human, '"', "I",
         added("src/db.js", "const dsn = \"postgres://app:\" + {v} + \"@db/app\";")},
        {"code", "go := assignment", V::human, '"', "IE", added("cmd/sync/main.go", "\tadminPw := {v}")},
        {"code", "gradle ?: fallback", V::human, '"', "RE",
         added("build.gradle.kts", "    password = project.findProperty(\"repoPassword\") as String? ?: {v}")},
        {"code", "java map pair", V::human, '"', "IRE",
         added("src/main/java/Client.java",
               "Map<String, String> form = Map.of(\"username\", \"svc\", \"password\", {v});")},
        {"code", "json name value pair", V::human, '"', "RE",
         added("deploy/task.json", "  {\"name\": \"DB_PASSWORD\", \"value\": {v}},")},
        {"code", "yaml second list item", V::hex, '\0', "RT",
         added("config/keys.yml", "api_keys:\n  - \"${PRIMARY_API_KEY}\"\n  - {v}")},
        {"code", "python second list item", V::human, '"', "RE",
         added("settings/base.py", "FALLBACK_PASSWORDS = [\"\", {v}]")},
        {"code", "kotlin credentials", V::human, '"', "IRE",
         added("src/Main.kt", "val creds = UsernamePasswordCredentials(\"svc\", {v})")},
        {"code", "swift URLCredential", V::passphrase, '"', "IRE",
         added("App/Net.swift",
               "let credential = URLCredential(user: \"svc\", password: {v}, persistence: .forSession)")},
        {"code", "rust basic_auth", V::human, '"', "IRE",
         added("src/client.rs", "let res = client.get(url).basic_auth(\"svc\", Some({v})).send()?;")},
        {"code", "php CURLOPT_USERPWD", V::human, '\0', "",
         added("lib/api.php", "curl_setopt($ch, CURLOPT_USERPWD, \"svc:{v}\");")},
        {"code", "python HTTPBasicAuth", V::human, '\'', "IRE",
         added("tools/sync.py", "resp = requests.get(url, auth=HTTPBasicAuth('svc', {v}))")},
        {"code", "go SetBasicAuth", V::machine, '"', "IRE",
         added("internal/api.go", "\treq.SetBasicAuth(\"svc\", {v})")},
        {"code", "csharp interpolated connection", V::human, '\0', "R",
         added("src/Db.cs", "var cs = $\"Server=db;Database=shop;User Id=app;Password={v};\";")},
        {"code", "ruby basic auth", V::human, '\'', "IRE", added("lib/client.rb", "http.basic_auth('svc', {v})")},
        {"code", "java char array", V::human, '"', "I",
         added("src/main/java/Keys.java", "char[] storePass = {v}.toCharArray();")},
        {"code", "powershell PSCredential", V::human, '"', "R",
         added("ops/Deploy.ps1",
               "$cred = New-Object PSCredential(\"svc\", (ConvertTo-SecureString {v} -AsPlainText -Force))")},
        {"code", "node auth object", V::human, '\'', "IRE",
         added("src/mail.js",
               "const transport = nodemailer.createTransport({ host, auth: { user: 'svc', pass: {v} } });")},

        // Prose, tables, rows and logs.
        {"prose", "markdown table", V::human, '\0', "M",
         added("docs/servers.md", "| Host | User | Password |\n|------|------|----------|\n| db01 | app | {v} |")},
        {"prose", "csv with header", V::human, '\0', "M",
         added("ops/inventory.csv", "host,user,password,port\ndb01,app,{v},5432")},
        {"prose", "log with password", V::human, '\'', "M",
         added("logs/auth.log", "2026-12-01 10:22:13 INFO login ok for bob with password {v}")},
        {"prose", "mail about vpn", V::human, '\0', "M",
         added("docs/onboarding.txt",
               "Hi Anna, your new VPN password is {v} - please change it after the first login.")},
        {"prose", "ticket temporary password", V::word, '\0', "M",
         added("support/ticket-4711.txt", "Reset done. Temporary password: {v}")},
        {"prose", "readme default login", V::word, '\0', "M",
         added("docs/INSTALL.md", "Default admin login: admin / {v}")},
        {"prose", "passphrase sentence", V::passphrase, '"', "M",
         added("docs/backup.md", "The passphrase for the backup key is {v}.")},
        {"prose", "sim pin", V::pin, '\0', "M", added("docs/phones.txt", "Diensthandy 3: PIN {v}")},
        {"prose", "sim puk", V::puk, '\0', "M", added("docs/phones.txt", "Diensthandy 3 SIM-PUK: {v}")},
        {"prose", "door code", V::pin, '\0', "M", added("docs/office.md", "The door code of the server room is {v}.")},
        {"prose", "card pin", V::pin, '\0', "M", added("notes/cards.txt", "Firmenkreditkarte, PIN: {v}")},
        {"prose", "comment password is", V::human, '\0', "M", added("deploy/app.yml", "# the admin password is {v}")},
        {"prose", "wifi word password", V::word, '\0', "M",
         added("docs/office.md", "Guest Wi-Fi: Office-Guest, password {v}")},
        {"prose", "login with table row", V::human, '\0', "M",
         added("docs/accounts.md", "| Service | Login | Passwort |\n| --- | --- | --- |\n| Grafana | admin | {v} |")},
        {"prose", "csv semicolons", V::human, '\0', "M",
         added("exports/users.csv", "name;email;password\nmara;mara@example.org;{v}")},
        {"prose", "log user and pass", V::human, '\0', "M",
         added("logs/ftp.log", "Dec 01 09:00:01 ftpd[311]: auth attempt user=upload pass={v} result=ok")},
        {"prose", "chat message", V::passphrase, '"', "M",
         added("notes/handover.md", "- the wifi passphrase in the lab is {v}")},
        {"prose", "bank card pin spanish", V::pin, '\0', "M",
         added("notes/tarjetas.txt", "El PIN de la tarjeta es {v}.")},
        {"prose", "alarm code", V::pin, '\0', "M",
         added("docs/office.md", "Alarm system: disarm with code {v} within 30 seconds.")},
        {"prose", "pin and puk list", V::puk, '\0', "M", added("notes/sim.md", "SIM 0176: PIN ****, PUK {v}")},

        // Names and sentences in other languages.
        {"languages", "polish haslo", V::human, '\0', "RM", added("config/app.ini", "hasło = {v}")},
        {"languages", "russian parol", V::human, '\0', "RM", added("config/app.yml", "пароль: {v}")},
        {"languages", "russian prose", V::human, '\0', "M", added("docs/ru.md", "Пароль от почты: {v}")},
        {"languages", "chinese mima", V::human, '\0', "RM", added("docs/zh.md", "数据库密码：{v}")},
        {"languages", "japanese pasuwado", V::human, '\0', "RM", added("docs/ja.md", "管理者パスワード: {v}")},
        {"languages", "korean bimilbeonho", V::human, '\0', "RM", added("docs/ko.md", "비밀번호: {v}")},
        {"languages", "dutch wachtwoord", V::word, '\0', "RM", added("config/nl.properties", "wachtwoord={v}")},
        {"languages", "turkish sifre", V::human, '\0', "RM", added("config/tr.yml", "şifre: {v}")},
        {"languages", "swedish losenord", V::human, '\0', "RM", added("docs/sv.md", "Lösenord: {v}")},
        {"languages", "norwegian passord", V::word, '\0', "RM", added("docs/no.md", "Passordet til ruteren er {v}")},
        {"languages", "danish adgangskode", V::human, '\0', "RM", added("docs/da.md", "Adgangskode: {v}")},
        {"languages", "czech heslo", V::passphrase, '\0', "RM", added("docs/cs.md", "Heslo k serveru: {v}")},
        {"languages", "finnish salasana", V::word, '\0', "RM", added("config/fi.conf", "salasana = {v}")},
        {"languages", "hungarian jelszo", V::human, '\0', "RM", added("docs/hu.md", "Jelszó: {v}")},
        {"languages", "greek kodikos", V::human, '\0', "RM", added("docs/el.md", "Κωδικός πρόσβασης: {v}")},
        {"languages", "vietnamese mat khau", V::human, '\0', "RM", added("docs/vi.md", "Mật khẩu: {v}")},
        {"languages", "indonesian kata sandi", V::human, '\0', "RM", added("docs/id.md", "Kata sandi: {v}")},
        {"languages", "french prose", V::human, '\0', "M",
         added("docs/fr.md", "Le mot de passe du compte admin est {v} jusqu'à lundi.")},
        {"languages", "portuguese prose", V::human, '\0', "M",
         added("docs/pt.md", "A senha do banco de dados é {v}, não compartilhe.")},
        {"languages", "spanish clave de acceso", V::human, '\0', "RM", added("docs/es.md", "Clave de acceso: {v}")},
        {"languages", "german pin prose", V::pin, '\0', "M", added("docs/de.md", "Die PIN für das Tablet lautet {v}.")},
        {"languages", "japanese pin", V::pin, '\0', "RM", added("docs/ja-card.md", "暗証番号: {v}")},
        {"languages", "ukrainian parol", V::human, '\0', "RM", added("docs/uk.md", "Пароль адміністратора: {v}")},

        // Places other than an added line.
        {"places", "removed env line", V::human, '\0', "R", removed("config/app.conf", "DB_HOST=db\nDB_PASS={v}")},
        {"places", "removed sql line", V::human, '\'', "RM",
         removed("db/seed.sql", "CREATE USER 'app'@'%' IDENTIFIED BY {v};")},
        {"places", "removed command line", V::human, '\0', "$",
         removed("ops/rdp.sh", "xfreerdp /u:admin /p:{v} /v:10.0.0.5")},
        {"places", "context prose", V::human, '\0', "M",
         context("docs/servers.md", "Temporary password for db01: {v}")},
        {"places", "context command", V::human, '\0', "$",
         context("ops/backup.sh", "mysqldump -u backup -p{v} shop > shop.sql")},
        {"places", "context csv row", V::human, '\0', "M",
         context("ops/inventory.csv", "host,user,password\ndb01,app,{v}")},
        {"places", "hunk header env", V::human, '\0', "R", header("config/prod.conf", "DB_PASSWORD={v}")},
        {"places", "hunk header function default", V::human, '"', "IRE",
         header("lib/conn.py", "def connect(user=\"app\", password={v}):")},
        {"places", "hunk header netrc", V::human, '\0', "M",
         header("notes/hosts.txt", "machine ftp.example.org login upload password {v}")},
        {"places", "hunk header router", V::word, '\0', "M", header("network/core.cfg", "enable password {v}")},
        {"places", "env copied and found", V::human, '\0', "",
         copyOf(".env", "config/app.conf.orig",
                "APP_ENV=production\nDB_HOST=db\nDB_USER=shop\nDB_PASS={v}\nMAIL_FROM=shop@example.org")},
        {"places", "env copied unfound", V::human, '\0', "R",
         copyOf(nullptr, "config/app.conf.orig", "APP_ENV=production\nSMTP_USER=shop\nSMTP_PASSWORD={v}")},
        {"places", "pgpass line elsewhere", V::human, '\0', "",
         copyOf(nullptr, "notes/db.txt", "db.internal:5432:shop:app:{v}")},
        {"places", "pgpass copy found", V::machine, '\0', "",
         copyOf(".pgpass", "docs/pgpass.example", "*:5432:*:report:{v}")},
        {"places", "my.cnf copy", V::human, '\0', "R",
         copyOf(".my.cnf", "config/client.cnf.old", "[client]\nuser=root\npassword={v}")},
        {"places", "git credentials copy", V::human, '\0', "",
         copyOf(nullptr, "notes/creds.txt", "https://mara:{v}@git.example.org")},
        {"places", "netrc copy", V::human, '\0', "",
         copyOf(".netrc", "backup/hosts.txt", "machine api.example.org\n  login ci\n  password {v}")},
        {"places", "token in file name", V::urlToken, '\0', "VUONS",
         namedPath("exports/share-{v}.json", "{\"items\": []}")},
        {"places", "password in file name", V::human, '\0', "",
         namedPath("notes/admin-password-{v}.txt", "see ticket")},
        {"places", "reset token path", V::urlToken, '\0', "",
         namedPath("uploads/reset-token={v}.html", "<p>reset</p>")},
        {"places", "token in old name", V::urlToken, '\0', "V",
         renamedFrom("tmp/access_token_{v}.json", "tmp/cache.json", "{}")},
        {"places", "api key in file name", V::hex, '\0', "VN", namedPath("cache/apikey_{v}.json", "{\"ok\": true}")},

        // Leaked before, in shapes of their own.
        {"earlier", "DriverManager getConnection", V::human, '"', "IRE",
         added("src/main/java/Repo.java", "Connection c = DriverManager.getConnection(url, \"app\", {v});")},
        {"earlier", "DriverManager with user variable", V::human, '"', "IRE",
         added("src/main/java/Repo2.java", "conn = DriverManager.getConnection(jdbcUrl, user, {v});")},
        {"earlier", "faraday basic positional", V::human, '\'', "IRE",
         added("lib/http.rb", "conn.request :authorization, :basic, 'svc', {v}")},
        {"earlier", "gradle credentials block", V::human, '\'', "RE",
         added("build.gradle", "    credentials {\n        username 'ci'\n        password {v}\n    }")},
        {"earlier", "gradle one-line credentials", V::human, '"', "RE",
         added("publish.gradle", "credentials { username \"ci\"; password {v} }")},
        {"earlier", "pgpass under another name", V::human, '\0', "",
         added("ops/pg.cfg", "localhost:5432:*:postgres:{v}")},
        {"earlier", "sonar sqp token", V::sonar, '\0', "R",
         added("sonar-project.properties", "sonar.host.url=https://sonar.example.org\nsonar.login={v}")},
        {"earlier", "php session file", V::session, '\0', "W",
         namedPath("tmp/sessions/sess_{v}", "user|s:4:\"mara\";")},

        // Formats and tools under neutral file names.
        {"formats", "yaml password word", V::word, '\0', "RTMP",
         added("config/app.yml", "database:\n  user: shop\n  password: {v}")},
        {"formats", "toml password", V::passphrase, '"', "REP",
         added("config/app.toml", "[database]\nuser = \"shop\"\npassword = {v}")},
        {"formats", "ini smtp pass", V::word, '\0', "R",
         added("config/mail.ini", "[smtp]\nhost = mail\nsmtp_pass = {v}")},
        {"formats", "properties datasource", V::human, '\0', "RP",
         added("src/main/resources/application.properties", "spring.datasource.password={v}")},
        {"formats", "xml connection string", V::human, '\0', "R",
         added("web.config",
               "<add name=\"Shop\" connectionString=\"Server=db;Database=shop;User Id=app;Password={v};\" />")},
        {"formats", "json pwd", V::human, '"', "RE",
         added("config/db.json", "{\"db\": {\"user\": \"app\", \"pwd\": {v}}}")},
        {"formats", "dockerfile env", V::human, '\0', "R",
         added("Dockerfile", "FROM postgres:16\nENV POSTGRES_PASSWORD={v}")},
        {"formats", "dockerfile chpasswd", V::human, '\0', "", added("Dockerfile", "RUN echo \"root:{v}\" | chpasswd")},
        {"formats", "compose environment map", V::human, '\0', "RP",
         added("docker-compose.yml", "services:\n  db:\n    environment:\n      MYSQL_ROOT_PASSWORD: {v}")},
        {"formats", "compose environment list", V::word, '\0', "R",
         added("compose.yaml", "    environment:\n      - RABBITMQ_DEFAULT_PASS={v}")},
        {"formats", "k8s stringData", V::word, '\0', "R",
         added("k8s/db.yaml", "apiVersion: v1\nkind: Secret\nstringData:\n  password: {v}")},
        {"formats", "k8s env value", V::base64, '"', "R",
         added("k8s/deploy.yaml", "        - name: API_TOKEN\n          value: {v}")},
        {"formats", "systemd environment", V::human, '\0', "R",
         added("deploy/app.service", "[Service]\nEnvironment=\"DB_PASSWORD={v}\"\nExecStart=/opt/app/bin/app")},
        {"formats", "crontab mysqldump", V::human, '\'', "R",
         added("deploy/crontab", "0 3 * * * mysqldump -u backup -p{v} shop | gzip > /backup/shop.sql.gz")},
        {"formats", "ansible become pass", V::human, '\0', "T",
         added("inventory/group_vars/all.yml", "ansible_become_pass: {v}")},
        {"formats", "ansible vault var", V::human, '\0', "T",
         added("roles/db/vars/main.yml", "db_admin_password: {v}")},
        {"formats", "terraform db password", V::machine, '"', "RE",
         added("infra/db.tf", "resource \"aws_db_instance\" \"main\" {\n  username = \"app\"\n  password = {v}\n}")},
        {"formats", "shell heredoc my.cnf", V::human, '\0', "$",
         added("deploy/setup.sh", "cat > ~/.my.cnf <<EOF\n[client]\nuser=root\npassword={v}\nEOF")},
        {"formats", "powershell assignment", V::human, '"', "RE", added("ops/Setup.ps1", "$AdminPassword = {v}")},
        {"formats", "java constant", V::human, '"', "RE",
         added("src/main/java/Config.java", "private static final String DB_PASSWORD = {v};")},
        {"formats", "python constant", V::base64, '"', "RE", added("app/settings.py", "SECRET_KEY = {v}")},
        {"formats", "rust const", V::human, '"', "RE", added("src/config.rs", "const ADMIN_PASSWORD: &str = {v};")},
        {"formats", "php define", V::human, '\'', "RE", added("wp-config-local.php", "define('DB_PASSWORD', {v});")},
        {"formats", "yaml sim pin", V::pin, '\0', "RM",
         added("config/modem.yml", "modem:\n  apn: internet\n  pin: {v}")},
        {"formats", "json sim puk", V::puk, '"', "RM",
         added("inventory/sims.json", "{\"msisdn\": \"+49 170 5550123\", \"puk\": {v}}")},
        {"formats", "jdbc url query", V::human, '\0', "R",
         added("config/db.conf", "url = jdbc:mysql://db:3306/shop?user=app&password={v}&useSSL=true")},
        {"formats", "mongo url", V::human, '\0', "",
         added("config/mongo.conf", "uri = mongodb://app:{v}@mongo01:27017/shop")},
        {"formats", "redis url", V::machine, '\0', "", added("config/cache.yml", "url: redis://:{v}@cache:6379/0")},
        {"formats", "url token query", V::hex, '\0', "RE",
         added("scripts/export.sh", "curl -o out.csv \"https://api.example.org/v1/export?format=csv&token={v}\"")},
        {"formats", "url password query", V::human, '\0', "RE",
         added("docs/api.md", "GET https://nas.example.org/webapi/auth.cgi?account=admin&password={v}&format=sid")},
        {"formats", "ado.net connection", V::human, '\0', "R",
         added("appsettings.json", "  \"Default\": \"Server=db;Database=shop;User Id=app;Password={v};\"")},
        {"formats", "git remote user info", V::human, '\0', "",
         added("ci/push.sh", "git push https://ci:{v}@git.example.org/shop.git")},
    };
}

// ---- cases ------------------------------------------------------------------------

// A value set into a file of a staged change.
struct Planted {
    QString group;
    QString label;
    QString kind;  // the maker of the value
    QString value;
    Placement placement;
};

inline QString quoted(const Shape& shape, const QString& value) {
    if (!shape.quote) return value;
    const QChar q = QChar::fromLatin1(shape.quote);
    return q + value + q;
}

inline bool holds(const Placement& p, const QString& value) {
    return p.path.contains(value) || p.text.contains(value) || (p.oldPath && p.oldPath->contains(value));
}

// Every shape with a made value of its kind, drawn again where the value would also
// stand elsewhere in the text (a PIN that is also the port), so that finding the value
// in the prompt means the planted one.
inline std::vector<Planted> plantedSecrets() {
    Rng rng(0x5eed2026);
    std::vector<Planted> out;
    for (const Shape& shape : shapes()) {
        const Placement bare = shape.place(QStringLiteral("\x01"));
        QString value;
        do value = maker(shape.value).make(rng);
        while (holds(bare, value));
        out.push_back(
            {u8(shape.group), u8(shape.label), u8(maker(shape.value).name), value, shape.place(quoted(shape, value))});
    }
    return out;
}

// The same shapes with the values their lists name instead of a secret.
struct Twin {
    QString group;
    QString label;
    QString kind;
    Placement placement;
};

inline std::vector<Twin> harmlessTwins() {
    std::vector<Twin> out;
    for (const Shape& shape : shapes()) {
        for (const char* letter = shape.twins; *letter; ++letter) {
            for (const Harmless& h : harmlessValues) {
                if (h.letter != *letter) continue;
                const QString value = u8(h.value);
                const QString token = h.letter == 'I' ? value : quoted(shape, value);
                out.push_back({u8(shape.group), u8(shape.label), u8(h.name), shape.place(token)});
            }
        }
    }
    return out;
}

// The placement as one file of a staged change, its lines numbered as git numbers them.
inline StagedFileDiff stagedFile(const Placement& p) {
    StagedFileDiff diff;
    diff.path = p.path;
    diff.oldPath = p.oldPath;
    DiffHunk hunk;
    const QStringList lines = p.text.split(u'\n');
    const int n = int(lines.size());
    switch (p.where) {
        case Where::added:
            hunk.header = QStringLiteral("@@ -0,0 +1,%1 @@").arg(n);
            for (int i = 0; i < n; ++i) hunk.lines.append(DiffLine{DiffLineKind::added, lines[i], std::nullopt, i + 1});
            break;
        case Where::removed:
            hunk.header = QStringLiteral("@@ -1,%1 +0,0 @@").arg(n);
            for (int i = 0; i < n; ++i)
                hunk.lines.append(DiffLine{DiffLineKind::removed, lines[i], i + 1, std::nullopt});
            break;
        case Where::context:
            hunk.header = QStringLiteral("@@ -1,%1 +1,%2 @@").arg(n).arg(n + 1);
            for (int i = 0; i < n; ++i) hunk.lines.append(DiffLine{DiffLineKind::context, lines[i], i + 1, i + 1});
            hunk.lines.append(DiffLine{DiffLineKind::added, QString(), std::nullopt, n + 1});
            break;
        case Where::hunkHeader:
            hunk.header = QStringLiteral("@@ -40,2 +40,3 @@ ") + p.text;
            hunk.lines.append(DiffLine{DiffLineKind::context, QStringLiteral("    # checked below"), 40, 40});
            hunk.lines.append(DiffLine{DiffLineKind::added, QString(), std::nullopt, 41});
            hunk.lines.append(DiffLine{DiffLineKind::context, QStringLiteral("    # end"), 41, 42});
            break;
    }
    diff.hunks.append(hunk);
    return diff;
}

}  // namespace zorvik::test::planted
