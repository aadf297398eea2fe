#!/usr/bin/python3
"""A real SMTP server for the mail tests (aiosmtpd), on a free loopback port.

Usage: smtp_sink.py DIR [--user NAME --password WORD] [--refuse DOMAIN] [--auth-plain]
                      [--server-wording] [--tls CERT KEY [--implicit-tls | --broken-tls]]

Writes DIR/port once it listens. Every received message goes to DIR/N.eml (the data as received,
dot-stuffing undone) and DIR/N.txt, a summary of what Python's email package parses from it, one
tab-separated record per line:
  mail_from ADDRESS | rcpt ADDRESS | login NAME | mechanism NAME | tls 0|1
  header NAME VALUE            (raw value; CR LF, LF and TAB written as \\r \\n \\t)
  date EPOCH OFFSET_SECONDS     (from the Date header)
  multipart CONTENT_TYPE
  part CONTENT_TYPE CTE CHARSET FILENAME HEX_OF_DECODED_PAYLOAD
  defects COUNT
Recipients in --refuse's domain get 550.

AUTH LOGIN prompts "Username:" and "Password:" unless --server-wording keeps aiosmtpd's own
("User Name"); AUTH PLAIN is offered only with --auth-plain. --tls offers STARTTLS with the
certificate chain CERT and key KEY; --implicit-tls speaks TLS from the first byte instead;
--broken-tls offers STARTTLS with a context that cannot agree on any protocol a current client
accepts, so the handshake fails.
"""
import argparse
import asyncio
import email
import email.policy
import email.utils
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def esc(text):
    return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t")


class Handler:
    def __init__(self, folder, refuse):
        self.folder = folder
        self.refuse = refuse
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse and address.lower().endswith("@" + self.refuse):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        data = envelope.original_content if envelope.original_content is not None else envelope.content
        if isinstance(data, str):
            data = data.encode("latin-1")
        with open(base + ".eml.tmp", "wb") as f:
            f.write(data)
        lines = ["mail_from\t" + esc(envelope.mail_from)]
        lines += ["rcpt\t" + esc(r) for r in envelope.rcpt_tos]
        login = getattr(session, "quillora_login", None)
        if login is not None:
            lines.append("login\t" + esc(login.decode("latin-1")))
            lines.append("mechanism\t" + session.quillora_mechanism)
        lines.append("tls\t%d" % (1 if session.ssl is not None else 0))
        msg = email.message_from_bytes(data, policy=email.policy.compat32)
        for name, value in msg.raw_items():
            lines.append("header\t%s\t%s" % (esc(name), esc(str(value))))
        if msg["Date"]:
            parsed = email.utils.parsedate_tz(msg["Date"])
            if parsed:
                lines.append("date\t%d\t%d" % (email.utils.mktime_tz(parsed), parsed[9] or 0))
        defects = len(msg.defects)
        for part in msg.walk():
            defects += len(part.defects)
            if part.is_multipart():
                lines.append("multipart\t" + part.get_content_type())
                continue
            payload = part.get_payload(decode=True) or b""
            lines.append("part\t%s\t%s\t%s\t%s\t%s" % (
                part.get_content_type(), esc(str(part.get("Content-Transfer-Encoding", ""))),
                part.get_content_charset() or "", esc(part.get_filename() or "-"), payload.hex()))
        lines.append("defects\t%d" % defects)
        with open(base + ".txt.tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(base + ".eml.tmp", base + ".eml")
        os.rename(base + ".txt.tmp", base + ".txt")
        return "250 Message accepted for delivery"


class StandardSMTP(SMTP):
    # The prompts most servers send for AUTH LOGIN.
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--refuse")
    ap.add_argument("--auth-plain", action="store_true")
    ap.add_argument("--server-wording", action="store_true")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--implicit-tls", action="store_true")
    ap.add_argument("--broken-tls", action="store_true")
    args = ap.parse_args()

    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        if args.broken_tls:
            context.minimum_version = ssl.TLSVersion.MINIMUM_SUPPORTED
            context.maximum_version = ssl.TLSVersion.TLSv1

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and args.user is not None
              and auth_data.login == args.user.encode("latin-1")
              and auth_data.password == (args.password or "").encode("latin-1"))
        if ok:
            session.quillora_login = auth_data.login
            session.quillora_mechanism = mechanism
        return AuthResult(success=ok, handled=False)

    handler = Handler(args.folder, args.refuse)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    kind = SMTP if args.server_wording else StandardSMTP
    starttls = context if context is not None and not args.implicit_tls else None
    factory = lambda: kind(handler, decode_data=False, hostname="sink.test", authenticator=authenticator,
                           auth_require_tls=False, auth_exclude_mechanism=[] if args.auth_plain else ["PLAIN"],
                           data_size_limit=64 << 20, tls_context=starttls, require_starttls=False, loop=loop)
    implicit = context if args.implicit_tls else None
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0, ssl=implicit))
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(args.folder, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(args.folder, "port.tmp"), os.path.join(args.folder, "port"))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
