// An independent writer of the signed text of runtime manifests, used by the
// tests to check the program's canonical writer. Reads a JSON file
// {"manifests": [...documents...], "values": [...any JSON...]} and prints a
// JSON object {"manifests": [texts], "values": [texts]}. Required as a
// module, it gives encode and signedText (the manifest signer uses them).
'use strict';
const fs = require('fs');

function encodeString(s) {
  let out = '"';
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c === 0x22) out += '\\"';
    else if (c === 0x5c) out += '\\\\';
    else if (c === 0x08) out += '\\b';
    else if (c === 0x09) out += '\\t';
    else if (c === 0x0a) out += '\\n';
    else if (c === 0x0c) out += '\\f';
    else if (c === 0x0d) out += '\\r';
    else if (c < 0x20) out += '\\u00' + c.toString(16).padStart(2, '0');
    else out += s[i];
  }
  return out + '"';
}

function encodeNumber(n) {
  if (!Number.isFinite(n)) throw new Error('non-finite number');
  // Integral values are written as the exact integer (JavaScript's own
  // conversion would switch to exponent form from 1e21 on).
  if (Number.isInteger(n)) return BigInt(n).toString();
  return String(n);
}

function encode(v) {
  if (v === null) return 'null';
  if (v === true) return 'true';
  if (v === false) return 'false';
  if (typeof v === 'number') return encodeNumber(v);
  if (typeof v === 'string') return encodeString(v);
  if (Array.isArray(v)) return '[' + v.map(encode).join(',') + ']';
  const keys = Object.keys(v).sort();  // UTF-16 code-unit order, whatever the insertion order
  return '{' + keys.map((k) => encodeString(k) + ':' + encode(v[k])).join(',') + '}';
}

function sortedSet(list) {
  return Array.from(new Set(list)).sort();
}

function componentForm(id, c) {
  const o = Object.create(null);
  o.id = id;
  o.display_name = c.display_name;
  o.kind = c.kind;
  o.url = c.url;
  o.sha256 = c.sha256;
  o.size_bytes = Math.trunc(c.size_bytes);
  if (Array.isArray(c.recommended_for) && c.recommended_for.length > 0) o.recommended_for = sortedSet(c.recommended_for);
  if (typeof c.required_for_engine === 'string') o.required_for_engine = c.required_for_engine;
  if (typeof c.version === 'string') o.version = c.version;
  if (c.metadata !== null && typeof c.metadata === 'object' && !Array.isArray(c.metadata)) {
    const m = Object.create(null);
    let n = 0;
    for (const k of Object.keys(c.metadata)) {
      if (typeof c.metadata[k] === 'string') { m[k] = c.metadata[k]; n++; }
    }
    if (n > 0) o.metadata = m;
  }
  if (typeof c.quant === 'string') o.quant = c.quant;
  if (typeof c.wer_ru === 'number') o.wer_ru = c.wer_ru;
  if (typeof c.speed === 'string') o.speed = c.speed;
  if (Array.isArray(c.languages) && c.languages.length > 0) o.languages = sortedSet(c.languages);
  for (const b of ['on_demand', 'convert_vocab_txt_to_json', 'bundled']) if (c[b] === true) o[b] = true;
  if (typeof c.bundle_subdir === 'string') o.bundle_subdir = c.bundle_subdir;
  return o;
}

function signedText(doc) {
  const o = Object.create(null);
  o.schema_version = doc.schema_version;
  o.version = doc.version;
  if (typeof doc.created_at === 'string') o.created_at = doc.created_at;
  if (typeof doc.base_url === 'string') o.base_url = doc.base_url;
  const comps = Object.create(null);
  for (const id of Object.keys(doc.components)) comps[id] = componentForm(id, doc.components[id]);
  o.components = comps;
  return encode(o);
}

module.exports = { encode, signedText };

if (require.main === module) {
  const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  process.stdout.write(JSON.stringify({
    manifests: input.manifests.map(signedText),
    values: input.values.map(encode),
  }));
}
