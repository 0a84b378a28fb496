// Shared by the --serve tests: the program started on a directory of its
// own, its address read from what it prints, plain HTTP requests, and the
// bundled sample video made where a test wants it.
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const program = process.env.LUMIRE_EXTRACT;
const sourceDir = process.env.LUMIRE_SOURCE_DIR;
const outputDir = process.env.LUMIRE_SERVE_OUTPUT_DIR || os.tmpdir();

function fail(message) {
  console.error('FAILED: ' + message);
  process.exitCode = 1;
  throw new Error(message);
}
function check(condition, message) {
  if (!condition) fail(message);
  console.log('ok: ' + message);
}

function freshDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'lumire-serve-' + name + '-'));
}

function makeSample(dir, args) {
  const out = path.join(dir, 'sample.mkv');
  execFileSync(path.join(sourceDir, 'samples', 'make-sample'), ['--output', out].concat(args || []), { stdio: 'inherit' });
  return out;
}

// Starts lumire-extract --serve DIR on a free port; resolves with its
// process, port, token and address once it has printed them.
function startServer(dir) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ['--serve', dir, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error('the server printed no address: ' + out + err)), 20000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ child, port: Number(m[1]), token: m[2], url: m[0], output: () => out + err });
      }
    });
    child.stderr.on('data', (chunk) => { err += chunk; process.stderr.write(chunk); });
    child.on('exit', (code) => reject(new Error('the server ended with ' + code + ': ' + out + err)));
  });
}

// One HTTP request; resolves with {status, body, headers}.
function request(port, method, pathAndQuery, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: pathAndQuery, headers: headers || {} }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks), headers: res.headers }));
    });
    req.on('error', reject);
    req.setTimeout(30000, () => req.destroy(new Error('no answer in 30 s')));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

function stopServer(server) {
  return new Promise((resolve) => {
    if (server.child.exitCode !== null) return resolve(server.child.exitCode);
    server.child.removeAllListeners('exit');
    server.child.on('exit', (code, signal) => resolve(code !== null ? code : 128));
    server.child.kill('SIGINT');
  });
}

module.exports = { program, sourceDir, outputDir, fail, check, freshDir, makeSample, startServer, request, stopServer };
