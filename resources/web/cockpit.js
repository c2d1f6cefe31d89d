// The cockpit page: the same WebSocket messages the apps use, on the port the page came from.
// Everything a message carries is shown with textContent; nothing is parsed as markup.
'use strict';

(() => {
  const RETRY_FIRST_MS = 1000;
  const RETRY_LONGEST_MS = 5000;
  // Values older than this are shown dimmed: the simulator stopped sending.
  const STALE_AFTER_MS = 3000;
  const MODE_COLOURS = new Set(['green', 'magenta', 'cyan', 'amber', 'white']);

  const element = (id) => document.getElementById(id);
  const connection = element('connection');
  const simulator = element('simulator');
  const list = element('display-list');
  const hint = element('display-hint');
  const viewer = element('viewer');
  const viewerName = element('viewer-name');
  const stream = element('stream');
  const buttons = Array.from(document.querySelectorAll('button[data-command]'));

  let socket = null;
  let retryMs = RETRY_FIRST_MS;
  let windows = new Map();  // window id -> name
  let watched = null;       // the window id streamed, or null
  let lastTelemetry = 0;

  // Frames: one picture decoding at a time; a newer frame replaces one that waits. The URL of the
  // picture shown is released as soon as the next one is on screen, so memory stays flat.
  let shownUrl = null;
  let loadingUrl = null;
  let waitingFrame = null;

  function send(message) {
    if (socket && socket.readyState === WebSocket.OPEN) {
      socket.send(JSON.stringify(message));
      return true;
    }
    return false;
  }

  function setConnection(state, text) {
    connection.dataset.state = state;
    connection.textContent = text;
    const open = state === 'open';
    for (const button of buttons) {
      button.disabled = !open;
    }
  }

  // ---- flight values ----

  const pad3 = (n) => String(((Math.round(n) % 360) + 360) % 360).padStart(3, '0');
  const whole = (n) => String(Math.round(n));
  const signed = (n) => (n > 0 ? '+' : '') + Math.round(n);
  const FORMATS = {
    spd: whole, alt: whole, hdg: pad3, vvi: signed,
    target_spd: (n) => (n > 0 && n < 1 ? 'M' + n.toFixed(2).slice(1) : whole(n)),
    target_alt: whole, target_hdg: pad3, target_vs: signed,
  };

  function showNumber(key, value) {
    if (typeof value !== 'number' || !Number.isFinite(value)) {
      return;
    }
    element(key).textContent = FORMATS[key](value);
  }

  function showMode(id, text, colour) {
    const mode = element(id);
    mode.textContent = typeof text === 'string' ? text : '';
    mode.dataset.colour = MODE_COLOURS.has(colour) ? colour : 'green';
  }

  function showTelemetry(record) {
    lastTelemetry = Date.now();
    document.body.classList.remove('stale');
    for (const key of Object.keys(FORMATS)) {
      showNumber(key, record[key]);
    }
    if ('spd_mode_text' in record) showMode('spd_mode', record.spd_mode_text, record.spd_color);
    if ('lat_mode_text' in record) showMode('lat_mode', record.lat_mode_text, record.lat_color);
    if ('vert_mode_text' in record) showMode('vert_mode', record.vert_mode_text, record.vert_color);
    if (typeof record.ap === 'boolean') {
      element('ap_state').classList.toggle('on', record.ap);
      element('ap_button').classList.toggle('on', record.ap);
    }
    if ('is_paused' in record) {
      element('pause_button').classList.toggle('on', Number(record.is_paused) > 0.5);
    }
  }

  function showSimulator(status) {
    const texts = {connected: 'Simulator connected', waiting_for_sim: 'Waiting for simulator',
                   error: 'Simulator error'};
    simulator.dataset.state = status in texts ? status : 'unknown';
    simulator.textContent = texts[status] || '';
  }

  // ---- displays ----

  function showWindows(data, aircraft) {
    if (typeof aircraft === 'string') {
      element('aircraft').textContent = aircraft;
    }
    windows = new Map();
    if (data && typeof data === 'object') {
      for (const [id, name] of Object.entries(data)) {
        const number = Number(id);
        if (Number.isInteger(number)) {
          windows.set(number, String(name));
        }
      }
    }
    const items = [];
    for (const id of Array.from(windows.keys()).sort((a, b) => a - b)) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'display';
      button.dataset.window = String(id);
      button.textContent = windows.get(id);
      button.classList.toggle('on', id === watched);
      button.addEventListener('click', () => toggleWatch(id));
      items.push(button);
    }
    list.replaceChildren(...items);
    hint.hidden = items.length > 0;
    hint.textContent = 'No displays offered yet: load an aircraft in the simulator.';
    if (watched !== null && windows.has(watched)) {
      viewerName.textContent = windows.get(watched);
    }
  }

  function markWatched() {
    for (const button of list.children) {
      button.classList.toggle('on', Number(button.dataset.window) === watched);
    }
  }

  function toggleWatch(id) {
    if (watched === id) {
      stopWatching();
      return;
    }
    if (watched !== null) {
      send({command: 'stream_xtexture_stop', window_id: watched});
    }
    watched = id;
    viewerName.textContent = windows.get(id) || '';
    viewer.hidden = false;
    markWatched();
    send({command: 'stream_xtexture_start', window_id: id});
  }

  function stopWatching() {
    if (watched !== null) {
      send({command: 'stream_xtexture_stop', window_id: watched});
    }
    watched = null;
    viewer.hidden = true;
    markWatched();
    releaseFrames();
  }

  function releaseFrames() {
    waitingFrame = null;
    for (const url of [shownUrl, loadingUrl]) {
      if (url) URL.revokeObjectURL(url);
    }
    shownUrl = loadingUrl = null;
    stream.removeAttribute('src');
  }

  function pictureType(bytes) {
    if (bytes[0] === 0x89 && bytes[1] === 0x50) return 'image/png';
    if (bytes[0] === 0xff && bytes[1] === 0xd8) return 'image/jpeg';
    if (bytes[0] === 0x52 && bytes[1] === 0x49) return 'image/webp';
    return '';
  }

  function showFrame(blob) {
    if (loadingUrl) {
      waitingFrame = blob;
      return;
    }
    loadingUrl = URL.createObjectURL(blob);
    stream.src = loadingUrl;
  }

  function frameDone() {
    if (shownUrl) URL.revokeObjectURL(shownUrl);
    shownUrl = loadingUrl;
    loadingUrl = null;
    if (waitingFrame) {
      const next = waitingFrame;
      waitingFrame = null;
      showFrame(next);
    }
  }
  stream.addEventListener('load', frameDone);
  stream.addEventListener('error', frameDone);

  function onBinary(buffer) {
    // One byte of window id, then the picture; the id alone means "unchanged".
    if (buffer.byteLength < 2 || watched === null) {
      return;
    }
    const bytes = new Uint8Array(buffer);
    if (bytes[0] !== watched) {
      return;
    }
    const picture = bytes.subarray(1);
    showFrame(new Blob([picture], {type: pictureType(picture)}));
  }

  // ---- messages ----

  function onMessage(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (error) {
      return;
    }
    if (!message || typeof message !== 'object' || Array.isArray(message)) {
      return;
    }
    if (message.type === 'xtexture_windows') {
      showWindows(message.data, message.aircraft);
    } else if (typeof message.type === 'string') {
      // Replies and notices for the apps' other screens.
    } else if (typeof message.status === 'string' && !('spd' in message)) {
      showSimulator(message.status);
    } else if ('spd' in message || 'alt' in message || 'lat_mode_text' in message) {
      showTelemetry(message);
    }
  }

  function connect() {
    setConnection('connecting', 'Connecting…');
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    const ws = new WebSocket(scheme + location.host + '/');
    ws.binaryType = 'arraybuffer';
    socket = ws;
    ws.addEventListener('open', () => {
      retryMs = RETRY_FIRST_MS;
      setConnection('open', 'Connected');
      send({command: 'xtexture_list_windows'});
      if (watched !== null && !document.hidden) {
        send({command: 'stream_xtexture_start', window_id: watched});
      }
    });
    ws.addEventListener('message', (event) => {
      if (typeof event.data === 'string') {
        onMessage(event.data);
      } else {
        onBinary(event.data);
      }
    });
    ws.addEventListener('close', () => {
      if (socket !== ws) return;
      socket = null;
      const seconds = Math.round(retryMs / 1000);
      setConnection('closed', `Disconnected, retrying in ${seconds} s`);
      showSimulator('');
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, RETRY_LONGEST_MS);
    });
  }

  for (const button of buttons) {
    button.addEventListener('click', () => send({command: button.dataset.command}));
  }
  element('viewer-close').addEventListener('click', stopWatching);

  // A hidden page (screen off, other tab) takes no frames; they start again when it is back.
  document.addEventListener('visibilitychange', () => {
    if (watched === null) return;
    send({command: document.hidden ? 'stream_xtexture_stop' : 'stream_xtexture_start',
          window_id: watched});
  });

  setInterval(() => {
    if (lastTelemetry && Date.now() - lastTelemetry > STALE_AFTER_MS) {
      document.body.classList.add('stale');
    }
  }, 1000);

  connect();
})();
