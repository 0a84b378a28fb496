// What --serve refuses, over plain HTTP: any request without the token
// (403), a change with the token only in the address, names with "..", an
// absolute path and a symbolic link out of the served directory (each also
// left out of the list); and it survives 1,000 bad requests (random bytes,
// huge headers and addresses, broken bodies, slow clients), bounded in time,
// and still answers. Ctrl-C during a run stops the run as a run stops: the
// outputs found so far are whole and the program ends with 130.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const path = require('path');
const s = require('./serve_support');

// Sends `chunks` on a raw connection, `gapMs` apart, and waits for the
// server's answer (its status line and headers) or its close, at most `ms`.
function raw(port, chunks, gapMs, ms) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let answer = '';
    let done = false;
    const finish = (how) => {
      if (done) return;
      done = true;
      socket.destroy();
      resolve({ how, answer });
    };
    const timer = setTimeout(() => finish('timeout'), ms);
    socket.on('data', (d) => {
      answer += d.toString('latin1');
      if (answer.includes('\r\n\r\n')) finish('answered');
    });
    socket.on('close', () => { clearTimeout(timer); finish('closed'); });
    socket.on('error', () => { clearTimeout(timer); finish('error'); });
    socket.on('connect', async () => {
      for (const chunk of chunks) {
        if (done) return;
        socket.write(chunk);
        if (gapMs > 0) await new Promise((r) => setTimeout(r, gapMs));
      }
    });
  });
}

function badRequests(port, token) {
  const list = [];
  const random = (n) => crypto.randomBytes(n);
  for (let i = 0; i < 300; ++i) list.push([random(1 + (i * 37) % 4000)]);
  for (let i = 0; i < 150; ++i)
    list.push([Buffer.from('GET /api/videos?token=' + token + ' HTTP/1.1\r\nHost: 127.0.0.1:' + port + '\r\nX-Big: ' +
      'a'.repeat(20000 + i * 100) + '\r\n\r\n')]);
  for (let i = 0; i < 150; ++i)
    list.push([Buffer.from('GET /' + 'x'.repeat(10000 + i * 50) + ' HTTP/1.1\r\nHost: 127.0.0.1:' + port + '\r\n\r\n')]);
  for (let i = 0; i < 150; ++i)
    list.push([Buffer.from('POST /api/run HTTP/1.1\r\nHost: 127.0.0.1:' + port + '\r\nX-Lumire-Token: ' + token +
      '\r\nContent-Type: application/json\r\nContent-Length: ' + (i % 3 === 0 ? '-5' : i % 3 === 1 ? '99999999999999999999' : '12') +
      '\r\n\r\n{"path":' + random(8).toString('hex') + '}')]);
  for (let i = 0; i < 100; ++i)
    list.push([Buffer.from('POST /api/save HTTP/1.1\r\nHost: 127.0.0.1:' + port + '\r\nX-Lumire-Token: ' + token +
      '\r\nContent-Type: application/json\r\nContent-Length: 20\r\n\r\n{"cues":[{"subtit')]);
  for (let i = 0; i < 100; ++i)
    list.push([Buffer.from('GET /api/frame?token=' + token + '&path=sample.mkv&n=' + (i % 2 ? '-99999999999' : 'nan') +
      '&x=' + (i * 1e6) + '&w=-3 HTTP/1.1\r\nHost: 127.0.0.1:' + port + '\r\n\r\n')]);
  // Slow clients: a request line trickled out a few bytes at a time, and
  // never finished.
  const slow = [];
  for (let i = 0; i < 50; ++i) {
    const text = 'GET /api/status?token=' + token + ' HTTP/1.1\r\nHost: 127.0.0.1:' + port + '\r\nX-Slow: ';
    const chunks = [];
    for (let k = 0; k < text.length; k += 4) chunks.push(Buffer.from(text.slice(k, k + 4)));
    slow.push(chunks);
  }
  return { list, slow };
}

async function main() {
  const dir = s.freshDir('refusals');
  const outside = s.freshDir('outside');
  s.makeSample(dir, ['--size', '320x180', '--duration', '12']);
  fs.copyFileSync(path.join(dir, 'sample.mkv'), path.join(outside, 'secret.mkv'));
  fs.symlinkSync(path.join(outside, 'secret.mkv'), path.join(dir, 'link-out.mkv'));
  fs.mkdirSync(path.join(dir, 'inner'));
  const server = await s.startServer(path.join(dir, 'inner', '..'));
  const port = server.port, token = server.token;
  const host = { Host: '127.0.0.1:' + port };
  const withToken = Object.assign({ 'X-Lumire-Token': token }, host);
  try {
    // No token, a wrong one: 403 for the page, its files and every call.
    for (const p of ['/', '/app.js', '/api/videos', '/api/status', '/api/frame?path=sample.mkv&n=0', '/api/cues',
      '/?token=0123456789abcdef0123456789abcdef', '/api/videos?token=' + token.slice(0, -1)]) {
      const r = await s.request(port, 'GET', p, host);
      s.check(r.status === 403, 'without the token ' + p + ' is refused: ' + r.status);
    }
    s.check((await s.request(port, 'GET', '/?token=' + token, host)).status === 200, 'with the token the page loads');
    // Another name for this machine (DNS rebinding) is refused even with the token.
    const rebound = await s.request(port, 'GET', '/api/videos?token=' + token, { Host: 'evil.example:' + port });
    s.check(rebound.status === 403, 'a request for another host name is refused: ' + rebound.status);
    // A change with the token in the address only, not in a header: refused.
    const body = JSON.stringify({ path: 'sample.mkv' });
    const byAddress = await s.request(port, 'POST', '/api/run?token=' + token,
      Object.assign({ 'Content-Type': 'application/json' }, host), body);
    s.check(byAddress.status === 403, 'a run asked for with the token only in the address is refused');
    const fromElsewhere = await s.request(port, 'POST', '/api/run',
      Object.assign({ 'Content-Type': 'application/json', Origin: 'http://127.0.0.1:1' }, withToken), body);
    s.check(fromElsewhere.status === 403, 'a run asked for by another origin is refused');
    const status = JSON.parse((await s.request(port, 'GET', '/api/status', withToken)).body);
    s.check(status.state === 'idle', 'no run was started');

    // Names out of the directory.
    const list = JSON.parse((await s.request(port, 'GET', '/api/videos', withToken)).body);
    s.check(list.videos.map((v) => v.name).join() === 'sample.mkv', 'the list holds only the video inside: ' +
      list.videos.map((v) => v.name).join());
    for (const name of ['../' + path.basename(outside) + '/secret.mkv', 'inner/../../' + path.basename(outside) + '/secret.mkv',
      path.join(outside, 'secret.mkv'), '/etc/passwd', 'link-out.mkv', 'inner/..', '']) {
      for (const call of ['/api/video', '/api/frame']) {
        const r = await s.request(port, 'GET', call + '?path=' + encodeURIComponent(name) + '&n=0', withToken);
        s.check(r.status === 403, call + ' refuses "' + name + '": ' + r.status + ' ' + r.body.toString().slice(0, 80));
      }
    }
    const inside = await s.request(port, 'GET', '/api/frame?path=sample.mkv&n=3', withToken);
    s.check(inside.status === 200 && inside.headers['content-type'] === 'image/png', 'a frame of the video inside');

    // 1,000 bad requests, 40 at a time, then the server still answers.
    const { list: bad, slow } = badRequests(port, token);
    const began = Date.now();
    const outcomes = {};
    const slowOnes = slow.map((chunks) => raw(port, chunks, 100, 8000));
    let next = 0;
    const worker = async () => {
      while (next < bad.length) {
        const r = await raw(port, bad[next++], 0, 10000);
        outcomes[r.how] = (outcomes[r.how] || 0) + 1;
      }
    };
    await Promise.all(Array.from({ length: 40 }, worker).concat(slowOnes));
    const seconds = (Date.now() - began) / 1000;
    console.log('bad requests: ' + (bad.length + slow.length) + ' in ' + seconds.toFixed(1) + ' s, ' + JSON.stringify(outcomes));
    s.check(bad.length + slow.length === 1000, '1,000 bad requests sent');
    const still = await s.request(port, 'GET', '/api/videos', withToken);
    s.check(still.status === 200 && JSON.parse(still.body).videos.length === 1, 'the server still answers');

    // The stop button: the run stops as a run does, and the page goes on
    // (a preview after it still makes its pictures).
    const json = Object.assign({ 'Content-Type': 'application/json' }, withToken);
    const first = await s.request(port, 'POST', '/api/run', json, JSON.stringify({ path: 'sample.mkv', settings: {} }));
    s.check(first.status === 202, 'a run starts: ' + first.status);
    const stop = await s.request(port, 'POST', '/api/stop', json, '{}');
    s.check(stop.status === 200, 'the stop is taken: ' + stop.status);
    let state = 'running';
    for (let k = 0; k < 1500 && state === 'running'; ++k) {
      state = JSON.parse((await s.request(port, 'GET', '/api/status', withToken)).body).state;
      if (state === 'running') await new Promise((r) => setTimeout(r, 20));
    }
    s.check(state === 'stopped', 'the run stopped: ' + state);
    const preview = await s.request(port, 'POST', '/api/preview', json,
      JSON.stringify({ path: 'sample.mkv', frame: 50, settings: { key: [255, 255, 255], level: 700 } }));
    const pictures = preview.status === 200 ? JSON.parse(preview.body) : {};
    s.check(preview.status === 200 && /^data:image\/png;base64,iVBOR/.test(pictures.keyed || '') &&
      /^data:image\/png;base64,iVBOR/.test(pictures.classified || ''), 'a preview after the stop: ' + preview.status);

    // The key's lettering as the scan found it goes into the command; a
    // word that is no kind of lettering is refused.
    const shadowed = await s.request(port, 'POST', '/api/command', json,
      JSON.stringify({ path: 'sample.mkv', settings: { key: [240, 240, 240], lettering: 'shadow', level: 700 } }));
    s.check(shadowed.status === 200 && JSON.parse(shadowed.body).command.includes('--key 240,240,240/shadow'),
      'a key with a drop shadow: ' + shadowed.status + ' ' + shadowed.body);
    const bold = await s.request(port, 'POST', '/api/command', json,
      JSON.stringify({ path: 'sample.mkv', settings: { key: [240, 240, 240], lettering: 'bold; rm -rf /' } }));
    s.check(bold.status === 400 && /light, dark or shadow/.test(bold.body), 'lettering of no kind: ' + bold.status);

    // Ctrl-C during a run: the run stops as a run does, the program ends.
    const run = await s.request(port, 'POST', '/api/run', Object.assign({ 'Content-Type': 'application/json' }, withToken),
      JSON.stringify({ path: 'sample.mkv', settings: {} }));
    s.check(run.status === 202, 'a run with the token in its header starts: ' + run.status);
    for (let k = 0; k < 600; ++k) {
      const st = JSON.parse((await s.request(port, 'GET', '/api/status', withToken)).body);
      if (st.framesDone > 0 || st.state !== 'running') break;
      await new Promise((r) => setTimeout(r, 20));
    }
    const code = await s.stopServer(server);
    s.check(code === 130, 'Ctrl-C ends the server during a run with 130: ' + code);
    s.check(/interrupted, /.test(server.output()), 'the run says it was interrupted');
    const idx = fs.readFileSync(path.join(dir, 'sample.idx'), 'latin1');
    s.check(idx.startsWith('# VobSub index file, v7'), 'the stopped run left a whole .idx');
    s.check(fs.readdirSync(dir).every((n) => !n.includes('.part-') && !n.includes('.lumire-')), 'no temporary file left');
  } finally {
    if (server.child.exitCode === null) await s.stopServer(server);
  }
}

main().then(() => console.log('1 passed, 0 failed'), (e) => {
  console.error(e.stack || e);
  console.log('0 passed, 1 failed');
  process.exit(1);
});
