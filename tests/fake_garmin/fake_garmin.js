#!/usr/bin/env node
// A scriptable stand-in for the Garmin personal API, for tests.
//
// Usage: node fake_garmin.js [--port-file FILE] [--tls-cert CERT --tls-key KEY
//                             [--tls-port-file FILE]]
// Listens on 127.0.0.1 on a free port (keep-alive on) and prints the port on
// the first line of stdout, or writes it to --port-file. With a certificate it
// also serves the same answers over HTTPS on a second free port.
//
// Control API (GET, query parameters; these requests are never recorded):
//   /_fake/reset      forget queued answers, recorded requests and counters;
//                     the account goes back to its defaults.
//   /_fake/enqueue    add an answer to the queue (heads up to 16 MiB, so
//                     bodies of several MiB fit in the query). Each Garmin request takes the
//                     first queued answer whose `path` (a prefix) matches; with
//                     no match the account below answers. Parameters:
//       status=N           status code (200)
//       body=TEXT          body as UTF-8 text; body64=B64 for any bytes
//       bodyLength=N       generated body of N bytes: byte i is 'a' + i % 26
//       activities=N       generated activity page of N activities
//       path=PREFIX        answer only a request whose path starts with PREFIX
//       repeat=N           answer N matching requests (1)
//       location=URL       Location header (for redirects)
//       setCookie=TEXT     Set-Cookie header
//       encoding=gzip|deflate  compress the body when the request accepts it;
//                          gzip-always compresses whatever the request says
//       rawEncoding=NAME   Content-Encoding: NAME on a body sent as given
//                          (a damaged compressed stream)
//       chunked=1          no Content-Length: chunked transfer encoding
//       headDelay=MS       wait before sending the head
//       chunk=BYTES&chunkDelay=MS  send the body in pieces with pauses between
//       drop=head          close the connection without answering
//       drop=body&dropAfter=N  send the head and N body bytes, then close
//       endless=1          send the head and a body that never ends
//   /_fake/account    set the simulated account: activities=N (0), key=TEXT
//                     ("test-key"), token=TEXT ("eyJhbGciOi.eyJzdWIiOi.c2lnbmF0"),
//                     lastDate=YYYY-MM-DD ("2024-12-31"), perDay=N (2).
//   /_fake/requests   the recorded Garmin requests as a JSON array of
//                     {"method","path","headers":[[name,value],...],"conn",
//                      "answered","aborted","bodySent"}: headers as received,
//                     in order; conn numbers the TCP connection; answered is
//                     true once the whole answer was written; aborted when the
//                     connection closed before that (by the client, or by
//                     drop=); bodySent counts the body bytes written so far.
//   /_fake/stats      {"connections","garminConnections","requests","open",
//                     "inFlight","maxInFlight","headsSent"}: TCP connections
//                     accepted, those that carried a Garmin request, Garmin
//                     requests, connections open now, Garmin requests being
//                     answered now and at most at once, heads sent.
//
// Default answers (queue empty or no match):
//   POST /personalapitoken-service/personal-api/personal-api-key/token
//     200 with the account's token for "ApiKey <key>", otherwise 401.
//   GET /activitylist-service/activities/search/activities?...
//     for "Bearer <token>": the account's activities between startDate and
//     endDate (inclusive, local dates), of activityType when given, newest
//     first, from position start, at most limit of them; otherwise 401.
//     Activity i of an account of n (i = 0 is the newest) has activityId
//     9000000000 + n - i and starts on lastDate minus floor(i / perDay) days.
//   GET /echo/...?delay=MS  200 whose body is the request path, after MS ms.
//   anything else: 404.
'use strict';

const http = require('http');
const https = require('https');
const fs = require('fs');
const zlib = require('zlib');

const TOKEN_PATH = '/personalapitoken-service/personal-api/personal-api-key/token';
const SEARCH_PATH = '/activitylist-service/activities/search/activities';
const TYPES = ['running', 'cycling', 'lap_swimming', 'walking', 'trail_running', 'strength_training'];
const TYPE_IDS = { running: 1, cycling: 2, lap_swimming: 27, walking: 9, trail_running: 6, strength_training: 13 };

let state;
let account;
let filterCache;

function defaultAccount() {
  return { activities: 0, key: 'test-key', token: 'eyJhbGciOi.eyJzdWIiOi.c2lnbmF0', lastDate: '2024-12-31', perDay: 2 };
}

function reset() {
  state = {
    queue: [], requests: [], connections: 0, garminConns: new Set(), inFlight: 0, maxInFlight: 0, headsSent: 0,
  };
  account = defaultAccount();
  filterCache = null;
}
reset();

let connSeq = 0;
const openSockets = new Set();

// ---- activity generation ----

function pad(n, w) { return String(n).padStart(w, '0'); }

function dateMinusDays(date, days) {
  const t = Date.UTC(+date.slice(0, 4), +date.slice(5, 7) - 1, +date.slice(8, 10)) - days * 86400000;
  const d = new Date(t);
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1, 2)}-${pad(d.getUTCDate(), 2)}`;
}

function activityType(id) { return TYPES[id % TYPES.length]; }

// One activity object shaped like Garmin's search answer: dozens of members,
// nested objects and arrays, long strings, nulls.
function activityJson(id, date, slot) {
  const type = activityType(id);
  const hour = 21 - slot * 3 >= 0 ? 21 - slot * 3 : 0;
  const start = `${date} ${pad(hour, 2)}:${pad(id % 60, 2)}:${pad((id * 7) % 60, 2)}`;
  const duration = 600 + (id % 97) * 61.5;
  const distance = type === 'strength_training' ? null : Math.round((1000 + (id % 211) * 73.25) * 100) / 100;
  const a = {
    activityId: id,
    activityName: `${type.replace('_', ' ')} #${id} – Morgenrunde «Stadtpark» ${'x'.repeat(id % 40)}`,
    description: id % 5 === 0 ? null : `Notes for activity ${id}: ${'lorem ipsum dolor sit amet '.repeat(4)}`,
    startTimeLocal: start,
    startTimeGMT: start,
    activityType: {
      typeId: TYPE_IDS[type], typeKey: type, parentTypeId: 17, isHidden: false, restricted: false, trimmable: true,
    },
    eventType: { typeId: 9, typeKey: 'uncategorized', sortOrder: 10 },
    comments: null,
    parentId: null,
    distance,
    duration,
    elapsedDuration: duration + 42.125,
    movingDuration: duration - 17,
    elevationGain: (id % 300) + 0.5,
    elevationLoss: (id % 290) + 0.25,
    averageSpeed: 2.845000028610229,
    maxSpeed: 4.1579999923706055,
    startLatitude: 47.37 + (id % 100) / 10000,
    startLongitude: 8.54 + (id % 100) / 10000,
    hasPolyline: true,
    hasImages: false,
    ownerId: 81234567,
    ownerDisplayName: 'runner-81234567',
    ownerFullName: 'Alex Example',
    ownerProfileImageUrlSmall: 'https://s3.amazonaws.com/garmin-connect-prod/profile_images/a1b2c3d4-small.png',
    ownerProfileImageUrlMedium: 'https://s3.amazonaws.com/garmin-connect-prod/profile_images/a1b2c3d4-medium.png',
    ownerProfileImageUrlLarge: 'https://s3.amazonaws.com/garmin-connect-prod/profile_images/a1b2c3d4-large.png',
    calories: 300 + (id % 400),
    bmrCalories: 80 + (id % 20),
    averageHR: 140 + (id % 30),
    maxHR: 170 + (id % 20),
    averageRunningCadenceInStepsPerMinute: 165.5,
    maxRunningCadenceInStepsPerMinute: 190,
    steps: 5000 + id % 5000,
    userRoles: ['SCOPE_GOLF_API_READ', 'SCOPE_ATP_READ', 'SCOPE_DIVE_API_WRITE', 'ROLE_CONNECTUSER', 'ROLE_FITNESS_USER'],
    privacy: { typeId: 2, typeKey: 'private' },
    userPro: false,
    hasVideo: false,
    timeZoneId: 124,
    beginTimestamp: 1700000000000 + id,
    sportTypeId: 1,
    avgPower: null,
    deviceId: 3442342342,
    manufacturer: 'GARMIN',
    lapCount: 1 + id % 12,
    locationName: 'Zürich',
    waterEstimated: 512.0,
    minElevation: 401.2,
    maxElevation: 488.6,
    summarizedDiveInfo: { summarizedDiveGases: [] },
    splitSummaries: [
      { noOfSplits: 1, totalAscent: 12.0, duration, splitType: 'INTERVAL_ACTIVE', numClimbSends: 0, maxElevationGain: 12.0, averageElevationGain: 12.0, maxDistance: 1000, distance, averageSpeed: 2.8 },
      { noOfSplits: 2, totalAscent: 0.0, duration: 30.5, splitType: 'RWD_STAND', numClimbSends: 0, maxElevationGain: 0, averageElevationGain: 0, maxDistance: 0, distance: 0, averageSpeed: 0 },
    ],
    hasSplits: true,
    moderateIntensityMinutes: 10,
    vigorousIntensityMinutes: 20,
    favorite: false,
    decoDive: false,
    pr: id % 17 === 0,
    autoCalcCalories: false,
    elevationCorrected: false,
    atpActivity: false,
    manualActivity: false,
    purposeful: false,
    parent: false,
  };
  return JSON.stringify(a);
}

// Activities of the account in order, newest first, as [id, date, slot].
function accountActivities() {
  const out = new Array(account.activities);
  for (let i = 0; i < account.activities; i++) {
    const day = Math.floor(i / account.perDay);
    out[i] = [9000000000 + account.activities - i, day, i % account.perDay];
  }
  return out;
}

function searchAnswer(query) {
  const startDate = query.get('startDate') || '';
  const endDate = query.get('endDate') || '';
  const type = query.get('activityType') || '';
  const start = Math.max(0, parseInt(query.get('start') || '0', 10) || 0);
  const limit = Math.max(0, parseInt(query.get('limit') || '20', 10) || 0);
  const cacheKey = `${startDate}|${endDate}|${type}`;
  if (!filterCache || filterCache.key !== cacheKey) {
    const dates = new Map();
    const list = accountActivities().filter(([id, day]) => {
      let date = dates.get(day);
      if (date === undefined) {
        date = dateMinusDays(account.lastDate, day);
        dates.set(day, date);
      }
      if (date < startDate || date > endDate) return false;
      return type === '' || activityType(id) === type;
    }).map(([id, day, slot]) => [id, dates.get(day), slot]);
    filterCache = { key: cacheKey, list };
  }
  const page = filterCache.list.slice(start, start + limit);
  return '[' + page.map(([id, date, slot]) => activityJson(id, date, slot)).join(',') + ']';
}

function generatedBody(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = 97 + (i % 26);
  return b;
}

function activityPage(n) {
  const items = [];
  for (let i = 0; i < n; i++) items.push(activityJson(9000000000 + n - i, dateMinusDays('2024-12-31', Math.floor(i / 2)), i % 2));
  return '[' + items.join(',') + ']';
}

// ---- answers ----

function answerFromQuery(q) {
  const num = (name, dflt) => (q.has(name) ? parseInt(q.get(name), 10) : dflt);
  let body = Buffer.alloc(0);
  if (q.has('body64')) body = Buffer.from(q.get('body64'), 'base64');
  else if (q.has('body')) body = Buffer.from(q.get('body'), 'utf8');
  else if (q.has('bodyLength')) body = generatedBody(num('bodyLength', 0));
  else if (q.has('activities')) body = Buffer.from(activityPage(num('activities', 0)), 'utf8');
  return {
    status: num('status', 200),
    body,
    path: q.get('path') || '',
    repeat: num('repeat', 1),
    location: q.get('location'),
    setCookie: q.get('setCookie'),
    encoding: q.get('encoding') || '',
    rawEncoding: q.get('rawEncoding') || '',
    chunked: q.get('chunked') === '1',
    headDelay: num('headDelay', 0),
    chunk: num('chunk', 0),
    chunkDelay: num('chunkDelay', 0),
    drop: q.get('drop') || '',
    dropAfter: num('dropAfter', 0),
    endless: q.get('endless') === '1',
    contentType: q.get('contentType') || 'application/json;charset=UTF-8',
  };
}

function takeQueued(path) {
  const i = state.queue.findIndex((a) => path.startsWith(a.path));
  if (i < 0) return null;
  const a = state.queue[i];
  if (--a.repeat <= 0) state.queue.splice(i, 1);
  return a;
}

function defaultAnswer(req, url) {
  const base = { status: 200, headDelay: 0, chunk: 0, chunkDelay: 0, drop: '', encoding: 'gzip', chunked: false, endless: false, contentType: 'application/json;charset=UTF-8' };
  const auth = req.headers.authorization || '';
  if (url.pathname === TOKEN_PATH && req.method === 'POST') {
    if (auth === `ApiKey ${account.key}`) return { ...base, contentType: 'text/plain', body: Buffer.from(account.token) };
    return { ...base, status: 401, body: Buffer.from('{"message":"Unauthorized"}') };
  }
  if (url.pathname === SEARCH_PATH && req.method === 'GET') {
    if (auth !== `Bearer ${account.token}`) return { ...base, status: 401, body: Buffer.from('{"message":"Unauthorized"}') };
    return { ...base, body: Buffer.from(searchAnswer(url.searchParams), 'utf8') };
  }
  if (url.pathname.startsWith('/echo/')) {
    return { ...base, encoding: '', headDelay: parseInt(url.searchParams.get('delay') || '0', 10), contentType: 'text/plain', body: Buffer.from(url.pathname) };
  }
  return { ...base, status: 404, encoding: '', body: Buffer.from('{"message":"Not Found"}') };
}

function accepts(req, coding) {
  return (req.headers['accept-encoding'] || '').split(',').some((c) => c.trim().split(';')[0] === coding);
}

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

function drainOrClose(res) {
  return new Promise((resolve) => {
    const done = () => {
      res.off('drain', done);
      res.off('close', done);
      resolve();
    };
    res.on('drain', done);
    res.on('close', done);
  });
}

async function serveGarmin(req, res, url) {
  const sock = req.socket;
  const rec = {
    method: req.method, path: req.url, headers: [], conn: sock.connId, answered: false, aborted: false, bodySent: 0,
  };
  for (let i = 0; i < req.rawHeaders.length; i += 2) rec.headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  state.requests.push(rec);
  state.garminConns.add(sock.connId);
  state.inFlight++;
  state.maxInFlight = Math.max(state.maxInFlight, state.inFlight);
  let closed = false;
  res.on('close', () => {
    closed = true;
    if (!rec.answered) rec.aborted = true;
    state.inFlight--;
  });
  req.resume();

  const a = takeQueued(req.url) || defaultAnswer(req, url);
  if (a.headDelay > 0) await sleep(a.headDelay);
  if (closed) return;
  if (a.drop === 'head') {
    sock.destroy();
    return;
  }

  let body = a.body;
  const headers = { 'Content-Type': a.contentType };
  if (a.location) headers.Location = a.location;
  if (a.setCookie) headers['Set-Cookie'] = a.setCookie;
  const coding = a.encoding.replace('-always', '');
  if (coding && !a.endless && (a.encoding.endsWith('-always') || accepts(req, coding))) {
    body = coding === 'gzip' ? zlib.gzipSync(body) : zlib.deflateSync(body);
    headers['Content-Encoding'] = coding;
  } else if (a.rawEncoding) {
    headers['Content-Encoding'] = a.rawEncoding;
  }
  const bodyless = a.status === 204 || a.status === 304;
  if (!a.chunked && !a.endless && !bodyless) headers['Content-Length'] = String(body.length);
  res.writeHead(a.status, headers);
  res.flushHeaders();
  state.headsSent++;

  if (a.endless) {
    const piece = generatedBody(65536);
    while (!closed) {
      rec.bodySent += piece.length;
      if (!res.write(piece)) await drainOrClose(res);
    }
    return;
  }
  if (a.drop === 'body') {
    res.write(body.subarray(0, a.dropAfter));
    rec.bodySent += Math.min(a.dropAfter, body.length);
    await sleep(50);
    sock.destroy();
    return;
  }
  const step = a.chunk > 0 ? a.chunk : body.length || 1;
  for (let off = 0; off < body.length && !closed; off += step) {
    if (off > 0 && a.chunkDelay > 0) await sleep(a.chunkDelay);
    if (closed) break;
    const piece = body.subarray(off, off + step);
    rec.bodySent += piece.length;
    res.write(piece);
  }
  if (closed) return;
  res.end(() => { rec.answered = true; });
}

function control(req, res, url) {
  const q = url.searchParams;
  let out = { ok: true };
  switch (url.pathname) {
    case '/_fake/reset':
      reset();
      break;
    case '/_fake/enqueue':
      state.queue.push(answerFromQuery(q));
      break;
    case '/_fake/account':
      account = defaultAccount();
      if (q.has('activities')) account.activities = parseInt(q.get('activities'), 10);
      if (q.has('key')) account.key = q.get('key');
      if (q.has('token')) account.token = q.get('token');
      if (q.has('lastDate')) account.lastDate = q.get('lastDate');
      if (q.has('perDay')) account.perDay = Math.max(1, parseInt(q.get('perDay'), 10));
      filterCache = null;
      break;
    case '/_fake/requests':
      out = state.requests;
      break;
    case '/_fake/stats':
      out = {
        connections: state.connections,
        garminConnections: state.garminConns.size,
        requests: state.requests.length,
        open: openSockets.size,
        inFlight: state.inFlight,
        maxInFlight: state.maxInFlight,
        headsSent: state.headsSent,
      };
      break;
    default:
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{"ok":false}');
      return;
  }
  const text = JSON.stringify(out);
  res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function handler(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname.startsWith('/_fake/')) {
    control(req, res, url);
    return;
  }
  serveGarmin(req, res, url).catch(() => req.socket.destroy());
}

// Scripted bodies travel in the control query, so heads may be large.
const serverOptions = { maxHeaderSize: 16 * 1024 * 1024 };

function setUp(server) {
  server.keepAliveTimeout = 120000;
  server.headersTimeout = 130000;
  server.requestTimeout = 0;
  server.on('connection', (sock) => {
    sock.connId = ++connSeq;
    state.connections++;
    openSockets.add(sock);
    sock.on('close', () => openSockets.delete(sock));
  });
  return server;
}

function listen(server, portFile) {
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const port = server.address().port;
      if (portFile) {
        fs.writeFileSync(portFile + '.tmp', `${port}\n`);
        fs.renameSync(portFile + '.tmp', portFile);
      }
      resolve(port);
    });
  });
}

async function main() {
  const args = process.argv.slice(2);
  const opt = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  if (opt('--tls-cert')) {
    const tls = setUp(https.createServer({ ...serverOptions, cert: fs.readFileSync(opt('--tls-cert')), key: fs.readFileSync(opt('--tls-key')) }, handler));
    tls.on('tlsClientError', () => {});
    tls.on('secureConnection', (s) => { s.connId = ++connSeq; });
    const port = await listen(tls, opt('--tls-port-file'));
    if (!opt('--tls-port-file')) process.stdout.write(`tls ${port}\n`);
  }
  const port = await listen(setUp(http.createServer(serverOptions, handler)), opt('--port-file'));
  if (!opt('--port-file')) process.stdout.write(`${port}\n`);
  process.on('SIGTERM', () => process.exit(0));
}

main();
