// The --serve page: the videos under the served directory, the scan's
// settings over a frame (bands to drag, add and remove, the key colour to
// pick from the picture), the preview pictures, the command line of those
// settings, the run with its progress, and the proofreading of what it read.
// Every request carries the page's token: in the X-Lumire-Token header, and
// in the address of a picture (a picture's request has no headers).
'use strict';
(function () {
  const token = document.querySelector('meta[name="lumire-token"]').content;
  const $ = (id) => document.getElementById(id);
  const MAX_BANDS = 4;
  const MARGIN = 8;  // pixels of frame around a cue's lettering, as the viewer crops have

  function address(path, params) {
    const query = new URLSearchParams(Object.assign({ token: token }, params || {}));
    return path + '?' + query.toString();
  }
  async function api(path, body, params) {
    const init = { headers: { 'X-Lumire-Token': token } };
    if (body !== undefined) {
      init.method = 'POST';
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const response = await fetch(params ? path + '?' + new URLSearchParams(params).toString() : path, init);
    const text = await response.text();
    let data = null;
    try { data = JSON.parse(text); } catch (e) { data = { error: text }; }
    if (!response.ok) throw new Error((data && data.error) || response.statusText);
    return data;
  }
  function element(tag, props, children) {
    const e = document.createElement(tag);
    Object.assign(e, props || {});
    for (const c of children || []) e.append(c);
    return e;
  }
  function clock(ms) {
    ms = Math.max(0, Math.floor(ms));
    const pad = (n, w) => String(n).padStart(w, '0');
    return pad(Math.floor(ms / 3600000), 2) + ':' + pad(Math.floor(ms / 60000) % 60, 2) + ':' +
      pad(Math.floor(ms / 1000) % 60, 2) + '.' + pad(ms % 1000, 3);
  }
  function size(bytes) {
    return bytes >= 1e9 ? (bytes / 1e9).toFixed(1) + ' GB' : bytes >= 1e6 ? (bytes / 1e6).toFixed(1) + ' MB' :
      Math.round(bytes / 1e3) + ' kB';
  }

  // ---- the videos ----
  const page = { video: null, settings: null, frame: 0, picking: false, proof: null, current: 0 };
  window.lumireTimings = [];

  async function listVideos() {
    const data = await api('/api/videos');
    $('where').textContent = data.directory;
    const list = $('videos');
    list.replaceChildren();
    if (data.videos.length === 0) list.append(element('li', { className: 'note', textContent: 'No videos here.' }));
    for (const v of data.videos) {
      const facts = clock(v.durationMs).replace(/\.\d+$/, '') + ' · ' + size(v.bytes) + ' · ' + v.width + '×' + v.height;
      const button = element('button', { type: 'button' }, [v.name, element('span', { className: 'facts', textContent: facts })]);
      button.dataset.name = v.name;
      button.addEventListener('click', () => openVideo(v.name));
      list.append(element('li', {}, [button]));
    }
    window.lumireListShown = performance.now();
  }

  async function openVideo(name) {
    for (const b of document.querySelectorAll('#videos button')) b.classList.toggle('chosen', b.dataset.name === name);
    $('adjust').hidden = false;
    $('video-name').textContent = name;
    $('found').textContent = 'Scanning the video…';
    const v = await api('/api/video', undefined, { path: name });
    page.video = v;
    page.settings = {
      key: v.scan.key.slice(), lettering: v.scan.lettering, level: v.scan.level,
      regions: v.scan.regions.map((r) => r.slice()), excludes: v.scan.excludes.map((r) => r.slice()),
    };
    $('found').textContent = v.scan.found ? 'Settings found: ' + v.scan.line
      : 'The scan saw nothing that looks like subtitles in ' + v.scan.samples + ' sampled frames; draw a band.';
    $('frame-number').max = Math.max(0, v.frames - 1);
    showFrame(Math.floor(v.frames / 2));
    settingsChanged();
    $('adjust').dataset.ready = '1';
  }

  // ---- the frame, its bands and the key colour ----
  const picture = document.createElement('canvas');
  function showFrame(n) {
    const v = page.video;
    page.frame = Math.max(0, Math.min(n, Math.max(0, v.frames - 1)));
    $('frame-number').value = page.frame;
    $('frame-time').textContent = clock(page.frame * v.microsecondsPerFrame / 1000);
    $('frame').src = address('/api/frame', { path: v.name, n: page.frame });
    if (!$('preview').hidden) showPreview();
  }
  $('frame').addEventListener('load', () => {
    const img = $('frame');
    picture.width = img.naturalWidth;
    picture.height = img.naturalHeight;
    picture.getContext('2d', { willReadFrequently: true }).drawImage(img, 0, 0);
    $('stage').dataset.frame = page.frame;
  });
  for (const b of document.querySelectorAll('[data-step]'))
    b.addEventListener('click', () => showFrame(page.frame + Number(b.dataset.step)));
  $('frame-number').addEventListener('change', () => showFrame(Number($('frame-number').value)));

  function drawBands() {
    const v = page.video, s = page.settings, layer = $('bands');
    layer.replaceChildren();
    const place = (rect, kind, index) => {
      const band = element('div', { className: 'band' + (kind === 'excludes' ? ' excluded' : '') });
      band.style.left = (100 * rect[0] / v.width) + '%';
      band.style.top = (100 * rect[1] / v.height) + '%';
      band.style.width = (100 * rect[2] / v.width) + '%';
      band.style.height = (100 * rect[3] / v.height) + '%';
      band.dataset.kind = kind;
      band.dataset.index = index;
      band.append(element('span', { className: 'label', textContent: kind === 'excludes' ? 'left out' : 'band ' + (index + 1) }));
      const grip = element('span', { className: 'grip' });
      band.append(grip);
      band.addEventListener('pointerdown', (e) => startDrag(e, kind, index, e.target === grip));
      layer.append(band);
    };
    s.regions.forEach((r, i) => place(r, 'regions', i));
    s.excludes.forEach((r, i) => place(r, 'excludes', i));
  }
  function startDrag(event, kind, index, resizing) {
    if (page.picking) return;
    event.preventDefault();
    event.stopPropagation();
    const v = page.video, rect = page.settings[kind][index], start = rect.slice();
    const scale = v.width / $('frame').clientWidth;
    const x0 = event.clientX, y0 = event.clientY;
    const band = event.currentTarget;
    band.setPointerCapture(event.pointerId);
    const move = (e) => {
      const dx = Math.round((e.clientX - x0) * scale), dy = Math.round((e.clientY - y0) * scale);
      if (resizing) {
        rect[2] = Math.max(8, Math.min(v.width - start[0], start[2] + dx));
        rect[3] = Math.max(8, Math.min(v.height - start[1], start[3] + dy));
      } else {
        rect[0] = Math.max(0, Math.min(v.width - start[2], start[0] + dx));
        rect[1] = Math.max(0, Math.min(v.height - start[3], start[1] + dy));
      }
      band.style.left = (100 * rect[0] / v.width) + '%';
      band.style.top = (100 * rect[1] / v.height) + '%';
      band.style.width = (100 * rect[2] / v.width) + '%';
      band.style.height = (100 * rect[3] / v.height) + '%';
    };
    const end = () => {
      band.removeEventListener('pointermove', move);
      band.removeEventListener('pointerup', end);
      band.removeEventListener('pointercancel', end);
      settingsChanged();
    };
    band.addEventListener('pointermove', move);
    band.addEventListener('pointerup', end);
    band.addEventListener('pointercancel', end);
  }
  $('add-band').addEventListener('click', () => {
    const v = page.video, s = page.settings;
    if (s.regions.length >= MAX_BANDS) return;
    const h = Math.max(8, Math.round(v.height / 5));
    s.regions.push([0, Math.round(v.height * 0.75) - Math.round(h / 2), v.width, h]);
    settingsChanged();
  });
  $('pick-key').addEventListener('click', () => {
    page.picking = !page.picking;
    $('stage').classList.toggle('picking', page.picking);
    $('pick-key').textContent = page.picking ? 'Click the lettering…' : 'Pick key colour';
  });
  $('stage').addEventListener('click', (e) => {
    if (!page.picking) return;
    const img = $('frame'), box = img.getBoundingClientRect();
    const x = Math.floor((e.clientX - box.left) * img.naturalWidth / box.width);
    const y = Math.floor((e.clientY - box.top) * img.naturalHeight / box.height);
    const p = picture.getContext('2d', { willReadFrequently: true }).getImageData(x, y, 1, 1).data;
    page.settings.key = [p[0], p[1], p[2]];
    $('pick-key').click();
    settingsChanged();
  });
  $('level').addEventListener('change', () => {
    page.settings.level = Math.max(0, Math.min(765, Math.round(Number($('level').value))));
    settingsChanged();
  });

  let commandTimer = 0;
  function settingsChanged() {
    const s = page.settings;
    $('swatch').style.background = 'rgb(' + s.key.join(',') + ')';
    $('key-text').textContent = 'key ' + s.key.join(',') + (s.lettering ? '/' + s.lettering : '');
    $('level').value = s.level;
    drawBands();
    const list = $('band-list');
    list.replaceChildren();
    const item = (kind, r, i) => {
      const remove = element('button', { type: 'button', textContent: 'remove' });
      remove.addEventListener('click', () => { s[kind].splice(i, 1); settingsChanged(); });
      list.append(element('li', {}, [(kind === 'excludes' ? 'left out ' : 'band ' + (i + 1) + ' ') + r.join(',') + ' ', remove]));
    };
    s.regions.forEach((r, i) => item('regions', r, i));
    s.excludes.forEach((r, i) => item('excludes', r, i));
    $('add-band').disabled = s.regions.length >= MAX_BANDS;
    clearTimeout(commandTimer);
    commandTimer = setTimeout(async () => {
      try {
        const c = await api('/api/command', { path: page.video.name, settings: s });
        $('command').textContent = c.command;
      } catch (e) { $('command').textContent = e.message; }
    }, 120);
    if (!$('preview').hidden) showPreview();
  }

  async function showPreview() {
    $('preview').hidden = false;
    try {
      const p = await api('/api/preview', { path: page.video.name, frame: page.frame, settings: page.settings });
      $('keyed').src = p.keyed;
      $('classified').src = p.classified;
    } catch (e) { $('found').textContent = e.message; }
  }
  $('show-preview').addEventListener('click', showPreview);

  // ---- the run ----
  let polling = 0;
  $('run').addEventListener('click', async () => {
    try {
      await api('/api/run', { path: page.video.name, settings: page.settings });
      $('run').disabled = true;
      $('stop').disabled = false;
      poll();
    } catch (e) { $('progress-text').textContent = e.message; }
  });
  $('stop').addEventListener('click', () => api('/api/stop', {}));
  async function poll() {
    clearTimeout(polling);
    const s = await api('/api/status');
    const bar = $('progress');
    bar.max = Math.max(1, s.totalFrames);
    bar.value = Math.min(s.framesDone, bar.max);
    let text = s.state === 'running' ? 'frame ' + s.framesDone + (s.totalFrames ? ' of ' + s.totalFrames : '') : s.state;
    text += ' · ' + s.subtitles + ' subtitles · OCR queue ' + s.ocrWaiting;
    if (s.secondsLeft !== null) text += ' · about ' + Math.ceil(s.secondsLeft) + ' s left';
    if (s.state !== 'running') text += ' · ' + s.seconds.toFixed(1) + ' s';
    if (s.message) text += ' · ' + s.message;
    $('progress-text').textContent = text;
    $('progress-text').dataset.state = s.state;
    if (s.settingsFound) $('found').textContent = 'Settings found: ' + s.settingsFound;
    if (s.state === 'running') { polling = setTimeout(poll, 250); return; }
    $('run').disabled = false;
    $('stop').disabled = true;
    if (s.proofreading && (!page.proof || page.proof.runId !== s.proofreading)) loadProof();
  }

  // ---- proofreading ----
  function storageKey(runId) { return 'lumire-edits:' + runId; }
  async function loadProof() {
    const data = await api('/api/cues');
    const cues = data.cues.map((c) => ({
      subtitles: c.subtitles, startFrame: c.startFrame, endFrame: c.endFrame,
      text: c.lines.map((l) => l.text).join('\n'), italic: c.lines.map((l) => l.italic),
      confidence: c.confidence, low: c.low, top: c.top, box: c.box, edited: false, shown: null,
    }));
    page.proof = data;
    page.cues = cues;
    const kept = localStorage.getItem(storageKey(data.runId));
    let note = '';
    if (kept) {
      try { page.cues = JSON.parse(kept).cues; note = 'Unsaved edits of this run restored from this browser.'; } catch (e) { /* none */ }
    }
    page.current = 0;
    $('proofread').hidden = false;
    $('save-text').textContent = note;
    renderCues();
  }
  function persist() {
    localStorage.setItem(storageKey(page.proof.runId), JSON.stringify({ cues: page.cues }));
  }
  function frameMs(frame) {
    const d = page.proof, at = frame - d.frameOffset;
    if (d.frameMs.length === 0) return frame * d.microsecondsPerFrame / 1000;
    if (at < 0) return d.frameMs[0];
    if (at < d.frameMs.length) return d.frameMs[at];
    return d.frameMs[d.frameMs.length - 1] + (at - d.frameMs.length + 1) * Math.floor(d.microsecondsPerFrame / 1000);
  }
  function cropRect(cue) {
    const d = page.proof, crop = d.crops[cue.subtitles[0]];
    if (crop && crop.w > 0) return [crop.x, crop.y, crop.w, crop.h];
    const b = cue.box || [0, Math.round(d.height * 0.7), d.width, Math.round(d.height * 0.3)];
    return [b[0] - MARGIN, b[1] - MARGIN, b[2] + 2 * MARGIN, b[3] + 2 * MARGIN];
  }
  function cueCounts() {
    const low = page.cues.filter((c) => c.low).length, empty = page.cues.filter((c) => !c.text.trim()).length;
    $('proof-counts').textContent = '(' + page.cues.length + ' cues, ' + low + ' low confidence, ' + empty + ' without text)';
  }
  function renderCues() {
    const list = $('cues');
    list.replaceChildren();
    page.cues.forEach((cue, i) => list.append(cueItem(cue, i)));
    cueCounts();
    select(Math.min(page.current, page.cues.length - 1), false);
  }
  function cueItem(cue, i) {
    const d = page.proof;
    const li = element('li', { className: 'cue' + (cue.low ? ' low' : '') + (!cue.text.trim() ? ' empty' : '') });
    li.dataset.index = i;
    const seen = element('img', { className: 'seen', alt: 'the frame as seen' });
    const r = cropRect(cue);
    seen.src = cue.shown !== null
      ? address('/api/frame', { path: d.path, n: cue.shown, x: r[0], y: r[1], w: r[2], h: r[3] })
      : d.crops[cue.subtitles[0]] && d.crops[cue.subtitles[0]].w > 0
        ? address('/api/crop', { run: d.runId, s: cue.subtitles[0] })
        : address('/api/frame', { path: d.path, n: Math.floor((cue.startFrame + cue.endFrame) / 2), x: r[0], y: r[1], w: r[2], h: r[3] });
    const pageImg = element('img', { className: 'page', alt: "the engine's page", hidden: true });
    const pageButton = element('button', { type: 'button', textContent: "Engine's page" });
    pageButton.addEventListener('click', () => {
      if (!pageImg.src) pageImg.src = address('/api/page', { run: d.runId, s: cue.subtitles[0] });
      pageImg.hidden = !pageImg.hidden;
    });
    const text = element('textarea', { value: cue.text, rows: Math.max(2, cue.text.split('\n').length), spellcheck: false });
    text.addEventListener('input', () => {
      cue.text = text.value;
      cue.edited = true;
      li.classList.toggle('empty', !cue.text.trim());
      marks.replaceChildren(...markList(cue));
      persist();
      cueCounts();
    });
    text.addEventListener('focus', () => select(i, false));
    const timeOf = (which) => {
      const frame = which === 'start' ? cue.startFrame : cue.endFrame;
      const ms = which === 'start' ? frameMs(cue.startFrame) : frameMs(cue.endFrame + 1);
      const earlier = element('button', { type: 'button', textContent: '−1', title: 'one frame earlier' });
      const later = element('button', { type: 'button', textContent: '+1', title: 'one frame later' });
      earlier.className = which + '-earlier';
      later.className = which + '-later';
      earlier.addEventListener('click', () => moveTime(i, which, -1));
      later.addEventListener('click', () => moveTime(i, which, 1));
      const label = element('span', { className: which, textContent: (which === 'start' ? 'Start ' : 'End ') + 'frame ' + frame + ' (' + clock(ms) + ')' });
      return element('span', {}, [earlier, ' ', label, ' ', later]);
    };
    const marks = element('span', { className: 'marks' }, markList(cue));
    const split = element('button', { type: 'button', textContent: 'Split' });
    split.addEventListener('click', () => splitCue(i, text.selectionStart));
    const merge = element('button', { type: 'button', textContent: 'Merge with next' });
    merge.addEventListener('click', () => mergeCue(i));
    const remove = element('button', { type: 'button', textContent: 'Delete' });
    remove.addEventListener('click', () => deleteCue(i));
    const confidence = element('span', { className: 'conf', textContent: cue.confidence >= 0 ? 'confidence ' + cue.confidence : 'no text read' });
    li.append(element('div', { className: 'pictures' }, [seen, pageImg, pageButton]),
      element('div', { className: 'fields' }, [text, element('div', { className: 'times' }, [timeOf('start'), timeOf('end')]),
        element('div', { className: 'row' }, [confidence, marks, split, merge, remove])]));
    return li;
  }
  function markList(cue) {
    const marks = [];
    if (!cue.text.trim()) marks.push(element('span', { className: 'mark empty', textContent: 'no text' }));
    else if (cue.low) marks.push(element('span', { className: 'mark low', textContent: 'low confidence' }));
    if (cue.edited) marks.push(element('span', { className: 'mark edited', textContent: 'edited' }));
    return marks;
  }
  function select(i, focus) {
    if (i < 0 || i >= page.cues.length) return;
    page.current = i;
    for (const li of document.querySelectorAll('#cues > li')) li.classList.toggle('current', Number(li.dataset.index) === i);
    const li = document.querySelector('#cues > li[data-index="' + i + '"]');
    if (li && focus) { li.scrollIntoView({ block: 'nearest' }); li.querySelector('textarea').focus(); }
  }
  function moveTime(i, which, step) {
    const cue = page.cues[i];
    const started = performance.now();
    if (which === 'start') cue.startFrame = Math.max(0, Math.min(cue.endFrame, cue.startFrame + step));
    else cue.endFrame = Math.max(cue.startFrame, cue.endFrame + step);
    cue.shown = which === 'start' ? cue.startFrame : cue.endFrame;
    cue.edited = true;
    persist();
    const li = cueItem(cue, i);
    const seen = li.querySelector('img.seen');
    seen.addEventListener('load', () => {
      window.lumireTimings.push(performance.now() - started);
      li.dataset.shown = cue.shown;
    }, { once: true });
    document.querySelector('#cues > li[data-index="' + i + '"]').replaceWith(li);
    select(i, false);
  }
  function splitCue(i, caret) {
    const cue = page.cues[i];
    if (cue.endFrame <= cue.startFrame) return;
    let before = cue.text, after = '';
    const lines = cue.text.split('\n');
    if (caret > 0 && caret < cue.text.length) {
      before = cue.text.slice(0, caret).replace(/\s+$/, '');
      after = cue.text.slice(caret).replace(/^\s+/, '');
    } else if (lines.length > 1) {
      before = lines.slice(0, Math.ceil(lines.length / 2)).join('\n');
      after = lines.slice(Math.ceil(lines.length / 2)).join('\n');
    }
    const middle = Math.floor((cue.startFrame + cue.endFrame) / 2);
    const second = Object.assign({}, cue, { text: after, startFrame: middle + 1, italic: cue.italic.slice(before.split('\n').length), edited: true, shown: null });
    Object.assign(cue, { text: before, endFrame: middle, edited: true });
    page.cues.splice(i + 1, 0, second);
    persist();
    renderCues();
    select(i, true);
  }
  function mergeCue(i) {
    if (i + 1 >= page.cues.length) return;
    const a = page.cues[i], b = page.cues[i + 1];
    a.endFrame = Math.max(a.endFrame, b.endFrame);
    if (b.text.trim() && b.text !== a.text) { a.text = a.text.trim() ? a.text + '\n' + b.text : b.text; a.italic = a.italic.concat(b.italic); }
    a.subtitles = a.subtitles.concat(b.subtitles);
    a.low = a.low || b.low;
    a.edited = true;
    page.cues.splice(i + 1, 1);
    persist();
    renderCues();
    select(i, true);
  }
  function deleteCue(i) {
    page.cues.splice(i, 1);
    persist();
    renderCues();
    select(Math.min(i, page.cues.length - 1), true);
  }
  document.addEventListener('keydown', (e) => {
    if (!page.cues || $('proofread').hidden) return;
    const typing = e.target instanceof HTMLTextAreaElement || e.target instanceof HTMLInputElement;
    if (typing && !e.altKey) return;
    if (e.ctrlKey || e.metaKey) return;
    const i = page.current;
    const caret = typing && e.target instanceof HTMLTextAreaElement ? e.target.selectionStart : 0;
    const act = {
      KeyJ: () => select(i + 1, true),
      KeyK: () => select(i - 1, true),
      KeyL: () => { for (let k = i + 1; k < page.cues.length; ++k) if (page.cues[k].low) return select(k, true); },
      KeyS: () => splitCue(i, caret),
      KeyM: () => mergeCue(i),
      Delete: () => deleteCue(i),
    }[e.code];
    if (!act) return;
    e.preventDefault();
    act();
  });
  $('save').addEventListener('click', async () => {
    const body = {
      runId: page.proof.runId,
      cues: page.cues.map((c) => ({
        subtitles: c.subtitles, startFrame: c.startFrame, endFrame: c.endFrame,
        lines: c.text.replace(/\r/g, '').split('\n').map((t, k) => ({ text: t, italic: !!c.italic[k] })),
      })),
    };
    $('save-text').textContent = 'Saving…';
    try {
      const r = await api('/api/save', body);
      localStorage.removeItem(storageKey(page.proof.runId));
      for (const c of page.cues) c.edited = false;
      renderCues();
      $('save-text').textContent = 'Saved: ' + r.written.join(', ');
      $('save-text').dataset.saved = '1';
    } catch (e) { $('save-text').textContent = 'Not saved: ' + e.message; }
  });

  listVideos().then(poll).catch((e) => { $('videos').replaceChildren(element('li', { className: 'note', textContent: e.message })); });
})();
