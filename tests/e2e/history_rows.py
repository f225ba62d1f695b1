#!/usr/bin/env python3
"""Prints the dictation rows of a history database as JSON, each text field
opened with the machine key from its keyring file (AES-256-GCM: Base64 of
nonce | ciphertext | tag), with the path of its kept recording (or null).

    history_rows.py <transcriptions.db> <keyring item file>
"""
import base64
import json
import os
import sqlite3
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def opened(key, stored):
    if stored is None or stored == "":
        return stored
    try:
        sealed = base64.b64decode(stored, validate=True)
        return AESGCM(key).decrypt(sealed[:12], sealed[12:], None).decode("utf-8")
    except Exception:  # not sealed under this key
        return None


def main():
    db_path, key_path = sys.argv[1], sys.argv[2]
    if not os.path.exists(db_path):  # opened lazily: no row has been saved
        print(json.dumps({"rows": []}))
        return
    with open(key_path, encoding="ascii") as f:
        key = base64.b64decode(f.read().strip(), validate=True)
    if len(key) != 32:
        sys.exit("the machine key is %d bytes, not 32" % len(key))
    db = sqlite3.connect("file:%s?mode=ro" % db_path, uri=True, timeout=10)
    rows = []
    query = "SELECT id, encrypted, text, audio_path FROM transcriptions ORDER BY id"
    for row_id, encrypted, text, audio_path in db.execute(query):
        rows.append({"id": row_id, "encrypted": encrypted, "stored": text, "text": opened(key, text),
                     "audio_path": audio_path})
    print(json.dumps({"rows": rows}, ensure_ascii=False))


if __name__ == "__main__":
    main()
