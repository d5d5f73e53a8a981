#include "features/ai/secret_scan.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <vector>

namespace zorvik::secret_scan {

namespace {

// A password stored as a crypt(3) or LDAP hash: a hash of a password is as good as
// the password to whoever can guess it offline.
bool isPasswordHash(QStringView v) {
    static const QRegularExpression hash(QStringLiteral(
        R"(^(?:\$(?:1|2[abxy]|5|6|7|y|gy|apr1|md5|sha1|argon2(?:i|d|id)|scrypt|pbkdf2(?:-sha\d+)?|8|9)\$|)"
        R"(\{(?:SHA|SSHA|SHA256|SSHA256|SHA512|SSHA512|MD5|SMD5|CRYPT|PBKDF2[\w-]*|ARGON2)\}))"));
    return hash.match(v).hasMatch();
}

// A parameter of a prepared statement or a template stands for the value.
bool isParameter(QStringView v) {
    static const QRegularExpression parameter(QStringLiteral(R"(^(?:\?\d*|:\w+|@\w+|\$\d+|%\w+%?|&\w+\.?)$)"));
    return parameter.match(v).hasMatch();
}

bool safe(QStringView v) {
    if (isPasswordHash(v)) return false;
    return isSafeValue(v) || isParameter(v) || v == u"*" || v == u"-";
}

bool isQuote(QChar c) { return c == u'"' || c == u'\''; }

// The value between [a, b) without the quotes around it (and, unquoted, without the
// statement's end after it), when it is one.
void take(QStringView s, qsizetype a, qsizetype b, std::vector<Span>& spans) {
    if (a < 0 || b <= a) return;
    if (b - a >= 2 && isQuote(s[a]) && s[b - 1] == s[a]) {
        ++a;
        --b;
    } else {
        while (b > a && QStringView(u";,").contains(s[b - 1])) --b;
    }
    const QStringView v = s.mid(a, b - a);
    if (v.isEmpty() || safe(v)) return;
    add(spans, a, b);
}

// ---- places in statements, configuration lines and code -----------------------------

// A line shape that puts a credential in a place of its own: `v` (and `w`, when the
// place holds two) is the value. `hint` is a word the line must hold (lower case),
// which spares the expression on almost every line.
struct Place {
    const char* hint;
    const char* pattern;
    const char* context = nullptr;  // what else the line must say, when the shape alone is common
};

#define QUOTED R"((?:"[^"]*"|'[^']*'))"
#define WORD R"((?:"[^"]*"|'[^']*'|[^\s"']\S*))"
#define SQL_VALUE R"x((?:N?'[^']*'|"[^"]*"|0x[0-9a-f]+|[^\s;,)"']+))x"
#define ADDRESS R"((?:\*|"\*"|\d{1,3}(?:\.\d{1,3}){3}(?:/\d+)?))"
#define CREDENTIAL_WORDS R"(auth|basic|cred|login|b64|base64|btoa|encode|header|user|pass)"
#define READERS                                                                                          \
    R"((?:sudo\b[^|;&]*?\s-\w*S\b|sudo\s+--stdin|saslpasswd2|smbpasswd|vncpasswd|kinit|cryptsetup|)"       \
    R"(openconnect\b[^|;&]*?--passwd-on-stdin|htpasswd\b[^|;&]*?\s-\w*i\b|--with-token|--password-stdin|--passphrase-fd))"
#define SECRETS_FILE R"(\s*\S*(?:secrets?|pgpass|htpasswd|passwd-s3fs|netrc|sasl_passwd|\.pass)\b)"
#define TYPE R"((?:[0-9]\s+)?)"
#define IDENTIFIED R"((?:with\s+['"`]?\w+['"`]?\s+)?(?:by|as)\s+(?:(?:password|values)\s+)?)"

constexpr std::array places{
    // ---- SQL: accounts, logins, roles and the servers a database reaches
    // (an unquoted value only where the statement names an account: "identified by"
    // is also English)
    Place{"identified", R"(\b(?:user|to|role|link|exists)\s+(?!(?:be|been|is|are|was|were|being|not)\s)\S+\s+identified\s+)"
                        R"((?:with\s+['"`]?\w+['"`]?\s+)?by\s+(?:(?:password|values)\s+)?(?!random\s+password\b)(?<v>)" SQL_VALUE ")"},
    Place{"identified", R"(\bidentified\s+)" IDENTIFIED R"((?<v>)" QUOTED ")"},
    Place{"identified", R"x((?-i:^\s*IDENTIFIED\s+BY)\s+(?<v>[^\s;,)"']+)\s*(?:;|\s+(?:default|temporary|profile|password|account|quota|container)\b|$))x"},
    Place{"password", R"(\b(?:create|alter)\s+(?:user|role|login|group)\b[^;]*?\bpassword\s*=?\s*(?<v>N?'[^']*'|"[^"]*"|0x[0-9a-f]+))"},
    Place{"password", R"(\bset\s+password\b[^;=]*=\s*(?:(?:old_)?password\s*\(\s*)?(?<v>)" QUOTED ")"},
    Place{"password", R"(\boptions\s*\((?:[^()]*?,)?\s*(?:add\s+|set\s+)?password\s+(?<v>)" QUOTED ")"},
    Place{"sp_", R"(\bsp_(?:addlogin|password|adduser|addremotelogin|addlinkedsrvlogin)\b[^;]*?N?'[^']*'\s*,\s*(?:@\w+\s*=\s*)?(?<v>N?'[^']*'))"},
    Place{"password", R"(\b(?:old_)?password\s*\(\s*(?<v>)" QUOTED R"()\s*\))", R"(\b(?:set|select|update|insert|values|where)\b)"},
    Place{"using", R"(\bconnect\s+to\s+\S+\s+user\s+\S+\s+using\s+(?<v>)" SQL_VALUE ")"},

    // ---- daemons: LDAP clients, SASL, mail, Wi-Fi, RADIUS
    Place{"pw", R"(^\s*(?:bindpw|rootpw|rootbindpw|ldap_default_authtok|ldap_bind_pw|ldapdb_pw|sql_passwd|sasl_passwd)\s*[=:]?\s+(?<v>)" WORD ")"},
    Place{"password", R"(^\s*(?:machine\s+\S+|default)(?:\s+(?:login|account|port|protocol)\s+\S+)*\s+password\s+(?<v>)" WORD R"()(?=\s*$|\s+(?:login|account|port|machine|macdef)\b))"},
    Place{":", R"((?-i:(?:^|\s):\s*(?:PSK|XAUTH|EAP|NTLM)\s+(?<v>"[^"]*"|'[^']*'|0x[0-9a-fA-F]+|0s\S+|\S+)))"},
    Place{":", R"((?-i:(?:^|\s):\s*(?:RSA|ECDSA|P12|BLISS|PIN)\s+\S+\s+(?<v>"[^"]*"|'[^']*')))"},
    Place{"wifi:", R"((?-i:\bWIFI:(?:[^;:]{1,8}:[^;]{0,256}+;)*?P:(?<v>(?:\\.|[^;\\])+)))"},
    Place{"pass", R"((?<![\w.-])(?:password|passwd|passphrase)\s+(?<v>"[^\s"]+"|'[^\s']+')(?![\w"']))"},
    // A mail relay's credentials in Postfix's map: [host]:port user:password.
    Place{":", R"(^\s*(?:\[[\w.-]+\](?::\d+)?|[\w.-]+\.[a-z]{2,}:\d+|@?[\w.-]+\.[a-z]{2,}(?=\s+[^\s:]+@))\s+[^\s:]+:(?<v>\S+)\s*$)"},
    // A PostgreSQL password file's line: host:port:database:user:password.
    Place{":", R"(^\s*(?=[^\s:]*[a-z.*])[^\s:#]++:(?:\d{1,5}|\*):[^\s:]+:[^\s:]+:(?<v>(?:[^\s:\\]|\\.)+)\s*$)"},
    // A password file's line (htpasswd, shadow, an LDIF attribute): the hash.
    Place{"$", R"((?:^|[\s"':=])(?<v>\$(?:1|2[abxy]|5|6|y|gy|apr1|argon2(?:i|d|id)|scrypt|pbkdf2-sha\d+)\$[\w./=,$+-]{20,}))"},
    Place{"}", R"((?:^[\w.@-]+:|userpassword\s*:\s*|rootpw\s+)(?<v>\{(?:SHA|SSHA|SHA256|SSHA256|SHA512|SSHA512|MD5|SMD5|CRYPT|PBKDF2[\w-]*|ARGON2)\}[^\s:]+))"},
    // Dovecot's passwd-file: user:{SCHEME}password, in the clear under PLAIN
    Place{"}", R"(^[\w.@-]+:(?<v>\{(?:PLAIN|CLEARTEXT|CRAM-MD5|BLF-CRYPT|SHA\d*-CRYPT|MD5-CRYPT|DES-CRYPT|ARGON2I|ARGON2ID|PLAIN-MD5)\}[^\s:]+))"},

    // ---- network devices: Cisco, Juniper, Mikrotik, SNMP agents
    Place{"enable", R"(^\s*enable\s+(?:password|secret)(?:\s+level\s+\d+)?\s+)" TYPE R"((?<v>\S+))"},
    Place{"username", R"(^\s*username\s+\S+\b.*?\s(?:password|secret)\s+)" TYPE R"((?<v>\S+))"},
    Place{"community", R"(^\s*snmp-server\s+community\s+(?<v>\S+))"},
    Place{"snmp-server", R"(^\s*snmp-server\s+user\s+.*?\bauth\s+(?:md5|sha\S*)\s+(?<v>\S+)(?:\s+priv\s+(?:des|3des|aes(?:\s+\d+)?)\s+(?<w>\S+))?)"},
    Place{"community", R"(\bsnmp\s+community\s+(?<v>"[^"]*"|[^\s;{"]+)\s*$)"},
    Place{"community", R"(^\s*r[ow]community6?\s+(?<v>\S+))"},
    Place{"community", R"((?:^\s*|\bsnmp\s+)community\s+(?<v>"[^"]*"|[^\s;{"]+)\s*(?:[{;]|\s+authorization\b))"},
    Place{"com2sec", R"(^\s*com2sec6?\s+(?:-Cn\s+\S+\s+)?\S+\s+\S+\s+(?<v>\S+))"},
    Place{"createuser", R"(^\s*createUser\s+(?:-e\s+\S+\s+)?\S+\s+(?:MD5|SHA[-\w]*)\s+(?<v>)" WORD R"()(?:\s+(?:DES|AES[-\w]*)\s+(?<w>)" WORD R"())?)"},
    Place{"key", R"(^\s*(?:tacacs-server|radius-server)\s+(?:host\s+\S+\s+(?:\S+\s+)*?)?key\s+)" TYPE R"((?<v>\S+))"},
    Place{"key", R"(^\s*(?:key|key-string|server-key)\s+[0-9]\s+(?<v>\S+)\s*$)"},
    Place{"key", R"(^\s*(?:tacacs|radius)\s+server\s+\S.*?\skey\s+)" TYPE R"((?<v>\S+))"},
    Place{"key-string", R"(^\s*key-string\s+(?<v>[^\s0-9]\S*)\s*$)"},
    Place{"ospf", R"(^\s*ip\s+ospf\s+(?:authentication-key|message-digest-key\s+\d+\s+md5)\s+)" TYPE R"((?<v>\S+))"},
    Place{"neighbor", R"(^\s*neighbor\s+\S+\s+password\s+)" TYPE R"((?<v>\S+))"},
    Place{"wpa-psk", R"(^\s*wpa-psk\s+(?:ascii|hex)\s+)" TYPE R"((?<v>\S+))"},
    Place{"isakmp", R"(^\s*crypto\s+isakmp\s+key\s+)" TYPE R"((?<v>\S+))"},
    Place{"pre-shared-key", R"(\bpre-shared-key\s+(?:(?:ascii-text|hexadecimal|local|remote)\s+)?)" TYPE R"((?<v>"[^"]*"|[^\s;"]+))"},
    Place{"ppp", R"(^\s*ppp\s+(?:chap|pap)\s+(?:password|sent-username\s+\S+\s+password)\s+)" TYPE R"((?<v>\S+))"},
    Place{"key", R"((?:^|\s)(?:authentication-key|plaintext-password|encrypted-password|simple-password)\s+(?<v>"[^"]*"|[^\s;"]+))"},
    Place{"secret", R"(^\s*(?:set\s+\S.*\s)?secret\s+(?<v>"[^"]*")\s*;?\s*(?:##.*)?$)"},

    // ---- PPP's chap-secrets and pap-secrets: client, server, secret, addresses
    Place{"*", R"(^\s*(?:"[^"]*"|[^\s#"*/]\S*)\s+(?:\*|"[^"]*")\s+(?:(?<v>"[^"]*")(?:\s+)" ADDRESS R"()*|(?<w>[^\s"]\S*)(?:\s+)" ADDRESS R"()+)\s*$)"},
    // (not a declaration of C that returns a pointer, static struct name *, nor an
    // import of everything, from name import *)
    Place{"*", R"(^\s*(?!(?:static|extern|const|inline|typedef|unsigned|signed|struct|enum|union|from|import|export|return|use|using|include|select|delete|with|let|var)\s)[^\s#"*/]\S*\s+)"
               R"((?!(?:struct|enum|union|const|char|int|long|short|unsigned|signed|void)\s)[\w.-]+\s+(?<v>"[^"]*"|[^\s"*]\S*)\s+\*\s*$)"},

    // ---- code that builds or passes a credential
    // user:password made into a Basic credential
    Place{"64", R"((?:b64encode|encode64|base64|tobase64|encodetostring|b64)\w*\W[^"'\n]*?["'](?!\w+://)[\w.@+-]{1,64}:(?<v>[^"'\s{}%$]+)["'])"},
    Place{"btoa", R"(\bbtoa\s*\(\s*["'`][\w.@+-]{1,64}:(?<v>[^"'`\s{}%$]+)["'`])"},
    // "user:" + "password", user + ":" + "password", "Basic " + "dXNl..."
    Place{"+", R"(["'][\w.@-]{1,64}:["']\s*\+\s*(?<v>)" QUOTED ")", CREDENTIAL_WORDS},
    Place{"+", R"(["']:["']\s*\+\s*(?<v>)" QUOTED ")", CREDENTIAL_WORDS},
    Place{"+", R"(["'](?:basic|bearer|token)\s+["']\s*\+\s*(?<v>)" QUOTED ")"},
    // a connection opened with a user and a password (the last of three arguments)
    Place{"getconnection", R"(\bgetConnection\s*\(\s*+[^,()]++(?:\([^()]*\))?\s*,\s*(?:"[^"]*"|'[^']*'|[\w.]+)\s*,\s*(?<v>)" QUOTED R"()\s*\))"},
    // Faraday and friends: basic_auth given positionally, without parentheses
    Place{"basic", R"((?::basic_auth|:basic|\bbasic_auth)\s*,?\s+(?:"[^"]*"|'[^']*'|[\w.]+)\s*,\s*(?<v>)" QUOTED ")"},
    // a tuple of user and password: auth=('u', 'v')
    Place{"auth", R"(\b(?:auth|basic_auth|credentials)\s*[=:]\s*\(\s*(?:"[^"]*"|'[^']*'|[\w.]+)\s*,\s*(?<v>)" QUOTED R"()\s*\))"},
    // SonarQube: the login that is a token, and its tokens by their shape
    Place{"sonar", R"((?:\b|(?<=-D))sonar\.login\s*[=:]\s*(?<v>)" WORD ")"},
    Place{"sq", R"((?-i:\bsq[pau]_(?<v>[0-9a-f]{40})\b))"},
    // a PHP session's file, named by its id
    Place{"sess_", R"((?-i:(?<![A-Za-z0-9])sess_(?<v>[a-z0-9,-]{26,48})(?![A-Za-z0-9])))"},

    // ---- secrets given to a command on its standard input
    Place{"|", R"(\b(?:echo|printf)\s+(?:-[neE]+\s+)?(?:'%s\\?n?'\s+)?(?<v>"[^"$]+"|'[^']+'|[^\s"'$|;&]+)\s*\|\s*(?:[^|;&]*?\s)?)" READERS},
    // (a format with a line feed ends the line as the filter reads it: printf '%s\n' 'x' | ...)
    Place{"|", R"((?<v>"[^"$\s]+"|'[^'\s]+')\s*\|\s*(?:[^|;&]*?\s)?)" READERS},
    Place{"<<<", R"((?:sudo\b[^|;&<]*?\s-\w*S\b|sudo\s+--stdin|saslpasswd2|smbpasswd|vncpasswd|kinit|passwd|chpasswd|)"
                 R"(--passwd-on-stdin|--password-stdin|--passphrase-fd|--with-token|login)[^|;&<]*+<<<\s*(?<v>)" WORD ")"},
    // a name:password pair (or a password alone) written into a file of secrets
    Place{">", R"(\b(?:echo|printf)\s+(?:-\w+\s+)*(["']?)(?:[^"'\s:]+:)?(?<v>[^"'\s]+)\1\s*>>?)" SECRETS_FILE},
    Place{"tee", R"(\b(?:echo|printf)\s+(?:-\w+\s+)*(["']?)(?:[^"'\s:]+:)?(?<v>[^"'\s]+)\1\s*\|\s*(?:sudo\s+)?tee\s+(?:-a\s+)?)" SECRETS_FILE},
    // commands that take a password as a word of their own
    Place{"passwd", R"(\bopenssl\s+passwd\s+(?:-salt\s+\S+\s+|-\S+\s+)*(?<v>(?![-<>])[^\s|;&<>]+))"},
    Place{"samba-tool", R"(\bsamba-tool\s+user\s+(?:create|add)\s+\S+\s+(?<v>(?!-)[^\s|;&]+))"},
    Place{"mosquitto_passwd", R"(\bmosquitto_passwd\s+(?:-\S+\s+)*-b\s+(?:-\S+\s+)*\S+\s+\S+\s+(?<v>[^\s|;&]+))"},
    Place{"sqlplus", R"(\bsqlplus\s+(?:-\w+\s+)*["']?[\w$#]+/(?<v>[^\s@/"']+)(?=["']?(?:\s|$)))"},
    Place{"set_network", R"(\bset_network\s+\d+\s+(?:psk|password|wep_key\d|sae_password)\s+(?<v>)" WORD ")"},
    // expect: the answer sent to a prompt for a password
    Place{"send", R"(\bexpect\s+(?:-\w+\s+)*(?:"[^"\n]*(?:assword|passphrase|pin)[^"\n]*"|\{[^}\n]*(?:assword|passphrase|pin)[^}\n]*\}|\S*(?:assword|passphrase)\S*)\s*(?:\{\s*|;\s*)send\s+(?:--\s+)?"(?<v>[^"\\]+))"},
};

#undef QUOTED
#undef WORD
#undef SQL_VALUE
#undef TYPE
#undef SECRETS_FILE
#undef READERS
#undef CREDENTIAL_WORDS
#undef ADDRESS
#undef IDENTIFIED

void placeValues(QStringView s, std::vector<Span>& spans) {
    static const auto compiled = [] {
        std::vector<std::pair<QRegularExpression, QRegularExpression>> all;
        for (const Place& place : places) {
            all.emplace_back(QRegularExpression(QString::fromUtf8(place.pattern), QRegularExpression::CaseInsensitiveOption),
                             QRegularExpression(QString::fromUtf8(place.context ? place.context : ""),
                                                QRegularExpression::CaseInsensitiveOption));
            all.back().first.optimize();
        }
        return all;
    }();
    for (size_t r = 0; r < places.size(); ++r) {
        if (!s.contains(QLatin1String(places[r].hint), Qt::CaseInsensitive)) continue;
        if (places[r].context && !compiled[r].second.match(s).hasMatch()) continue;
        auto it = compiled[r].first.globalMatch(s);
        while (it.hasNext()) {
            const auto m = it.next();
            for (const char16_t* group : {u"v", u"w"}) {
                take(s, m.capturedStart(QStringView(group)), m.capturedEnd(QStringView(group)), spans);
            }
        }
    }
}

// ---- INSERT statements: the values of the columns named for a secret -------------------

// The items of a list between its parentheses, split at commas of the top level:
// [start, end) of each, and where the list closed (or -1).
qsizetype splitItems(QStringView s, qsizetype open, std::vector<Span>& items) {
    int depth = 0;
    QChar quote;
    qsizetype start = open + 1;
    for (qsizetype k = open + 1; k < s.size(); ++k) {
        const QChar c = s[k];
        if (!quote.isNull()) {
            if (c == quote && k + 1 < s.size() && s[k + 1] == quote) ++k;  // '' inside a literal
            else if (c == quote) quote = QChar();
            continue;
        }
        if (isQuote(c) || c == u'`') quote = c;
        else if (c == u'(') ++depth;
        else if (c == u')') {
            if (depth-- == 0) {
                items.push_back({start, k});
                return k;
            }
        } else if (c == u',' && depth == 0) {
            items.push_back({start, k});
            start = k + 1;
        }
    }
    return -1;
}

void insertedValues(QStringView s, std::vector<Span>& spans) {
    if (!s.contains(QLatin1String("insert"), Qt::CaseInsensitive)) return;
    static const QRegularExpression insert(QStringLiteral(R"((?i)\binsert\s+(?:ignore\s+)?into\s+[\w."`\[\]]+\s*\()"));
    static const QRegularExpression values(QStringLiteral(R"((?i)^\s*values\s*\()"));
    static const QRegularExpression literal(QStringLiteral(R"x(N?'((?:[^']|'')*)'|"([^"]*)")x"));
    auto it = insert.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        std::vector<Span> columns;
        const qsizetype close = splitItems(s, m.capturedEnd() - 1, columns);
        if (close < 0) continue;
        std::vector<size_t> secret;
        for (size_t c = 0; c < columns.size(); ++c) {
            QStringView name = s.mid(columns[c].start, columns[c].end - columns[c].start).trimmed();
            while (!name.isEmpty() && QStringView(u"\"`[").contains(name.front())) name = name.mid(1);
            while (!name.isEmpty() && QStringView(u"\"`]").contains(name.back())) name.chop(1);
            if (classifyName(name) == NameKind::strong) secret.push_back(c);
        }
        if (secret.empty()) continue;
        const auto v = values.match(s.mid(close + 1));
        if (!v.hasMatch()) continue;
        qsizetype open = close + 1 + v.capturedEnd() - 1;
        // Every row of the statement: (...), (...)
        while (open >= 0 && open < s.size() && s[open] == u'(') {
            std::vector<Span> row;
            const qsizetype end = splitItems(s, open, row);
            for (size_t c : secret) {
                if (c >= row.size()) continue;
                const QStringView item = s.mid(row[c].start, row[c].end - row[c].start);
                // The first literal of the item: the value itself, or what a
                // function such as crypt() or PASSWORD() is given.
                const auto l = literal.match(item);
                if (l.hasMatch()) {
                    const int g = l.capturedStart(1) >= 0 ? 1 : 2;
                    take(s, row[c].start + l.capturedStart(g), row[c].start + l.capturedEnd(g), spans);
                } else if (const QStringView digits = item.trimmed();
                           !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar ch) { return ch.isDigit(); })) {
                    const qsizetype at = row[c].start + item.indexOf(digits);
                    add(spans, at, at + digits.size());
                }
            }
            if (end < 0) break;
            open = skipBlanks(s, end + 1);
            if (open < s.size() && s[open] == u',') open = skipBlanks(s, open + 1);
        }
    }
}

// ---- command lines: the flags each tool takes a password with --------------------------

// A tool's names and the flags that carry a secret:
//   "-P"     the next word, or what follows the flag in the same word (-Psecret)
//   "-pw"    the next word, or what follows "=" (long flags, and words as nmcli's)
//   "/p:"    what follows it in the same word (Windows tools; case ignored)
//   "-p+"    only what follows the flag in the same word (mysql's -p alone prompts)
//   "-u@,"   the next word's part after its first ","; "@:" and "@%" likewise
struct ToolFlags {
    const char* names;
    const char* flags;
};

constexpr std::array toolFlags{
    ToolFlags{"ipmitool", "-P -y"},
    ToolFlags{"rdesktop", "-p"},
    ToolFlags{"xfreerdp xfreerdp3 wlfreerdp sdl-freerdp sdl-freerdp3 freerdp", "/p: /gp: /password: -p"},
    ToolFlags{"lftp", "-u@,"},
    ToolFlags{"smbclient smbget smbcacls rpcclient", "-U@% --user@%"},
    ToolFlags{"snmpwalk snmpget snmpgetnext snmpbulkwalk snmpbulkget snmpset snmptrap snmpinform snmptable "
              "snmpdelta snmpdf snmpnetstat snmpstatus snmptest snmpusm snmpvacm",
              "-A -X -c"},
    ToolFlags{"psexec psexec64 paexec", "-p"},
    ToolFlags{"wmic", "/password:"},
    ToolFlags{"cmdkey", "/pass:"},
    ToolFlags{"schtasks", "/rp /p"},
    ToolFlags{"plink pscp psftp putty kitty", "-pw"},
    ToolFlags{"cqlsh", "-p"},
    ToolFlags{"nodetool", "-pw"},
    ToolFlags{"couchbase-cli cbbackup cbrestore cbq", "-p"},
    ToolFlags{"racadm", "-p"},
    ToolFlags{"vmrun", "-gp -vp"},
    ToolFlags{"xe", "-pw"},
    ToolFlags{"vsql", "-w"},
    ToolFlags{"ncftp ncftpput ncftpget ncftpls", "-p"},
    ToolFlags{"ldappasswd", "-s -a -w"},
    ToolFlags{"curl", "-u@: --user@: --proxy-user@: -U@:"},
    ToolFlags{"http https httpie xh", "-a@: --auth@:"},
    ToolFlags{"nmcli", "password wifi-sec.psk wifi-sec.wep-key0 wifi-sec.wep-key1 wifi-sec.leap-password "
                       "802-11-wireless-security.psk 802-11-wireless-security.wep-key0 "
                       "802-1x.password 802-1x.private-key-password 802-1x.pin"},
    ToolFlags{"iwconfig", "key"},
    ToolFlags{"mysqladmin mysqldump mysqlimport mysqlcheck mysqlshow mysqlpump", "-p+"},
    ToolFlags{"unrar rar", "-p+"},
    ToolFlags{"sshpass", "-p"},
    ToolFlags{"doveadm", "-p"},
    ToolFlags{"slappasswd", "-s"},
    ToolFlags{"kadmin", "-w"},
    ToolFlags{"rclone", "pass"},
    ToolFlags{"sendemail sendEmail", "-xp"},
    ToolFlags{"twine", "-p"},
    ToolFlags{"tsql mssql-cli", "-P"},
    ToolFlags{"hdbsql", "-p"},
    ToolFlags{"evil-winrm crackmapexec nxc netexec smbmap", "-p -H"},
};

// The words of one command from `p` on, to where a pipe, ";" or "&" ends it.
std::vector<Span> wordsOfCommand(QStringView s, qsizetype p) {
    std::vector<Span> words;
    while (p < s.size()) {
        p = skipBlanks(s, p);
        if (p >= s.size() || QStringView(u"|;&`").contains(s[p]) || s.mid(p).startsWith(QLatin1String("<<<"))) break;
        const qsizetype start = p;
        QChar quote;
        while (p < s.size()) {
            const QChar c = s[p];
            if (!quote.isNull()) {
                if (c == quote) quote = QChar();
            } else if (isQuote(c)) {
                quote = c;
            } else if (c.isSpace() || QStringView(u"|;&`").contains(c)) {
                break;
            }
            ++p;
        }
        words.push_back({start, p});
    }
    return words;
}

void takeWord(QStringView s, Span w, QChar after, std::vector<Span>& spans) {
    QStringView word = s.mid(w.start, w.end - w.start);
    if (word.isEmpty() || (word.front() == u'-' && word.size() > 1) || word.front() == u'/') return;
    qsizetype a = w.start;
    if (!after.isNull()) {
        // the part after the separator, quotes of the whole word set aside
        if (isQuote(word.front())) {
            ++a;
            word = word.mid(1);
        }
        const qsizetype cut = word.indexOf(after);
        if (cut < 0) return;
        a += cut + 1;
        qsizetype b = w.end;
        if (b > a && isQuote(s[b - 1])) --b;
        take(s, a, b, spans);
        return;
    }
    for (const char* prefix : {"env:", "file:", "fd:", "stdin"}) {
        if (word.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return;
    }
    take(s, w.start, w.end, spans);
}

void commandFlags(QStringView s, std::vector<Span>& spans) {
    struct Tool {
        QString name;
        QStringList flags;
    };
    static const std::vector<Tool> tools = [] {
        std::vector<Tool> all;
        for (const ToolFlags& t : toolFlags) {
            const QStringList flags = QString::fromUtf8(t.flags).split(u' ', Qt::SkipEmptyParts);
            for (const QString& name : QString::fromUtf8(t.names).split(u' ', Qt::SkipEmptyParts)) all.push_back({name, flags});
        }
        return all;
    }();
    static const QRegularExpression command = [] {
        QStringList names;
        for (const Tool& t : tools) names.append(QRegularExpression::escape(t.name));
        QRegularExpression re(QStringLiteral(R"((?i)(?:^|(?<=[\s/\\("'`=;|&]))(%1)(?:\.exe|\.py)?(?=\s))").arg(names.join(u'|')));
        re.optimize();
        return re;
    }();
    // A tool's name among the words of another's command is one of its arguments, and
    // reading every such name again would cost the square of the line.
    qsizetype read = 0;
    auto it = command.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() < read) continue;
        const QStringView name = m.capturedView(1);
        const auto tool = std::find_if(tools.begin(), tools.end(),
                                       [&](const Tool& t) { return name.compare(t.name, Qt::CaseInsensitive) == 0; });
        if (tool == tools.end()) continue;
        const std::vector<Span> words = wordsOfCommand(s, m.capturedEnd());
        if (!words.empty()) read = words.back().end;
        for (size_t k = 0; k < words.size(); ++k) {
            const QStringView word = s.mid(words[k].start, words[k].end - words[k].start);
            const Span next = k + 1 < words.size() ? words[k + 1] : Span{-1, -1};
            for (const QString& form : tool->flags) {
                const qsizetype at = form.indexOf(u'@');
                const bool attachedOnly = form.endsWith(u'+');
                const QString flag = at >= 0 ? form.left(at) : attachedOnly ? form.chopped(1) : form;
                const QChar after = at >= 0 ? form[at + 1] : QChar();
                const bool windows = flag.startsWith(u'/');
                if (flag.endsWith(u':')) {
                    if (word.startsWith(flag, Qt::CaseInsensitive) && word.size() > flag.size()) {
                        take(s, words[k].start + flag.size(), words[k].end, spans);
                    }
                    continue;
                }
                const Qt::CaseSensitivity cs = windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
                if (word.compare(flag, cs) == 0) {
                    if (next.start >= 0 && !attachedOnly) takeWord(s, next, after, spans);
                } else if (word.startsWith(flag, cs) && word.size() > flag.size()) {
                    const bool shortFlag = flag.size() == 2 && flag[0] == u'-';
                    const bool assigned = word[flag.size()] == u'=';
                    if (shortFlag || assigned) {
                        takeWord(s, {words[k].start + flag.size() + (assigned ? 1 : 0), words[k].end}, after, spans);
                    }
                }
            }
        }
    }
}

// smbclient's and net use's password given after the share it opens, as a word alone:
// smbclient //host/share secret -U user, net use \\host\share secret /user:name,
// net use Z: \\host\share /user:name secret.
void shareCommands(QStringView s, std::vector<Span>& spans) {
    if (!s.contains(QLatin1String("smbclient"), Qt::CaseInsensitive) && !s.contains(QLatin1String("use"), Qt::CaseInsensitive)) {
        return;
    }
    static const QRegularExpression command(QStringLiteral(R"((?i)(?:^|(?<=[\s/\\("'`;|&]))(smbclient|net\s+use)(?:\.exe)?(?=\s))"));
    qsizetype read = 0;
    auto it = command.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() < read) continue;
        const bool windows = m.capturedView(1).startsWith(u'n') || m.capturedView(1).startsWith(u'N');
        const std::vector<Span> words = wordsOfCommand(s, m.capturedEnd());
        if (!words.empty()) read = words.back().end;
        bool share = false;
        for (size_t k = 0; k < words.size(); ++k) {
            QStringView word = s.mid(words[k].start, words[k].end - words[k].start);
            if (!word.isEmpty() && isQuote(word.front())) word = word.mid(1);
            // (a share's two backslashes may arrive as one: the line is read with its
            // escapes decoded)
            const bool isShare = word.startsWith(QLatin1String("//")) ||
                                 (word.startsWith(u'\\') && word.mid(1).contains(u'\\'));
            const bool isUser = windows && (word.startsWith(QLatin1String("/user:"), Qt::CaseInsensitive) ||
                                            word.startsWith(QLatin1String("/u:"), Qt::CaseInsensitive));
            if ((isShare || (isUser && share)) && k + 1 < words.size()) {
                const QStringView next = s.mid(words[k + 1].start, words[k + 1].end - words[k + 1].start);
                if (!next.startsWith(u'-') && !next.startsWith(u'/') && !next.startsWith(QLatin1String("\\\\")) &&
                    !next.startsWith(QLatin1String("//"))) {
                    take(s, words[k + 1].start, words[k + 1].end, spans);
                }
            }
            share = share || isShare;
            if (!windows && isShare) break;
        }
    }
}

// Lines whose meaning an earlier line gives: the answer a script sends to a prompt for
// a password (expect, pexpect), the second line of OpenVPN's inline <auth-user-pass>,
// and name:password lines written by a here-document into a file of secrets.
void linesAfter(QStringView s, ToolLines state, std::vector<Span>& spans) {
    static const QRegularExpression prompt(QStringLiteral(
        R"((?i)(?:\bexpect\b|\.expect(?:_exact)?\s*\(|\bwaitfor\b|\bread_until\s*\().*(?:assword|passphrase|\bpin\b|secret))"));
    static const QRegularExpression answer(QStringLiteral(
        R"x((?i)^\s*(?:exp_)?send(?:line)?\b\s*(?:--\s+)?(?:\(\s*)?[bf]?(?:"([^"\\]+)|'([^'\\]+)|\{([^}\\]+)\}))x"));
    static const QRegularExpression writeAnswer(QStringLiteral(
        R"x((?i)\.(?:send(?:line)?|write)\s*\(\s*[bf]?(?:"([^"\\{}]+)|'([^'\\{}]+)))x"));
    if (state.promptLines > 0) {
        --state.promptLines;
        const auto m = answer.match(s);
        const auto w = m.hasMatch() ? m : writeAnswer.match(s);
        if (w.hasMatch()) {
            for (int g = 1; g <= 3; ++g) {
                if (w.capturedStart(g) >= 0) take(s, w.capturedStart(g), w.capturedEnd(g), spans);
            }
            state.promptLines = 0;
        }
    }
    // A prompt without its answer on the same line: the answer follows within two.
    const bool prompts = s.contains(QLatin1String("expect"), Qt::CaseInsensitive) ||
                         s.contains(QLatin1String("waitfor"), Qt::CaseInsensitive) ||
                         s.contains(QLatin1String("read_until"), Qt::CaseInsensitive);
    if (prompts && prompt.match(s).hasMatch() && !s.contains(QLatin1String("send"), Qt::CaseInsensitive)) {
        state.promptLines = 2;
    }

    static const QRegularExpression blockOpen(QStringLiteral(R"(^\s*<auth-user-pass>\s*$)"));
    static const QRegularExpression blockClose(QStringLiteral(R"(^\s*</auth-user-pass>)"));
    if (state.blockLine > 0) {
        if (blockClose.match(s).hasMatch()) {
            state.blockLine = 0;
        } else if (++state.blockLine == 3) {
            take(s, skipBlanks(s, 0), s.size(), spans);
            state.blockLine = 0;
        }
    }
    if (s.contains(QLatin1String("<auth-user-pass>")) && blockOpen.match(s).hasMatch()) state.blockLine = 1;

    // cat > /etc/rsyncd.secrets <<EOF, then name:password lines up to the end marker.
    static const QRegularExpression secretsFile(QStringLiteral(
        R"((?i)(?:>>?|\btee\b(?:\s+-a)?)\s*["']?\S*(?:secrets?|pgpass|htpasswd|passwd-s3fs|netrc|sasl_passwd|\.pass)\b.*<<)"));
    static const QRegularExpression pair(QStringLiteral(R"(^\s*[^\s:#]+:(\S+)\s*$)"));
    if (state.pairLines) {
        const auto m = pair.match(s);
        if (m.hasMatch()) take(s, m.capturedStart(1), m.capturedEnd(1), spans);
        else if (!s.trimmed().isEmpty() && !s.trimmed().startsWith(u'#')) state.pairLines = false;
    }
    if (s.contains(QLatin1String("<<")) && secretsFile.match(s).hasMatch()) state.pairLines = true;
}

}  // namespace

void toolValues(QStringView line, ToolLines state, std::vector<Span>& spans) {
    linesAfter(line, state, spans);
    placeValues(line, spans);
    insertedValues(line, spans);
    commandFlags(line, spans);
    shareCommands(line, spans);
}

}  // namespace zorvik::secret_scan
