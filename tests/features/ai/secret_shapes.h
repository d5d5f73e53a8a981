#pragma once

// Lines that hold a secret, by kind, and lines that only look like one. The filter's
// tables test each kind; the sweep plants all of them in one repository. None of the
// secrets is real: they have the shapes of real ones.

#include <array>

namespace zorvik::test {

// Key files: their markers (digits in them too, the end line alone) and the lines of
// their bodies, which a hunk in the middle of a key shows without a marker.
inline constexpr std::array keyLines{
    "-----BEGIN RSA PRIVATE KEY-----",
    "-----BEGIN OPENSSH PRIVATE KEY-----",
    "  \"-----begin private key-----\\n\"",
    "-----BEGIN ENCRYPTED PRIVATE KEY-----",
    "-----BEGIN EC PRIVATE KEY-----",
    "-----BEGIN PGP PRIVATE KEY BLOCK-----",
    "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----",
    "-----END OPENSSH PRIVATE KEY-----",
    "-----BEGIN OpenVPN Static key V1-----",
    "PuTTY-User-Key-File-3: ssh-ed25519",
    "Private-Lines: 1",
    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW",
    "QyNTUxOQAAACD8v1Lw0aF9mZ8gq3l+Yh6Jk2pE4tT7sQ1u9vX0cW2bAwAAAJg9d1Zq",
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKjMzEf",
    "  \"AAAAC3NzaC1lZDI1NTE5AAAAIHd1Z2V0cHl0aG9uYmFzZTY0bGluZXRlc3Q0\",",
    "anna:$apr1$r31.....$HqJZimcKQFAMYayBlzkrA/",
    "bob:{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=",
};

// A secret-looking name of any shape with a value: assigned, quoted, in brackets, as
// a header of any scheme, short, with spaces.
inline constexpr std::array namedValueLines{
    "password=hunter22",
    "PASSWORD: hunter22",
    "db.passwort = geheim123",
    "passwd:letmein",
    "client_secret = abcdef",
    "TOKEN=abcdef",
    "api-key = abcdef",
    "apiKey: abcdef1",
    "API_KEY_PROD=\"zyxwvu\"",
    "  \"password\": \"hunter22\",",
    "'api_key' => 'abcdef123',",
    "token := \"abcdef123\"",
    "{\"secret\":\"abcdefgh\"}",
    "DB_PASS=x",
    "MYSQL_PWD=abc",
    "pwd: a1",
    "pw = 1",
    "password = short",
    "passphrase = correct horse battery staple",
    "private_key = abc",
    "STRIPE_KEY=xyz",
    "MY_SERVICE_SECRET=abc",
    "SLACK_BOT_TOKEN=abc",
    "signingKey = \"abc\"",
    "client-key-data: LS0tLS1CRUdJTg",
    "\"auth\": \"dXNlcjpwYXNz\"",
    "\"identitytoken\": \"abc\"",
    "Authorization: Basic dXNlcjpwYXNzd29yZA==",
    "\"Authorization\": \"token abcdef123\"",
    "Authorization: Negotiate YIIGhgYGKwYBBQUCoIIGejCCBnag",
    "-H 'Authorization: Bearer abc'",
    "x-api-key: abc",
    "Private-Token: abc",
    "PGPASSWORD=x psql -h db",
    "$password = 'x';",
    "self.password = \"x\"",
    "config['password'] = 'x'",
    "ENV['API_TOKEN'] = 'x'",
    "export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI",
    "\"private_key_id\": \"0123456789abcdef0123456789abcdef01234567\",",
    "AccountKey=abc",
    "Server=db;Database=app;User Id=sa;Password=p;",
    "-H 'Bearer eyJhbGciOiJIUzI1NiJ9.abcdefgh'",
};

// The value on the next line: YAML's name alone, block scalars, an empty assignment.
inline constexpr std::array nextLineLines{
    "password:",
    "  private_key: |",
    "secret: >-",
    "  \"password\":",
    "token =",
    "<password>",
};

// XML elements and attributes.
inline constexpr std::array xmlLines{
    "<password>hunter2</password>",
    "<Password>x</Password>",
    "<add key=\"Password\" value=\"x\"/>",
    "<entry key=\"db.password\">x</entry>",
    "<user name=\"a\" password=\"x\"/>",
    "<property name=\"jdbc.password\" value=\"x\"/>",
    "<apiToken>abc</apiToken>",
};

// Calls that pass the value.
inline constexpr std::array callLines{
    "setPassword(\"x\")",
    "define('DB_PASSWORD', 'x');",
    "client.withToken('abc')",
    "props.put(\"password\", \"x\");",
    "{\"api_key\", \"x\"},",
};

// Command lines and netrc lines.
inline constexpr std::array commandLines{
    "mysql --password x",
    "app --api-key=abc",
    "vault login -token s.abc",
    "curl -u user:pw https://example.com",
    "curl --user admin:secret https://example.com",
    "machine example.com login anna password pw",
    "  password pw",
    "machine h login u account acc",
};

// Tokens known by their shape alone, whatever the line says around them.
inline constexpr std::array tokenLines{
    "auth = ghp_0123456789abcdefghijKLMNOPqrstuvwxyz",
    "gho_0123456789ABCDEFGHIJ",
    "x ghu_0123456789abcdefghij",
    "ghs_0123456789abcdefghij",
    "ghr_0123456789abcdefghij",
    "github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN",
    "remote: https://ghp_0123456789abcdefghijKLMNOPqrstuvwxyz@github.com/o/r.git",
    "url = https://github_pat_11ABCDEFG0123456789_abcdefghijkl@github.com/o/r",
    "url: glpat-abcDEF_12-x",
    "gldt-abcdefghijklmnop",
    "sk_live_4eC39HqLyjWDarjtT1zdp7dc",
    "rk_live_0123456789abcdef",
    "whsec_0123456789abcdefghijklmnop",
    "AKIAIOSFODNN7EXAMPLE",
    "id ASIAY34FZKBOKMUTVV7A",
    "key=AIzaSyD-0123456789abcdefghijklmnopqrs",
    "sk-proj-abcdefghijklmnopqrstuvwxyz0123",
    "sk-ant-api03-abcdefghijklmnopqrstuvwxyz",
    "SG.abcdefghijklmnopqr.abcdefghijklmnopqrstuv",
    "xoxb-1234567890-abcdef",
    "xoxp-12345-67890abcde",
    "xoxa-2-0123456789",
    "https://hooks.slack.com/services/T0000/B0000/XXXXXXXX",
    "https://discord.com/api/webhooks/123456/abcDEF-ghi",
    "bot 123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw1",
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
    "url = https://anna:s3cretpw@example.com/repo.git",
    "postgres://app:pw@db.internal:5432/app",
    "https://:token123@host/x",
    "https://anna:pa/ss@example.com/x",
    "https://u:p@ss@host/x",
    "redis://:pw@cache:6379",
};

// Lines that only look like secrets, and must be sent.
inline constexpr std::array harmlessLines{
    "passwordless login is supported",
    "token: ${{ secrets.X }}",
    "password: ${DB_PASSWORD}",
    "<password>${db.password}</password>",
    "ghp_short",
    "AKIA123",
    "see https://example.com/path?a=b",
    "ssh://git@example.com:22/repo.git",
    "git@github.com:anna/repo.git",
    "http://localhost:8080/@scope/pkg",
    "https://example.com:8443/path",
    "Authorization: Bearer ${TOKEN}",
    "Bearer short",
    "the secret of good code",
    "The password must be at least 8 characters.",
    "int tokens = 5;",
    "const password = getPassword();",
    "def login(user, password=None):",
    "connect(host, password=password)",
    "if (password.isEmpty()) return;",
    "token: string;",
    "apiKey?: string;",
    "auth: true",
    "primaryKey: true",
    "password = os.environ['DB_PASSWORD']",
    "<input type=\"password\" name=\"password\">",
    "-----BEGIN CERTIFICATE-----",
    "-----BEGIN PUBLIC KEY-----",
    "---- BEGIN SSH2 PUBLIC KEY ----",
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGx0c3Rlc3RrZXlkYXRh user@host",
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    "commit 3f2a9c1e4b5d6f708192a3b4c5d6e7f809a1b2c3",
    "docker login --password-stdin < token.txt",
    "curl -u anna https://example.com",
};

// Files whose names say they hold secrets, whatever their content.
inline constexpr std::array secretFileNames{
    ".env.local", "deploy/prod.env", "config/secret/app.yml", "credentials/gcp.json", "ops/credential/x.txt",
    "netrc", "pgpass", "web/htpasswd", ".docker/config.json", ".kube/config", "token.json", "deploy_key",
    "tls/server.key", "release.jks", "app.keystore", "id_ed25519", "certs/server.pem", "infra/prod.tfvars",
};

}  // namespace zorvik::test
