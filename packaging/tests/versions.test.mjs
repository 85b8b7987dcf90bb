import assert from 'node:assert/strict';
import { test } from 'node:test';
import { problems } from '../versions.mjs';

const goodManifest = `<assembly>
  <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
  <activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>
</assembly>`;

function facts(change = {}) {
  const base = {
    announced: '0.1.1',
    exe: {
      fileVersion: '0.1.1.0',
      productVersion: '0.1.1.0',
      strings: { FileVersion: '0.1.1', ProductVersion: '0.1.1', ProductName: 'Stridemark' },
    },
    exeManifest: goodManifest,
  };
  return { ...base, ...change, exe: { ...base.exe, ...change.exe } };
}

test('agreeing versions and a plain manifest pass', () => {
  assert.deepEqual(problems(facts()), []);
});

test('each disagreement is reported', () => {
  const strings = (s) => ({ exe: { strings: { ...facts().exe.strings, ...s } } });
  const cases = [
    [{ announced: '0.1.2' }, /FileVersion \(fixed\)/],
    [{ announced: 'v0.1.1' }, /not MAJOR.MINOR.PATCH/],
    [{ exe: { fileVersion: '0.1.0.0' } }, /FileVersion \(fixed\)/],
    [{ exe: { productVersion: '0.1.1.1' } }, /ProductVersion \(fixed\)/],
    [strings({ FileVersion: '0.1.0' }), /FileVersion string/],
    [strings({ ProductVersion: '0.1.1.0' }), /ProductVersion string/],
    [strings({ ProductName: undefined }), /ProductName/],
    [{ exeManifest: undefined }, /no application manifest/],
    [{ exeManifest: goodManifest.replace('asInvoker', 'requireAdministrator') }, /execution level/],
    [{ exeManifest: goodManifest.replace('asInvoker', 'highestAvailable') }, /execution level/],
    [{ exeManifest: goodManifest + '<requestedExecutionLevel level="asInvoker"/>' }, /execution level/],
    [{ exeManifest: goodManifest.replace('UTF-8', 'Legacy') }, /activeCodePage/],
  ];
  for (const [change, want] of cases) {
    const got = problems(facts(change));
    assert.equal(got.length >= 1, true, `no problem found for ${JSON.stringify(change)}`);
    assert.match(got.join('\n'), want);
  }
});
