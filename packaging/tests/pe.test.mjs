// The PE resource reader, on the shipped exe named by STRIDEMARK_EXE.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { applicationManifest, resources, versionInfo } from '../lib/pe.mjs';

const exe = process.env.STRIDEMARK_EXE;
const skip = exe ? false : 'set STRIDEMARK_EXE to a built stridemark.exe';

test('reads the version resource and the application manifest', { skip }, () => {
  const buf = readFileSync(exe);
  const v = versionInfo(buf);
  assert.match(v.fileVersion, /^\d+\.\d+\.\d+\.0$/);
  assert.equal(v.productVersion, v.fileVersion);
  assert.equal(v.strings.ProductName, 'Stridemark');
  assert.equal(v.strings.OriginalFilename, 'stridemark.exe');
  assert.equal(`${v.strings.ProductVersion}.0`, v.fileVersion);
  assert.match(applicationManifest(buf), /^<\?xml/);
  // The exe's icon: an icon group (14) and its images (3).
  const types = new Set(resources(buf).map((r) => r.type));
  assert.ok(types.has(14) && types.has(3), `resource types ${[...types]}`);
});

test('a file cut inside its version resource is refused, not misread', { skip }, () => {
  const buf = readFileSync(exe);
  const at = buf.indexOf(Buffer.from('VS_VERSION_INFO', 'utf16le'));
  assert.ok(at > 0);
  assert.throws(() => versionInfo(buf.subarray(0, at + 8)), /truncated/);
});

test('files that are not PE files are refused', () => {
  for (const [bytes, why] of [
    [Buffer.alloc(0), /truncated/],
    [Buffer.from('#!/bin/sh\necho hi\n'), /no MZ header/],
    [Buffer.concat([Buffer.from('MZ'), Buffer.alloc(0x3e)]), /no PE signature/],
  ]) {
    assert.throws(() => resources(bytes), why);
  }
});
