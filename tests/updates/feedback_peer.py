#!/usr/bin/python3
"""A scripted feedback server on 127.0.0.1 (standard library only).

Usage: feedback_peer.py SCRIPT RECORD KEYFILE

SCRIPT is a JSON list with one answer per attempt (the last one repeats):
  {"status": 201, "body": "...", "reason": "...", "delay_ms": 0, "close": false}
delay_ms holds the response head back; close stops listening before that
answer goes out, so every later attempt is refused. Every request is appended to RECORD as
one JSON line: the path, the headers, the multipart fields in order (name,
file name, content type, text or base64 of the bytes) and whether the
signature header is the HMAC-SHA256 of the meta field keyed with the UTF-8 of
KEYFILE's hexadecimal text. The port is printed on the first line of stdout.
"""
import base64
import email.parser
import email.policy
import hashlib
import hmac
import http.server
import json
import socket
import sys
import threading
import time

SCRIPT_PATH, RECORD_PATH, KEY_PATH = sys.argv[1:4]
with open(SCRIPT_PATH, encoding="utf-8") as f:
    SCRIPT = json.load(f)
LOCK = threading.Lock()
COUNT = [0]


def parse_form(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    fields = []
    for part in message.iter_parts():
        payload = part.get_payload(decode=True) or b""
        field = {
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "content_type": part.get_content_type(),
        }
        if field["filename"] is None:
            field["text"] = payload.decode("utf-8")
        else:
            field["base64"] = base64.b64encode(payload).decode()
        fields.append(field)
    return fields


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        with LOCK:
            attempt = COUNT[0]
            COUNT[0] += 1
        answer = SCRIPT[min(attempt, len(SCRIPT) - 1)]
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        fields = parse_form(self.headers.get("Content-Type", ""), body)
        with open(KEY_PATH, "rb") as f:
            key = f.read().strip()
        meta = next((x.get("text", "") for x in fields if x["name"] == "meta"), "")
        expected = hmac.new(key, meta.encode("utf-8"), hashlib.sha256).hexdigest()
        record = {
            "attempt": attempt + 1,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "fields": fields,
            "signature_ok": hmac.compare_digest(expected, self.headers.get("X-Feedback-Signature", "")),
        }
        with LOCK, open(RECORD_PATH, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")
        if answer.get("close"):
            # The client tries again only after this answer: once the socket
            # no longer listens, that attempt is refused, whenever the serving
            # loop itself ends.
            SERVER.socket.shutdown(socket.SHUT_RDWR)
            threading.Thread(target=SERVER.shutdown).start()
        time.sleep(answer.get("delay_ms", 0) / 1000.0)
        payload = answer.get("body", "").encode("utf-8")
        try:
            self.send_response(answer.get("status", 200), answer.get("reason"))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(payload)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass


SERVER = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
SERVER.daemon_threads = True
print(SERVER.server_address[1], flush=True)
SERVER.serve_forever()
SERVER.server_close()
# Refuse from now on; stay until the test ends us.
while True:
    time.sleep(60)
