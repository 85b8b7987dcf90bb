// Reads the resources of a Windows PE file (PE32 or PE32+): the version
// resource and the application manifest. Throws an Error naming what is
// wrong when the file is not a PE file or a structure runs past its end.

const RT_VERSION = 16;
const RT_MANIFEST = 24;

function reader(buf) {
  const check = (off, n) => {
    if (off < 0 || off + n > buf.length) {
      throw new Error(`truncated PE file: ${n} bytes at ${off} past its end`);
    }
  };
  return {
    u16: (off) => (check(off, 2), buf.readUInt16LE(off)),
    u32: (off) => (check(off, 4), buf.readUInt32LE(off)),
    bytes: (off, n) => (check(off, n), buf.subarray(off, off + n)),
  };
}

// resources(BUF) → [{ type, id, lang, data }] with numeric type, id and
// language (named entries are skipped: Stridemark uses none).
export function resources(buf) {
  const r = reader(buf);
  if (r.u16(0) !== 0x5a4d) throw new Error('not a PE file: no MZ header');
  const pe = r.u32(0x3c);
  if (r.u32(pe) !== 0x4550) throw new Error('not a PE file: no PE signature');
  const sections = r.u16(pe + 6);
  const optSize = r.u16(pe + 20);
  const opt = pe + 24;
  const magic = r.u16(opt);
  const dirs = magic === 0x20b ? opt + 112 : magic === 0x10b ? opt + 96 : -1;
  if (dirs < 0) throw new Error(`unknown optional header magic 0x${magic.toString(16)}`);
  const rsrcRva = r.u32(dirs + 2 * 8);
  if (rsrcRva === 0) return [];

  const table = opt + optSize;
  const toOffset = (rva) => {
    for (let i = 0; i < sections; i++) {
      const s = table + 40 * i;
      const va = r.u32(s + 12);
      const size = Math.max(r.u32(s + 8), r.u32(s + 16));
      if (rva >= va && rva < va + size) return rva - va + r.u32(s + 20);
    }
    throw new Error(`RVA 0x${rva.toString(16)} is in no section`);
  };

  const base = toOffset(rsrcRva);
  // Each directory: 16-byte header, then named and numbered 8-byte entries.
  const entries = (off) => {
    const named = r.u16(base + off + 12);
    const ids = r.u16(base + off + 14);
    const list = [];
    for (let i = named; i < named + ids; i++) {
      const e = base + off + 16 + 8 * i;
      list.push({ id: r.u32(e), target: r.u32(e + 4) });
    }
    return list;
  };
  const subdir = (e) => {
    if (!(e.target & 0x80000000)) throw new Error('resource tree ends early');
    return e.target & 0x7fffffff;
  };

  const out = [];
  for (const t of entries(0)) {
    for (const n of entries(subdir(t))) {
      for (const l of entries(subdir(n))) {
        if (l.target & 0x80000000) throw new Error('resource tree too deep');
        const leaf = base + l.target;
        const data = r.bytes(toOffset(r.u32(leaf)), r.u32(leaf + 4));
        out.push({ type: t.id, id: n.id, lang: l.id, data });
      }
    }
  }
  return out;
}

// The version block tree: each node is wLength, wValueLength, wType, a
// NUL-terminated UTF-16 key, padding to 4 bytes, the value, padding, then
// children up to wLength.
function parseBlock(buf, off) {
  const r = reader(buf);
  const len = r.u16(off);
  const valueLen = r.u16(off + 2);
  const isText = r.u16(off + 4) === 1;
  let p = off + 6;
  let key = '';
  for (let c; (c = r.u16(p)) !== 0; p += 2) key += String.fromCharCode(c);
  p = (p + 2 + 3) & ~3;
  const valueBytes = isText ? valueLen * 2 : valueLen;
  const raw = r.bytes(p, valueBytes);
  const value = isText ? raw.toString('utf16le').replace(/\0+$/, '') : raw;
  p = (p + valueBytes + 3) & ~3;
  const end = off + len;
  const children = [];
  while (p < end) {
    const child = parseBlock(buf, p);
    children.push(child);
    p = (child.end + 3) & ~3;
  }
  return { key, value, children, end };
}

const dotted = (ms, ls) => [ms >>> 16, ms & 0xffff, ls >>> 16, ls & 0xffff].join('.');

// versionInfo(BUF) → { fileVersion, productVersion, strings } from the first
// version resource: the fixed versions as "a.b.c.d" and every StringFileInfo
// value by name. Throws when the file has no version resource.
export function versionInfo(buf) {
  const res = resources(buf).find((x) => x.type === RT_VERSION);
  if (!res) throw new Error('no version resource');
  const root = parseBlock(res.data, 0);
  if (root.key !== 'VS_VERSION_INFO') throw new Error(`version resource key is ${root.key}`);
  const fixed = root.value;
  if (fixed.length < 52 || fixed.readUInt32LE(0) !== 0xfeef04bd) {
    throw new Error('version resource has no VS_FIXEDFILEINFO');
  }
  const strings = {};
  for (const block of root.children.filter((c) => c.key === 'StringFileInfo')) {
    for (const table of block.children) {
      for (const s of table.children) strings[s.key] = s.value;
    }
  }
  return {
    fileVersion: dotted(fixed.readUInt32LE(8), fixed.readUInt32LE(12)),
    productVersion: dotted(fixed.readUInt32LE(16), fixed.readUInt32LE(20)),
    strings,
  };
}

// applicationManifest(BUF) → the text of the process manifest (RT_MANIFEST
// id 1), or undefined when there is none.
export function applicationManifest(buf) {
  const res = resources(buf).find((x) => x.type === RT_MANIFEST && x.id === 1);
  return res && res.data.toString('utf8');
}
