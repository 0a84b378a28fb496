// The static proofreading page of --review in the browser, without the
// server: each row shows the crop of the video frame as the viewer saw it,
// the text may be corrected in place, and "Export corrected SRT" downloads
// the corrected SRT: unedited it is the run's own SRT, edited it differs in
// that cue alone.
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const s = require('./serve_support');

const puppeteer = require(path.join(process.env.LUMIRE_NODE_MODULES, 'puppeteer-core'));

async function main() {
  const dir = s.freshDir('review');
  s.makeSample(dir);
  execFileSync(s.program, ['-q', '-f', 'vobsub,srt', '--review', '-o', path.join(dir, 'film'), path.join(dir, 'sample.mkv')], { stdio: 'inherit' });
  const runSrt = fs.readFileSync(path.join(dir, 'film.srt'), 'utf8');
  const profile = s.freshDir('profile');
  const downloads = s.freshDir('downloads');
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.LUMIRE_CHROMIUM, headless: true, args,
    defaultViewport: { width: 1200, height: 900 } });
  try {
    const page = await browser.newPage();
    page.on('pageerror', (e) => s.fail('script error on the page: ' + e.message));
    await page.goto('file://' + path.join(dir, 'film.html'), { waitUntil: 'load' });
    const seen = await page.$$eval('#in-order img.seen', (l) => l.map((i) => i.complete && i.naturalWidth > 0));
    s.check(seen.length === 7 && seen.every(Boolean), 'every row shows its frame as seen: ' + seen.length);
    const loaded = await page.evaluate(() => document.body.dataset.loaded);
    s.check(loaded === '14', 'every picture loaded: ' + loaded);
    const unedited = await page.evaluate(() => window.lumireCorrectedSrt());
    s.check(unedited === runSrt, 'unedited, the export is the run\'s SRT');

    // Correct the second row, in the table sorted by confidence too.
    const edit = '#in-order .edit[data-n="2"]';
    await page.click(edit);
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyA');
    await page.keyboard.up('Control');
    await page.keyboard.type('Short, and quick.');
    const twin = await page.$eval('#by-confidence .edit[data-n="2"]', (e) => e.innerText);
    s.check(twin === 'Short, and quick.', 'the other table follows the correction: ' + twin);
    await page.screenshot({ path: path.join(s.outputDir, 'review-corrected.png') });

    const cdp = await page.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.click('#export');
    const file = path.join(downloads, 'film.srt');
    for (let k = 0; k < 100 && !fs.existsSync(file); ++k) await new Promise((r) => setTimeout(r, 100));
    s.check(fs.existsSync(file), 'the export downloads film.srt');
    const exported = fs.readFileSync(file, 'utf8');
    const expected = runSrt.replace('\r\nShort and quick.\r\n', '\r\nShort, and quick.\r\n');
    s.check(expected !== runSrt && exported === expected, 'the exported SRT holds the correction and nothing else changed');
  } finally {
    await browser.close();
  }
}

main().then(() => console.log('1 passed, 0 failed'), (e) => {
  console.error(e.stack || e);
  console.log('0 passed, 1 failed');
  process.exit(1);
});
