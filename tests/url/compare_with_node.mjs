// Differential test: runs url_probe (our parser) and Node's URL class on the
// same inputs and compares every component.
//
//   node compare_with_node.mjs <path to url_probe> [--verbose] [--seed N] [--count N]
//
// A disagreement is "explained" only when it is a deliberate narrowing of our
// parser, checked here independently of the probe's own claim:
//   idna_host: we refuse a host that needs IDNA processing (non-ASCII after
//     percent-decoding, or an "xn--" label); Node maps it. Counted as explained
//     only when Node accepted the address and Node's own host parser turns the
//     text we refused into exactly the host Node's result has.
//   node_*: places where Node 20 (Ada 2.9) departs from the standard (see
//     NODE_DEVIATIONS); each is recognised from the input and Node's own
//     answers, never from the probe's claims.
// The reference implementation of the standard (the whatwg-url package)
// agrees with us on all of them. Every other disagreement is unexplained and fails
// the run.

import { spawnSync } from 'node:child_process';

const probePath = process.argv[2];
const verbose = process.argv.includes('--verbose');
if (!probePath) {
  console.error('usage: node compare_with_node.mjs <url_probe> [--verbose] [--seed N] [--count N]');
  process.exit(2);
}

const RELEASE_HOST = 'releases.orvanekell.com';
const MANIFEST = `https://${RELEASE_HOST}/patches/platform/win-x64/latest.json`;

// ---------------------------------------------------------------------------
// (a) the addresses of the feed and archive policy tables

function policyCases() {
  const feeds = [
    `https://${RELEASE_HOST}/patches/platform`,
    `HTTPS://${RELEASE_HOST}/patches/beta/`,
    `https://${RELEASE_HOST}:443/patches/beta`,
    `https://${RELEASE_HOST}:8443/patches/beta`,
    `http://${RELEASE_HOST}/patches/beta`,
    `https://${RELEASE_HOST}/patches`,
    `https://${RELEASE_HOST}/other/patches/x`,
    `https://${RELEASE_HOST}/patches/../x`,
    `https://${RELEASE_HOST}/patches/a..b`,
    `https://user@${RELEASE_HOST}/patches/beta`,
    `https://${RELEASE_HOST}/patches/beta?q=1`,
    `https://${RELEASE_HOST}/patches/beta#f`,
    `https://other.example/patches/beta`,
    `https://RELEASES.OrvaneKell.com/patches/beta`,
  ];
  const cases = [];
  for (const feed of feeds) {
    cases.push({ input: feed });
    cases.push({ input: feed + '/' });
    cases.push({ input: 'win-x64/latest.json', base: feed + '/' });
    cases.push({ input: 'win-x64/latest.json', base: feed });
  }
  const archives = [
    `https://${RELEASE_HOST}/files/client.zip`,
    'builds/client.zip',
    'builds/2.4.0.zip',
    `https://${RELEASE_HOST}:443/files/client.zip`,
    `https://${RELEASE_HOST}:8443/files/client.zip`,
    `http://${RELEASE_HOST}/files/client.zip`,
    'https://other.example/files/client.zip',
    `https://${RELEASE_HOST}/files/client.zip?x=1`,
    'http://127.0.0.1/files/client.zip',
    '../../../x.zip',
    '//other.example/x.zip',
    '\\\\other.example\\x.zip',
    'https:other.zip',
    'https:\\\\other.example/x.zip',
  ];
  for (const archive of archives) cases.push({ input: archive, base: MANIFEST });
  cases.push({ input: MANIFEST + '.sig' });
  return cases;
}

// ---------------------------------------------------------------------------
// (b) hand-picked cases for the hard parts

function handPickedCases() {
  const absolute = [
    // IPv4 forms
    'http://0x7f.1/', 'http://2130706433/', 'http://127.1/', 'http://1.2.3.4.5/',
    'http://1.2.3.4./', 'http://1.2.3.4../', 'http://0x7F.0.0.1/', 'http://0177.0.0.1/',
    'http://0x/', 'http://0x.0x.0/', 'http://00/', 'http://09/', 'http://1.2.3.09/',
    'http://1.2.3.0x/', 'http://foo.09/', 'http://foo.0x/', 'http://foo.1/', 'http://1.foo/',
    'http://4294967295/', 'http://4294967296/', 'http://0xffffffff/', 'http://0x100000000/',
    'http://1.16777215/', 'http://1.16777216/', 'http://1.1.65535/', 'http://1.1.65536/',
    'http://256.0.0.1/', 'http://1.256.0.1/', 'http://999999999999999999999999.1/',
    'http://0x000000000000000000007f.1/', 'http://%30%78%37%66.1/', 'http://１２７.0.0.1/',
    'http://./', 'http://../', 'http://.../', 'http://0..0/', 'http://1.2.3/', 'http://1.2/',
    // IPv6 forms
    'http://[::ffff:1.2.3.4]/', 'http://[1:0:0:2::3:0]/', 'http://[0:0:1:0:0:1:0:0]/',
    'http://[::1.2.3.4]/', 'http://[::]/', 'http://[::0:0]/', 'http://[1::]/', 'http://[::1]:8080/',
    'http://[1:2:3:4:5:6:7:8]/', 'http://[1:2:3:4:5:6:7::]/', 'http://[::1:2:3:4:5:6:7]/',
    'http://[1:2:3:4:5:6:7:8:9]/', 'http://[1:2:3:4:5:6:1.2.3.4]/', 'http://[1:2:3:4:5:6:7:1.2.3.4]/',
    'http://[::1.2.3]/', 'http://[::1.2.3.4.5]/', 'http://[::01.2.3.4]/', 'http://[::1.2.3.256]/',
    'http://[1::2::3]/', 'http://[:1]/', 'http://[1:]/', 'http://[12345::]/', 'http://[0ABC::DEF]/',
    'http://[::1]x/', 'http://[::1/', 'http://::1]/', 'http://[%3A%3A1]/', 'http://[::1%251]/',
    'http://[0:0:0:0:0:ffff:7f00:1]/', 'http://[a:0:0:b:0:0:0:c]/', 'http://[a:0:b:0:c:0:d:0]/',
    // percent-encoded and forbidden host code points
    'http://%41%42c.com/', 'http://a%2Eb/', 'http://%2e/', 'http://a%00b/', 'http://a%25b/',
    'http://a%7Fb/', 'http://a b/', 'http://a<b/', 'http://a^b/', 'http://a|b/', 'http://a%zzb/',
    'http://%C3%B1/', 'http://%FF/', 'http://ñ/', 'http://xn--zca/', 'http://XN--ZCA.com/',
    'http://xn--/', 'http://xn--a.com/', 'http://a.xn--nxasmq6b.com/', 'http://a\u00adb/',
    'http://\uFFFD/', 'http://ß.de/', 'http://ＥＸＡＭＰＬＥ.com/', 'http://a%E3%80%82b/',
    // dot segments
    'http://h/a/%2e%2E/b', 'http://h/a/.%2e/b', 'http://h/a/%2e./b', 'http://h/a/%2E/b',
    'http://h/a/../../../b', 'http://h/a/b/..', 'http://h/a/b/.', 'http://h/..', 'http://h/a/..%2f/b',
    'http://h/a%2e%2E/b/%2E./c', 'http://h/./.././', 'http://h/%2e%2e%2e/',
    // backslashes, tabs and newlines, surrounding controls
    'http:\\\\h\\a\\b', 'http:/\\/\\h/', 'http:\\/h/', 'sc:\\x', 'sc://h/a\\b',
    'ht\ttp://h\n/a\rb', '\u0000http://h/\u0001 ', '  http://h/ \t', 'http://h/a\u0000b',
    'http://h\t.com/', 'http://h/\u007f', 'http://h/\u0085',
    // user information
    'http://user@h@i/', 'http://a:b:c@h/', 'http://a:b@/', 'http://@h/', 'http://:@h/',
    'http://a@:80/', 'http://u%40x:p%3Ay@h/', 'http://u ser:p^a|s@h/', 'http://ü:ö@h/',
    'http://a@b@c@d/', 'http://:p@h/', 'http://u:@h/', 'https://@releases.x/', 'http://a:b@h:99/',
    // ports
    'http://h:0/', 'http://h:65535/', 'http://h:65536/', 'https://h:443/', 'http://h:443/',
    'http://h:/', 'http://h:80/', 'http://h:0080/', 'http://h:-1/', 'http://h:8a/', 'http://h::80/',
    'http://h:99999999999999999999/', 'http://:443/', 'ftp://h:21/', 'ws://h:80/', 'wss://h:443/',
    // empty hosts
    'http:///x', 'http://', 'http:', 'https:', 'http:/', 'http:?x', 'http:#x',
    // query and fragment encoding
    'http://h/p?a b\'"<>`{}^|\\#a b\'"<>`{}^|\\', 'sc://h/p?a b\'"<>#x', 'http://h/p?a#b#c',
    'http://h/?ü#ü', 'http://h/😀?😀#😀', 'http://h/?%zz%2', 'http://h/#', 'http://h/?',
    'http://h/a^b`{}|"<>', 'http://h/a;b=c,d', 'http://h/%', 'http://h/a%2Fb',
    // other schemes
    'file:///C:/dir/file', 'file://localhost/x', 'file://LOCALHOST/x', 'file:c:/x',
    'file:/c|/x/../..', 'file:///c:/..', 'file://h/c|', 'file://1.2.3/x', 'file://[::1]/x',
    'file://xn--zca/x', 'file://c:/x', 'file:\\\\h\\x', 'file:', 'file:?q', 'file:#f', 'file:///',
    'ftp://user:pw@h/x', 'data:text/plain,hi there', 'mailto:a@b.c', 'javascript:alert(1)',
    'javascript://%0aalert(1)', 'blob:https://h/uuid', 'foo://', 'foo:', 'foo:/', 'foo://@h',
    'foo://a:b@', 'foo://h:80/', 'foo://[::1]/', 'foo://a b/', 'foo://a%b/', 'foo://é/',
    'foo://a\u007fb/', 'sc:a b ?x', 'sc:a b #x', 'web+demo:/.//not-a-host/', 'web+y:/..//p',
    'web+y:/a/..//p', 'foo:////x', 'a+b-c.d:x', '1http://h/', 'h ttp://x', ':', 'http',
  ];
  const cases = absolute.map((input) => ({ input }));
  const bases = [
    MANIFEST, 'http://a/b/c/d;p?q', 'file:///C:/dir/file', 'file://host/share/x',
    'sc://h/a/b', 'sc:opaque?q', 'mailto:x@y', 'http://[::1]:8080/x', 'foo:/a/b', 'foo:///',
  ];
  const relatives = [
    '', '?q', '#f', '//host/p', '///p', '////p', '../x', './y', 'x', '/abs', '\\\\host\\p',
    '..', '...', '../..', '../../../../x', '%2e%2e/x', '.%2E/x', 'http:x', 'https:x', 'https://x',
    'https:', 'http:', 'file:x', 'c:/x', 'C|/x', '/c:/y', 'g;x=1/../y', 'g?y/./x', 'g#s/../x',
    '?', '#', 'sc:x', '\\x', ' \t?q\n ', 'a:b', '//', '/..//p', 'ü/x', '//[::1]:1/',
  ];
  for (const base of bases)
    for (const input of relatives) cases.push({ input, base });
  // Invalid UTF-8: overlong forms, surrogates, values above U+10FFFF, cut
  // sequences, stray continuation bytes.
  const invalidUtf8 = ['e080', 'eda080', 'f4908080', 'c0af', 'f0808080', 'e282', 'f09f98',
    '80', 'bfbf', 'fe', 'ff', 'c2', 'e0a0', 'f8888080', 'efbbbf'];
  for (const hex of invalidUtf8) {
    for (const [before, after] of [['http://h/', '?q'], ['http://h/?', '#'], ['http://h/#', ''],
      ['http://', '.example/'], ['sc:', 'x'], ['http://u', '@h/']])
      cases.push({ bytes: Buffer.concat([Buffer.from(before), Buffer.from(hex, 'hex'), Buffer.from(after)]) });
  }
  cases.push({ input: 'x', base: 'not a url' });
  cases.push({ input: 'x', base: 'http://ñ/' });
  return cases;
}

// ---------------------------------------------------------------------------
// (c) generated cases

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SCHEMES = ['http', 'https', 'HTTP', 'hTtPs', 'file', 'ftp', 'ws', 'wss', 'sc', 'mailto',
  'data', 'javascript', 'a+b-c.d', '', '1http', 'ht tp', 'web+x'];
const SEPARATORS = [':', '://', ':/', ':\\\\', ':///', ':\\/', '', ':////', ':/\\'];
const USERINFO = ['', '', '', 'user@', 'user:pass@', 'u:p:q@', '@', ':@', 'a@b@', '%41@', 'ü@',
  'u\t@', 'u p@', 'a:b%zz@', '[x]@', 'u|v^w@'];
const HOSTS = ['example.com', 'EXAMPLE.COM', RELEASE_HOST, '127.0.0.1', '0x7f.1', '2130706433',
  '127.1', '1.2.3.4.5', '[::1]', '[::ffff:1.2.3.4]', '[1:0:0:2::3:0]', '[0:0:0:0:0:0:0:0]', '[::]',
  '[1::]', '[::1:2:3:4:5:6:7]', '0', '0x', '09', '1.2.3.09', '%41%42', 'a%2Eb', '%2e', 'a%00b',
  'a b', 'a<b', '', 'xn--zca', 'xn--a', 'ñ', '%C3%B1', '%FF', 'localhost', 'foo.09', '1.0x',
  '0x100000000', '4294967296', '[', ']', '[::1', 'a:b', 'c:', 'C|', 'x.', '.x', '0.0.0.0x10',
  '0XA.0', '1.2.3.4.', 'h%2Fx', '%5B::1%5D', 'ЕXAMPLE.com'];
const PORTS = ['', '', '', ':', ':0', ':80', ':443', ':21', ':65535', ':65536', ':00080', ':-1',
  ':8a', ':99999999999999999999', ':8443'];
const PATHS = ['', '/', '/a/b', '/a/../b', '/a/./b', '/%2e%2E/', '/.%2e/', '/%2e./x', '\\a\\b',
  '/a b', '/ü', '/a/..', '/..', '/.', '//x', '/c:/x', '/c|/x', '/%zz', '/a^b`{}', '/a%2fb/..',
  '/patches/platform', '/patches/../x', '/x/./../y/', 'rel/path', '/a\\..\\b'];
const QUERIES = ['', '', '?', '?a=b', '?a b\'"<>`', '?#', '?ü', '?%', '?a?b'];
const FRAGMENTS = ['', '', '#', '#a b`<>"', '#ü', '##', '#\u0000'];
const NOISE = ['\t', '\n', '\r', ' ', '\u0000', '\u001f', '\\', '/', '.', '..', '%', '%2e', '@',
  ':', '#', '?', '[', ']', '\u00ad', '\ufffd', '\ud800', 'é', '😀', '%41', '%80', 'xn--', '0x',
  '\u007f', '|', '^'];
const RELATIVE_BASES = [MANIFEST, 'http://a/b/c/d;p?q', 'file:///C:/dir/file', 'sc://h/a/b',
  'sc:opaque', 'https://[::1]:8443/x/y', 'foo:/a/b', 'http://h'];
const RELATIVES = ['', '?q', '#f', '//host/p', '../x', './y', 'x', '/abs', '\\\\host', '..',
  '%2e%2e/x', 'http:x', 'https:x', 'c:/x', 'builds/2.4.0.zip', '../../a/./b/../c', '/c|'];

function generatedCases(count, seed) {
  const random = mulberry32(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const mutate = (text) => {
    const chars = Array.from(text);
    const operations = Math.floor(random() * 4);
    for (let i = 0; i < operations; i++) {
      const at = Math.floor(random() * (chars.length + 1));
      const kind = random();
      if (kind < 0.5) chars.splice(at, 0, pick(NOISE));
      else if (kind < 0.7 && chars.length) chars.splice(at, 1);
      else if (kind < 0.85 && chars.length) chars.splice(at, 0, ...chars.slice(at, at + 3));
      else if (chars.length) chars[at % chars.length] = chars[at % chars.length].toUpperCase();
    }
    return chars.join('');
  };
  const cases = [];
  for (let i = 0; i < count; i++) {
    const absolute = pick(SCHEMES) + pick(SEPARATORS) + pick(USERINFO) + pick(HOSTS) +
      pick(PORTS) + pick(PATHS) + pick(QUERIES) + pick(FRAGMENTS);
    const kind = random();
    if (kind < 0.55) {
      cases.push({ input: mutate(absolute) });
    } else if (kind < 0.85) {
      const relative = random() < 0.5 ? pick(RELATIVES) : pick(PATHS) + pick(QUERIES) + pick(FRAGMENTS);
      cases.push({ input: mutate(relative), base: random() < 0.8 ? pick(RELATIVE_BASES) : mutate(absolute) });
    } else {
      // Raw bytes, so that invalid UTF-8 reaches both parsers.
      // Runs of up to four bytes make lead bytes meet continuation bytes.
      const bytes = [...Buffer.from(absolute)];
      const insertions = 1 + Math.floor(random() * 3);
      for (let k = 0; k < insertions; k++) {
        const run = Array.from({ length: 1 + Math.floor(random() * 4) },
          () => 0x80 + Math.floor(random() * 128));
        bytes.splice(Math.floor(random() * (bytes.length + 1)), 0, ...run);
      }
      cases.push({ bytes: Buffer.from(bytes) });
    }
  }
  return cases;
}

// ---------------------------------------------------------------------------
// running and comparing

const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
const bytesOf = (c) => c.bytes ?? Buffer.from(c.input, 'utf8');
const textOf = (c) => decoder.decode(bytesOf(c));

function runProbe(cases) {
  const lines = cases.map((c) => {
    const base = c.base === undefined ? '-' : Buffer.from(c.base, 'utf8').toString('hex');
    return bytesOf(c).toString('hex') + '\t' + base;
  });
  const result = spawnSync(probePath, [], {
    input: lines.join('\n') + '\n',
    maxBuffer: 1 << 28,
    encoding: 'utf8',
  });
  if (result.status !== 0) {
    console.error(`probe failed: status ${result.status} signal ${result.signal}\n${result.stderr}`);
    process.exit(2);
  }
  const out = result.stdout.split('\n').slice(0, -1);
  if (out.length !== cases.length) {
    console.error(`probe printed ${out.length} results for ${cases.length} cases`);
    process.exit(2);
  }
  return out.map((line) => {
    try {
      return JSON.parse(line);
    } catch {
      return { error: `unreadable probe output: ${line}` };
    }
  });
}

function nodeParse(c) {
  try {
    return new URL(textOf(c), c.base);
  } catch {
    return null;
  }
}

function hostAsNodeParsesIt(text) {
  try {
    return new URL(`http://${text}/`).hostname;
  } catch {
    return null;
  }
}

function differences(ours, url) {
  const expected = {
    href: url.href,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    hostname: url.hostname,
    port: url.port,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
  };
  const actual = {
    href: ours.href,
    protocol: ours.scheme + ':',
    username: ours.username,
    password: ours.password,
    hostname: ours.host ?? '',
    port: ours.port === null ? '' : String(ours.port),
    pathname: ours.path,
    search: ours.query ? '?' + ours.query : '',
    hash: ours.fragment ? '#' + ours.fragment : '',
  };
  return Object.keys(expected)
    .filter((k) => expected[k] !== actual[k])
    .map((k) => `${k}: ours ${JSON.stringify(actual[k])}, node ${JSON.stringify(expected[k])}`);
}

function isIdnaRefusal(ours, c, url) {
  if (ours.reason !== 'idna_host') return false;
  const refused = decoder.decode(Buffer.from(ours.host_hex, 'hex'));
  const needsIdna = /[^\x00-\x7f]/.test(refused) || /(^|\.)xn--/i.test(refused);
  if (!needsIdna) return false;
  const mapped = hostAsNodeParsesIt(refused);
  if (mapped === null) return false;
  const baseHost = c.base === undefined ? null : nodeParse({ input: c.base })?.hostname;
  return mapped === url.hostname || mapped === baseHost;
}

const stripped = (text) =>
  text.replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, '').replace(/[\t\n\r]/g, '');
const SPECIAL = ['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:'];
const isDotSegment = (s) => /^(\.|%2e){1,2}$/i.test(s);
// The standard's handling of "." and ".." over a list of path segments.
function removeDotSegments(segments, isFile) {
  const out = [];
  segments.forEach((segment, i) => {
    const last = i === segments.length - 1;
    if (/^(\.|%2e){2}$/i.test(segment)) {
      const driveRoot = isFile && out.length === 1 && /^[a-z]:$/i.test(out[0]);
      if (!driveRoot) out.pop();
      if (last) out.push('');
    } else if (/^(\.|%2e)$/i.test(segment)) {
      if (last) out.push('');
    } else {
      out.push(segment);
    }
  });
  return out.map((segment) => '/' + segment).join('');
}
const hasOpaquePath = (url) => !url.href.slice(url.protocol.length).startsWith('/');

// Whether Node, given the input, the base or both rewritten into an
// equivalent text that avoids one of its faults, answers what we answered.
function nodeAgreesWhenRewritten(c, ours, rewrite) {
  const input = stripped(textOf(c));
  const base = c.base === undefined ? undefined : stripped(c.base);
  const variants = [[rewrite(input), base]];
  if (base !== undefined) variants.push([input, rewrite(base)], [rewrite(input), rewrite(base)]);
  return variants.some(([i, b]) => nodeParse({ input: i, base: b })?.href === ours.href);
}

// Places where Node 20 (Ada 2.9) departs from the standard. Each test shows
// from the input and Node's own answers that Node broke a rule of the
// standard, and where it can, that Node's answer with the rule applied, or
// Node's answer for an equivalent text that avoids the fault, is ours.
const NODE_DEVIATIONS = {
  // A scheme-less reference other than a lone fragment cannot be resolved
  // against a base with an opaque path ("g#s" against "sc:opaque").
  node_opaque_base: (c, url) => {
    if (c.base === undefined || nodeParse({ bytes: bytesOf(c) }) !== null) return false;
    const base = nodeParse({ input: c.base });
    return base !== null && hasOpaquePath(base) && !stripped(textOf(c)).startsWith('#');
  },
  // Dot segments never survive in a hierarchical path; Node keeps some after
  // a segment that starts with a dot ("http://h/x/.a/.." stays as it is).
  // Removing them from Node's path by the standard's rule must give ours.
  node_dot_segment_kept: (c, url, ours) => {
    if (!ours.ok || hasOpaquePath(url)) return false;
    const segments = url.pathname.split('/').slice(1);
    if (!segments.some(isDotSegment)) return false;
    const pathEnd = url.href.search(/[?#]|$/);
    const prefix = url.href.slice(0, pathEnd - url.pathname.length);
    const path = removeDotSegments(segments, url.protocol === 'file:');
    return prefix + path + url.href.slice(pathEnd) === ours.href;
  },
  // ".." on an already empty path leaves one empty segment ("sc:/.." is
  // "sc:/"); Node leaves no path. "../x/.." means the same as ".." wherever
  // it stands, and Node gets that form right.
  node_dot_dot_on_empty_path: (c, url, ours) => {
    if (SPECIAL.includes(url.protocol) || url.pathname !== '' || !ours.ok) return false;
    const rewrite = (text) => {
      const cut = text.search(/[?#]|$/);
      const head = text.slice(0, cut).replace(/(^|[/\\])(\.|%2e){2}(?=[/\\]|$)/gi, '$1../x/..');
      return head + text.slice(cut);
    };
    return nodeAgreesWhenRewritten(c, ours, rewrite);
  },
  // Only a path segment of exactly two characters, such as "c:", is a drive
  // letter; Node also takes a longer one that starts like one ("a:b") and
  // keeps it when ".." or a base's path would remove it. Turning the ':'
  // into '_' takes the likeness away; the segment is gone from the answer.
  node_drive_letter_prefix: (c, url, ours) => {
    const first = url.pathname.split('/')[1] ?? '';
    if (url.protocol !== 'file:' || !ours.ok || !/^[a-z][:|]./i.test(first)) return false;
    const rewrite = (text) =>
      text.replace(/(^[a-z][a-z0-9+.-]*:|[/\\])([a-z])[:|](?=[^/\\?#])/i, '$1$2_');
    return nodeAgreesWhenRewritten(c, ours, rewrite);
  },
  // A reference that is empty or only a fragment keeps the base's query, even
  // an empty one ("" against "foo:/p?" is "foo:/p?").
  node_empty_base_query_dropped: (c, url) => {
    const input = stripped(textOf(c));
    if (c.base === undefined || !(input === '' || input.startsWith('#'))) return false;
    const base = nodeParse({ input: c.base });
    return base !== null && base.search === '' && base.href.split('#')[0].includes('?') &&
      !url.href.split('#')[0].includes('?');
  },
};

function nodeDeviation(c, url, ours) {
  return Object.keys(NODE_DEVIATIONS).find((name) => NODE_DEVIATIONS[name](c, url, ours));
}

function classify(c, ours) {
  if (ours.error) return { verdict: 'unexplained', why: ours.error };
  const url = nodeParse(c);
  if (!ours.ok && !url) return { verdict: 'agree' };
  if (ours.ok && !url) return { verdict: 'unexplained', why: `node refuses, ours ${ours.href}` };
  if (!ours.ok && isIdnaRefusal(ours, c, url)) return { verdict: 'explained', why: 'idna_host' };
  const diff = ours.ok ? differences(ours, url) : [`ours refuses (${ours.reason}), node ${url.href}`];
  if (diff.length === 0) return { verdict: 'agree' };
  const deviation = nodeDeviation(c, url, ours);
  if (deviation) return { verdict: 'explained', why: deviation };
  return { verdict: 'unexplained', why: diff.join('; ') };
}

function main() {
  const option = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at > 0 ? Number(process.argv[at + 1]) : fallback;
  };
  const generated = generatedCases(option('--count', 6000), option('--seed', 20260214));
  const cases = [...policyCases(), ...handPickedCases(), ...generated];
  const results = runProbe(cases);
  const counts = { agree: 0, explained: 0, unexplained: 0 };
  const reasons = {};
  const failures = [];
  cases.forEach((c, i) => {
    const { verdict, why } = classify(c, results[i]);
    counts[verdict]++;
    if (verdict === 'explained') reasons[why] = (reasons[why] ?? 0) + 1;
    if (verdict === 'unexplained') failures.push({ input: textOf(c), base: c.base, why });
    if (verbose && verdict !== 'agree')
      console.log(verdict, JSON.stringify(textOf(c)), c.base ?? '', why ?? '');
  });
  for (const f of failures.slice(0, 40))
    console.log(`UNEXPLAINED ${JSON.stringify(f.input)} base=${JSON.stringify(f.base)}: ${f.why}`);
  const explainedBy = Object.entries(reasons).map(([k, v]) => `${k} ${v}`).join(', ');
  console.log(`${cases.length} cases, ${counts.agree} agree, ${counts.explained} explained` +
    `${explainedBy ? ` (${explainedBy})` : ''}, ${counts.unexplained} unexplained`);
  process.exit(counts.unexplained === 0 ? 0 : 1);
}

main();
