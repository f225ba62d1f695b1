#!/usr/bin/env python3
"""Prints the dictation rows of a history database as JSON, each text field
opened with the data key (AES-256-GCM: Base64 of nonce | ciphertext | tag),
with the path of its kept recording and its source file name (or nulls).

    history_rows.py <transcriptions.db> <keyring item file> [options]
    history_rows.py <transcriptions.db> --password <.master_password.json> [options]

With --password the key is derived from the password read from standard input
(one line) with PBKDF2-HMAC-SHA-256 at 600000 iterations (or
VARNEL_TEST_KDF_ITERATIONS, as the crash tests' children derive) and the
configuration's salt, and checked against its "verification_hash" first.
Options: --terms adds the term table's opened patterns and replacements;
--prefs <preferences.json> adds the sensitive settings ("<key>_encrypted")
opened.
"""
import base64
import hashlib
import hmac
import json
import os
import sqlite3
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

ITERATIONS = int(os.environ.get("VARNEL_TEST_KDF_ITERATIONS") or 600000)


def opened(key, stored):
    if stored is None or stored == "":
        return stored
    try:
        sealed = base64.b64decode(stored, validate=True)
        return AESGCM(key).decrypt(sealed[:12], sealed[12:], None).decode("utf-8")
    except Exception:  # not sealed under this key
        return None


def machine_key(path):
    with open(path, encoding="ascii") as f:
        key = base64.b64decode(f.read().strip(), validate=True)
    if len(key) != 32:
        sys.exit("the machine key is %d bytes, not 32" % len(key))
    return key


def password_key(config_path):
    with open(config_path, encoding="utf-8") as f:
        config = json.load(f)
    password = sys.stdin.readline().rstrip("\n").encode("utf-8")
    salt = base64.b64decode(config["salt"], validate=True)
    key = hashlib.pbkdf2_hmac("sha256", password, salt, ITERATIONS, 32)
    check = hashlib.sha256(key + base64.b64decode(config["verification_salt"], validate=True)).digest()
    if not hmac.compare_digest(check, base64.b64decode(config["verification_hash"], validate=True)):
        sys.exit("the password does not match the configuration's verification_hash")
    return key


def main():
    args = sys.argv[1:]
    db_path = args.pop(0)
    if not os.path.exists(db_path) and "--prefs" not in args:  # opened lazily: no row has been saved
        print(json.dumps({"rows": []}))
        return
    if args[0] == "--password":
        key = password_key(args[1])
    else:
        key = machine_key(args[0])
    args = args[2:] if args[0] == "--password" else args[1:]
    out = {"rows": []}
    if os.path.exists(db_path):  # opened lazily: no row has been saved
        db = sqlite3.connect("file:%s?mode=ro" % db_path, uri=True, timeout=10)
        query = ("SELECT id, encrypted, text, audio_path, source_file_name, raw_before_rescore "
                 "FROM transcriptions ORDER BY id")
        for row_id, encrypted, text, audio_path, source_file_name, raw in db.execute(query):
            out["rows"].append({"id": row_id, "encrypted": encrypted, "stored": text, "text": opened(key, text),
                                "audio_path": audio_path, "source_file_name": source_file_name,
                                "raw_before_rescore": opened(key, raw) if raw else None})
        if "--terms" in args:
            out["terms"] = [{"id": i, "encrypted": e, "pattern": opened(key, p) if e else p,
                             "replacement": opened(key, r) if e else r}
                            for i, e, p, r in db.execute(
                                "SELECT id, encrypted, pattern, replacement FROM term_replacements ORDER BY id")]
    if "--prefs" in args:
        with open(args[args.index("--prefs") + 1], encoding="utf-8") as f:
            prefs = json.load(f)
        out["prefs"] = {k[:-len("_encrypted")]: opened(key, v) for k, v in prefs.items()
                        if k.endswith("_encrypted") and isinstance(v, str)}
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    main()
