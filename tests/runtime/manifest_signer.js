// An independent signer of test manifests: the signed text comes from
// canonical_reference.js, the signature from node's Ed25519. Reads a JSON
// file
//   {"keys": ["new", "old", ...],
//    "documents": [{"name": ..., "doc": {... no "signature" ...}, "key": "new",
//                   "over": "canonical" | "text", "signature": optional text},
//                  {"name": ..., "raw": base64 bytes, "key": "new"}]}
// makes a fresh key pair per name and prints
//   {"keys": {"<name>": {"public": base64 of the 32 raw bytes, "pem": SPKI PEM}},
//    "bodies": {"<name>": the document text with its "signature"},
//    "signed": {"<name>": the exact text that was signed},
//    "signatures": {"<name>": base64 of the signature}}
// "over": "text" signs the document's own JSON text instead of the canonical
// text; "signature" puts that text in place of a real signature. A document
// with "raw" signs those bytes as they stand (any bytes, JSON or not) and
// appears in "signatures" only.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { signedText } = require(path.join(__dirname, 'canonical_reference.js'));

const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const pairs = {};
const keys = {};
for (const name of input.keys || []) {
  const pair = crypto.generateKeyPairSync('ed25519');
  pairs[name] = pair;
  const der = pair.publicKey.export({ format: 'der', type: 'spki' });
  keys[name] = {
    public: der.subarray(der.length - 32).toString('base64'),
    pem: pair.publicKey.export({ format: 'pem', type: 'spki' }),
  };
}
const bodies = {};
const signed = {};
const signatures = {};
for (const d of input.documents || []) {
  if (d.raw !== undefined) {
    const pair = pairs[d.key];
    if (!pair) throw new Error('no key named ' + d.key);
    signatures[d.name] = crypto.sign(null, Buffer.from(d.raw, 'base64'), pair.privateKey).toString('base64');
    continue;
  }
  const doc = JSON.parse(JSON.stringify(d.doc));
  delete doc.signature;
  const text = d.over === 'text' ? JSON.stringify(doc, null, 2) : signedText(doc);
  let signature = d.signature;
  if (signature === undefined) {
    const pair = pairs[d.key];
    if (!pair) throw new Error('no key named ' + d.key);
    signature = crypto.sign(null, Buffer.from(text, 'utf8'), pair.privateKey).toString('base64');
  }
  doc.signature = signature;
  bodies[d.name] = JSON.stringify(doc, null, 2);
  signed[d.name] = text;
  signatures[d.name] = signature;
}
process.stdout.write(JSON.stringify({ keys, bodies, signed, signatures }));
