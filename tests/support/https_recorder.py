#!/usr/bin/python3
"""An HTTPS server on 127.0.0.1 for the tests: records each request (request line, headers and
body, bytes as received) in OUT/request-N.txt, renamed into place when complete, and each
connection that ended without a request (failed handshake, or the client left) as
OUT/no-request-N. With --hold it answers a request only once OUT/release
exists. Writes its port to OUT/port when listening; ends after --lifetime seconds."""
import argparse, os, socket, ssl, threading, time

p = argparse.ArgumentParser()
p.add_argument('--cert', required=True)
p.add_argument('--key', required=True)
p.add_argument('--out', required=True)
p.add_argument('--hold', action='store_true')
p.add_argument('--lifetime', type=float, default=120)
a = p.parse_args()

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(a.cert, a.key)
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(16)
listener.settimeout(0.5)
counter = {'request': 0, 'none': 0}
lock = threading.Lock()


def place(name, data):
    tmp = os.path.join(a.out, '.' + name + '.tmp')
    with open(tmp, 'wb') as f:
        f.write(data)
    os.rename(tmp, os.path.join(a.out, name))


def no_request():
    with lock:
        counter['none'] += 1
        n = counter['none']
    place('no-request-%d' % n, b'')


def serve(raw):
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        no_request()
        raw.close()
        return
    data = b''
    try:
        conn.settimeout(30)
        while b'\r\n\r\n' not in data:
            chunk = conn.recv(65536)
            if not chunk:
                no_request()
                return
            data += chunk
        head, _, body = data.partition(b'\r\n\r\n')
        length = 0
        for line in head.split(b'\r\n')[1:]:
            name, _, value = line.partition(b':')
            if name.strip().lower() == b'content-length':
                length = int(value.strip())
        while len(body) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            body += chunk
        with lock:
            counter['request'] += 1
            n = counter['request']
        place('request-%d.txt' % n, head + b'\r\n\r\n' + body)
        if a.hold:
            end = time.time() + a.lifetime
            while not os.path.exists(os.path.join(a.out, 'release')) and time.time() < end:
                time.sleep(0.01)
        conn.sendall(b'HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n')
    except OSError:
        if b'\r\n\r\n' not in data:
            no_request()
    finally:
        conn.close()


place('port', str(listener.getsockname()[1]).encode())
end = time.time() + a.lifetime
while time.time() < end:
    try:
        raw, _ = listener.accept()
    except socket.timeout:
        continue
    threading.Thread(target=serve, args=(raw,), daemon=True).start()
