#pragma once

// A long-running filter driver ("process", protocol version 2) for the tests that
// run git's filter drivers: a python script, written to a file of the test's own
// and started as "/usr/bin/python3 <script> <log>".

namespace zorvik::test {

// A long-running filter (protocol version 2) that stores base64 and checks out
// the decoded bytes. It logs its start and every command; a path with "bad" in it
// gets "status=error", one with "abort" "status=abort", and one with "die" ends the
// process without an answer.
inline constexpr char kProcessScript[] = R"(import base64, sys
inp, out = sys.stdin.buffer, sys.stdout.buffer
log = open(sys.argv[1], 'a')
def read():
    head = inp.read(4)
    if len(head) < 4:
        sys.exit(0)
    n = int(head, 16)
    return None if n == 0 else inp.read(n - 4)
def write(data):
    out.write(b'%04x' % (len(data) + 4) + data)
def flush():
    out.write(b'0000')
    out.flush()
def lines():
    found = []
    while True:
        p = read()
        if p is None:
            return found
        found.append(p.rstrip(b'\n'))
log.write('start\n')
log.flush()
if lines() != [b'git-filter-client', b'version=2']:
    sys.exit(1)
write(b'git-filter-server\n')
write(b'version=2\n')
flush()
for c in lines():
    if c in (b'capability=clean', b'capability=smudge'):
        write(c + b'\n')
flush()
while True:
    meta = dict(l.split(b'=', 1) for l in lines())
    data = b''
    while True:
        p = read()
        if p is None:
            break
        data += p
    command, path = meta[b'command'].decode(), meta[b'pathname'].decode()
    log.write(command + ' ' + path + '\n')
    log.flush()
    if 'bad' in path:
        write(b'status=error\n')
        flush()
        continue
    if 'abort' in path:
        write(b'status=abort\n')
        flush()
        continue
    if 'die' in path:
        sys.exit(3)
    result = base64.b64encode(data) + b'\n' if command == 'clean' else base64.b64decode(data)
    write(b'status=success\n')
    flush()
    for i in range(0, len(result), 65516):
        write(result[i:i + 65516])
    flush()
    flush()
)";

}  // namespace zorvik::test
