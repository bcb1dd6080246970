#!/usr/bin/python3
"""An SMTP sink on 127.0.0.1 for the tests (aiosmtpd). With --cert/--key it offers STARTTLS and
requires it before mail; without, it offers none. Each delivered mail goes to OUT/mail-N.eml
(envelope sender and recipients in OUT/mail-N.env), renamed into place when complete. Writes its
port to OUT/port when listening; ends after --lifetime seconds."""
import argparse, asyncio, os, socket, ssl, time

from aiosmtpd.controller import Controller

p = argparse.ArgumentParser()
p.add_argument('--cert')
p.add_argument('--key')
p.add_argument('--out', required=True)
p.add_argument('--lifetime', type=float, default=120)
a = p.parse_args()


def place(name, data):
    tmp = os.path.join(a.out, '.' + name + '.tmp')
    with open(tmp, 'wb') as f:
        f.write(data)
    os.rename(tmp, os.path.join(a.out, name))


class Handler:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        n = Handler.count
        place('mail-%d.env' % n, ('%s\n%s\n' % (envelope.mail_from, ','.join(envelope.rcpt_tos))).encode())
        place('mail-%d.eml' % n, envelope.original_content)
        return '250 OK'


tls = None
if a.cert:
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(a.cert, a.key)

sock = socket.socket()
sock.bind(('127.0.0.1', 0))
port = sock.getsockname()[1]
sock.close()
controller = Controller(Handler(), hostname='127.0.0.1', port=port, tls_context=tls,
                        require_starttls=tls is not None, server_hostname='mail.quillmere.example')
controller.start()
place('port', str(port).encode())
time.sleep(a.lifetime)
controller.stop()
