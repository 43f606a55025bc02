#!/usr/bin/python3
"""SMTP server for the tests: implicit TLS, AUTH LOGIN/PLAIN, every message
kept in a folder with its parts decoded by Python's own e-mail parser.

Usage: servidor_smtp.py <cert.pem> <key.pem> <folder>
Account: SMTP_USUARIO / SMTP_SENHA (environment). Prints "PORTA <n>".
"""
import email
import email.policy
import os
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

cert, key, pasta = sys.argv[1:4]
usuario = os.environ["SMTP_USUARIO"].encode()
senha = os.environ["SMTP_SENHA"].encode()
contador = [0]


def autenticar(server, session, envelope, mechanism, auth_data):
    with open(os.path.join(pasta, "auth.log"), "a") as f:
        f.write(mechanism + "\n")
    if isinstance(auth_data, LoginPassword) and auth_data.login == usuario and auth_data.password == senha:
        return AuthResult(success=True)
    if isinstance(auth_data, LoginPassword) and auth_data.login == b"recusa-username":
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Username and Password not accepted")
    return AuthResult(success=False, handled=False)


class Guardar:
    async def handle_DATA(self, server, session, envelope):
        contador[0] += 1
        base = os.path.join(pasta, "msg%d" % contador[0])
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        msg = email.message_from_bytes(envelope.original_content or envelope.content,
                                       policy=email.policy.default)
        linhas = [
            "mail_from: " + envelope.mail_from,
            "rcpt_tos: " + ",".join(envelope.rcpt_tos),
            "from: " + str(msg["From"]),
            "reply_to: " + str(msg["Reply-To"]),
            "to: " + str(msg["To"]),
            "subject: " + str(msg["Subject"]),
            "auth: " + str(session.authenticated),
        ]
        n = 0
        for parte in msg.walk():
            if parte.is_multipart():
                continue
            if parte.get_filename():
                n += 1
                linhas.append("anexo: %s|%s" % (parte.get_filename(), parte.get_content_type()))
                with open(base + "-anexo%d.bin" % n, "wb") as f:
                    f.write(parte.get_payload(decode=True))
            elif parte.get_content_type() == "text/plain":
                linhas.append("texto_charset: " + str(parte.get_content_charset()))
                with open(base + "-texto.txt", "w", encoding="utf-8", newline="") as f:
                    f.write(parte.get_content())
        with open(base + ".txt", "w", encoding="utf-8") as f:
            f.write("\n".join(linhas) + "\n")
        return "250 Message accepted for delivery"


contexto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
contexto.load_cert_chain(cert, key)
s = socket.socket()
s.bind(("127.0.0.1", 0))
porta = s.getsockname()[1]
s.close()
controlador = Controller(Guardar(), hostname="127.0.0.1", port=porta, ssl_context=contexto,
                         authenticator=autenticar, auth_require_tls=False,
                         auth_exclude_mechanism=["CRAM-MD5"])
controlador.start()
fim = threading.Event()
signal.signal(signal.SIGTERM, lambda *a: fim.set())
print("PORTA %d" % porta, flush=True)
fim.wait()
controlador.stop()
