// The --serve page in a real browser (Debian's chromium through
// puppeteer-core): open the page with its token, see the list, set a band by
// dragging it, run the bundled sample to the end, correct one cue's text and
// end frame (the edit survives a reload, kept in the browser), save, and the
// SRT on disk equals the expected file; the .idx/.sub follow. A page on
// another origin cannot start a run. Screenshots of each step go into the
// build tree; the page load and the time from a time change to the cue's
// frame are printed, not asserted.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const s = require('./serve_support');

const puppeteer = require(path.join(process.env.LUMIRE_NODE_MODULES, 'puppeteer-core'));

async function shot(page, name) {
  const file = path.join(s.outputDir, name);
  await page.screenshot({ path: file, fullPage: name.includes('proofread') });
  console.log('screenshot: ' + file);
}

async function main() {
  const dir = s.freshDir('browser');
  s.makeSample(dir);
  const server = await s.startServer(dir);
  const profile = s.freshDir('profile');
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, '--window-size=1280,1000'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.LUMIRE_CHROMIUM, headless: true, args, defaultViewport: { width: 1280, height: 1000 },
  });
  const outside = [];
  try {
    const page = await browser.newPage();
    // Nothing of the page comes from anywhere but our server.
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (!['data:', 'blob:'].includes(u.protocol) && u.host !== '127.0.0.1:' + server.port) outside.push(r.url());
    });
    page.on('pageerror', (e) => s.fail('script error on the page: ' + e.message));
    page.on('console', (m) => console.log('page: ' + m.text()));
    page.on('requestfailed', (r) => console.log('request failed: ' + r.url()));
    page.on('response', (r) => { if (r.status() >= 400) console.log('answer ' + r.status() + ': ' + r.url()); });

    await page.goto(server.url, { waitUntil: 'load' });
    await page.waitForSelector('#videos button');
    const loadMs = await page.evaluate(() => window.lumireListShown);
    console.log('measure: page load to the video list shown: ' + loadMs.toFixed(0) + ' ms');
    const names = await page.$$eval('#videos button', (b) => b.map((x) => x.dataset.name));
    s.check(names.length === 1 && names[0] === 'sample.mkv', 'the list shows the sample: ' + names.join(','));
    const facts = await page.$eval('#videos .facts', (e) => e.textContent);
    s.check(/00:00:40/.test(facts) && /MB/.test(facts), 'the list gives duration and size: ' + facts);
    await shot(page, 'serve-1-list.png');

    await page.click('#videos button');
    // The scan runs before the page can show what it found: under the
    // sanitizers on a busy machine that takes well over the default 30 s.
    await page.waitForSelector('#adjust[data-ready="1"]', { timeout: 300000 });
    await page.waitForFunction(() => document.getElementById('stage').dataset.frame === '500', { timeout: 120000 });
    const found = await page.$eval('#found', (e) => e.textContent);
    s.check(/Settings found: --key \d+,\d+,\d+ --level \d+ --region/.test(found), 'the scan\'s line: ' + found);
    const bands = await page.$$('.band');
    s.check(bands.length >= 1, 'the scan\'s bands are drawn: ' + bands.length);
    const swatch = await page.$eval('#swatch', (e) => e.style.background);
    s.check(/rgb\(/.test(swatch), 'the key colour swatch: ' + swatch);
    await page.waitForFunction(() => document.getElementById('command').textContent.startsWith('lumire-extract'));
    await shot(page, 'serve-2-scan.png');

    // Drag the first band's corner down to the bottom of the frame.
    const before = await page.$eval('#band-list li', (e) => e.textContent);
    const grip = await page.$('.band .grip');
    const g = await grip.boundingBox();
    await page.mouse.move(g.x + g.width / 2, g.y + g.height / 2);
    await page.mouse.down();
    for (let k = 1; k <= 10; ++k) await page.mouse.move(g.x + g.width / 2, g.y + g.height / 2 + 8 * k);
    await page.mouse.up();
    const after = await page.$eval('#band-list li', (e) => e.textContent);
    const region = /band 1 (\d+),(\d+),(\d+),(\d+)/.exec(after);
    s.check(region && after !== before && Number(region[2]) + Number(region[4]) === 720,
      'the dragged band reaches the bottom: ' + before + ' -> ' + after);
    const regionText = region.slice(1).join(',');
    await page.waitForFunction((r) => document.getElementById('command').textContent.includes('--region ' + r), {}, regionText);
    const command = await page.$eval('#command', (e) => e.textContent);
    s.check(command.includes('--region ' + regionText) && command.includes('sample.mkv'),
      'the command line follows the band: ' + command);

    await page.click('#show-preview');
    await page.waitForFunction(() => document.getElementById('classified').complete &&
      document.getElementById('classified').naturalWidth === 1280);
    await shot(page, 'serve-3-band-and-preview.png');

    // A page of another origin cannot start a run: it has no token to put in a header.
    const other = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html');
      res.end('<script>window.results=[];const u="http://127.0.0.1:' + server.port + '/api/run";' +
        'const body=JSON.stringify({path:"sample.mkv"});' +
        'Promise.all([fetch(u,{method:"POST",body,mode:"no-cors",credentials:"include"}).then(r=>"sent").catch(e=>"error"),' +
        'fetch(u,{method:"POST",body,headers:{"X-Lumire-Token":"guess","Content-Type":"application/json"}}).then(r=>"read "+r.status).catch(e=>"blocked"),' +
        'fetch("http://127.0.0.1:' + server.port + '/api/status").then(r=>r.text()).then(t=>"read "+t).catch(e=>"blocked")' +
        ']).then(r=>{window.results=r;document.title="done";});</script>');
    });
    await new Promise((r) => other.listen(0, '127.0.0.1', r));
    const foreign = await browser.newPage();
    await foreign.goto('http://127.0.0.1:' + other.address().port + '/');
    await foreign.waitForFunction(() => document.title === 'done');
    const results = await foreign.evaluate(() => window.results);
    await foreign.close();
    other.close();
    const status = JSON.parse((await s.request(server.port, 'GET', '/api/status', { 'X-Lumire-Token': server.token })).body);
    s.check(status.state === 'idle' && status.runId === '', 'another origin started no run (' + results.join('; ') + ')');
    s.check(results[1] === 'blocked' && results[2] === 'blocked', 'another origin reads nothing of ours');

    // Run the sample to the end.
    await page.click('#run');
    await page.waitForFunction(() => document.getElementById('progress-text').dataset.state === 'running' ||
      document.getElementById('progress-text').dataset.state === 'done');
    await shot(page, 'serve-4-running.png');
    await page.waitForFunction(() => document.getElementById('progress-text').dataset.state === 'done', { timeout: 300000 });
    const progress = await page.$eval('#progress-text', (e) => e.textContent);
    s.check(/subtitles/.test(progress), 'the run ended: ' + progress);
    await page.waitForSelector('#cues > li');
    await page.waitForFunction(() => [...document.querySelectorAll('#cues img.seen')].every((i) => i.complete && i.naturalWidth > 0));
    const cueCount = await page.$$eval('#cues > li', (l) => l.length);
    s.check(cueCount >= 5, 'the cues to proofread: ' + cueCount);
    await shot(page, 'serve-5-proofread.png');

    // Correct the second cue: its text and its end one frame earlier.
    const corrected = 'Short, and quick.';
    const cue = '#cues > li[data-index="1"]';
    await page.click(cue + ' textarea', { clickCount: 3 });
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyA');
    await page.keyboard.up('Control');
    await page.keyboard.type(corrected);
    const endBefore = await page.$eval(cue + ' .end', (e) => Number(/frame (\d+)/.exec(e.textContent)[1]));
    for (let k = 0; k < 3; ++k) {
      await page.click(cue + ' .end-earlier');
      await page.waitForFunction((sel, n) => document.querySelector(sel) && document.querySelector(sel).dataset.shown === String(n),
        {}, cue, endBefore - 1);
      if (k < 2) await page.click(cue + ' .end-later');
      if (k < 2) await page.waitForFunction((sel, n) => document.querySelector(sel).dataset.shown === String(n), {}, cue, endBefore);
    }
    const timings = await page.evaluate(() => window.lumireTimings);
    console.log('measure: time change to the cue\'s frame shown: ' + timings.map((t) => t.toFixed(0)).join(', ') + ' ms');
    const endAfter = await page.$eval(cue + ' .end', (e) => Number(/frame (\d+)/.exec(e.textContent)[1]));
    s.check(endAfter === endBefore - 1, 'the end is one frame earlier: ' + endBefore + ' -> ' + endAfter);

    // The edit is kept in the browser until saved: it survives a reload.
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector(cue + ' textarea');
    const kept = await page.$eval(cue + ' textarea', (e) => e.value);
    s.check(kept === corrected, 'the edit survives a reload: ' + kept);
    await page.waitForFunction(() => [...document.querySelectorAll('#cues img.seen')].every((i) => i.complete && i.naturalWidth > 0));
    await shot(page, 'serve-6-corrected.png');

    await page.click('#save');
    await page.waitForFunction(() => document.getElementById('save-text').dataset.saved === '1');
    const saved = await page.$eval('#save-text', (e) => e.textContent);
    s.check(/sample\.srt/.test(saved) && /sample\.idx/.test(saved), 'saved: ' + saved);
    await shot(page, 'serve-7-saved.png');
    const srt = fs.readFileSync(path.join(dir, 'sample.srt'), 'utf8');
    const expected = fs.readFileSync(path.join(__dirname, 'data', 'sample-corrected.srt'), 'utf8');
    if (srt !== expected) fs.writeFileSync(path.join(s.outputDir, 'sample-saved.srt'), srt);
    s.check(srt === expected, 'the saved SRT equals data/sample-corrected.srt');
    const idx = fs.readFileSync(path.join(dir, 'sample.idx'), 'latin1');
    const lines = idx.split('\r\n').filter((l) => l.startsWith('timestamp: '));
    s.check(lines.length === cueCount, 'the .idx keeps a unit per cue: ' + lines.length);
    const leftStorage = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('lumire-edits:')).length);
    s.check(leftStorage === 0, 'the browser forgets the edits once saved');
    s.check(outside.length === 0, 'nothing loaded from outside the server: ' + outside.join(' '));
  } finally {
    await browser.close();
    const code = await s.stopServer(server);
    s.check(code === 130, 'Ctrl-C stops the server (exit ' + code + ')');
  }
}

main().then(() => console.log('1 passed, 0 failed'), (e) => {
  console.error(e.stack || e);
  console.log('0 passed, 1 failed');
  process.exit(1);
});
