#!/usr/bin/env node
// Drives Debian's headless Chromium for the web door's end-to-end tests,
// through the DevTools protocol (puppeteer-core: it never downloads a
// browser of its own).
//
//   node driver.js --chromium /usr/bin/chromium --user-data-dir DIR
//
// The tests speak to it in JSON lines. Once the browser runs it prints
// {"ready": {"version": "..."}} (or {"error": "..."} and ends with 1); then
// each line read is one request {"id": N, "op": NAME, ...} and each line
// printed the answer {"id": N, "value": ...} or {"id": N, "error": "..."}.
// Requests are carried out one at a time, in order.
//
//   open {url, width, height, touch}  a new tab at url in a window of
//                              width x height; with touch, a phone's (a
//                              touch screen, the mobile viewport, three
//                              device pixels to the CSS pixel); value: the
//                              tab's number
//   resize {tab, width, height}  the tab's window made width x height, as a
//                              desktop's window is resized or a phone turned
//   eval {tab, expression}     the expression's value in the tab (JSON)
//   terminal {tab, cells}      the page's xterm.js terminal: state, the
//                              visible rows and every line of its buffer as
//                              text, the cursor, and with cells the visible
//                              cells as tests/e2e/xterm/render.js gives them
//   sockets {tab}              the tab's WebSockets so far: the address of
//                              each opened, the bytes their messages
//                              brought, and their close events
//   type {tab, text}           text typed on the keyboard into the tab
//   press {tab, key}           one key pressed ("Enter", "Escape", ...)
//   click {tab, selector}      a click on the element
//   tap {tab, selector | x, y}  a tap of the touch screen on the element's
//                              centre, or at the point (CSS pixels)
//   screenshot {tab, path, clip}  a PNG of the tab's viewport, or of the
//                              part clip {x, y, width, height} names
//   console {tab}              what the tab logged and threw
//   requests {tab}             the address of every request the tab made
//   responses {tab}            every answer the tab got: {url, status}
//   close {tab}                the tab closed, as a caller closes it
//   quit                       the browser closed; the driver ends
//
// The end of the input closes the browser too, so a test that dies leaves
// no browser behind.

'use strict';

const readline = require('node:readline');
const puppeteer = require('puppeteer-core');
const { screenCells } = require('../xterm/cells.js');

function parseArgs(argv) {
  const options = { chromium: '/usr/bin/chromium', userDataDir: null };
  for (let i = 0; i < argv.length; i += 2) {
    const value = argv[i + 1];
    if (argv[i] === '--chromium' && value) options.chromium = value;
    else if (argv[i] === '--user-data-dir' && value) options.userDataDir = value;
    else {
      process.stderr.write('usage: driver.js [--chromium PATH] --user-data-dir DIR\n');
      process.exit(2);
    }
  }
  if (!options.userDataDir) {
    process.stderr.write('driver.js: --user-data-dir DIR is required\n');
    process.exit(2);
  }
  return options;
}

function print(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

// Several callers' tabs live in one browser at once, and a tab in the
// background must not have its timers slowed (xterm.js takes in what the
// socket brings on a timer). Chromium's own sandbox needs user namespaces
// that root is not given; CI runs as root, and only there does the browser
// go without it.
function chromiumArgs(userDataDir) {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--disable-extensions',
                '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
                '--disable-backgrounding-occluded-windows',
                '--hide-scrollbars', '--mute-audio', '--user-data-dir=' + userDataDir];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  args.push('about:blank');
  return args;
}

// Runs in each tab before the page's own scripts: keeps count of what
// every WebSocket the page opens brings, and its close event, since the
// page keeps neither and a refused caller's socket may close before any
// later look.
function recordSockets() {
  const Native = window.WebSocket;
  const record = { opened: [], received: 0, closes: [] };
  Object.defineProperty(window, '__slangorTestSockets', { value: record });
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      record.opened.push(this.url);
      this.addEventListener('message', (event) => {
        record.received += typeof event.data === 'string' ? event.data.length
                                                          : event.data.byteLength;
      });
      this.addEventListener('close', (event) => {
        record.closes.push({ url: this.url, code: event.code, reason: event.reason,
                             wasClean: event.wasClean });
      });
    }
  };
}

// Runs in the tab: the terminal as the tests read it. A cell's fg is null
// for the default colour and the palette index otherwise, a bold cell of
// 0-7 reported as its bright 8-15 (as render.js does).
function readTerminal(withCells, cellsSource) {
  const page = window.slangor;
  if (!page || !page.term) return { state: null, bodyState: document.body.dataset.state || null };
  const term = page.term;
  const buffer = term.buffer.active;
  // Blanks at a line's end are dropped, as the tests' tmux rows drop them.
  const text = (line) => (line ? line.translateToString(true).replace(/ +$/, '') : '');
  const lines = [];
  for (let y = 0; y < buffer.length; y++) lines.push(text(buffer.getLine(y)));
  const rows = [];
  for (let y = 0; y < term.rows; y++) rows.push(text(buffer.getLine(buffer.viewportY + y)));
  const result = {
    state: page.state, bodyState: document.body.dataset.state || null,
    cols: term.cols, rows: term.rows, cursor: [buffer.cursorX, buffer.cursorY],
    screen: rows, lines,
  };
  // The cells as render.js reads them, by the same function, handed in as
  // its source since the page has no modules of the tests'.
  if (withCells) result.cells = new Function('return (' + cellsSource + ')')()(term);
  return result;
}

const CONSOLE_KEPT = 200;

// The window a tab is in: a desktop's, or a phone's (its screen turned as
// the window is wider or taller). Touch cannot change after the tab opens:
// puppeteer reloads the page for it, which would be a new call.
function viewport(width, height, touch) {
  const size = { width: width || 1024, height: height || 768 };
  if (!touch) return size;
  return { ...size, hasTouch: true, isMobile: true, deviceScaleFactor: 3,
           isLandscape: size.width > size.height };
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: options.chromium,
      ignoreDefaultArgs: true,
      args: chromiumArgs(options.userDataDir),
      pipe: true,
      defaultViewport: null,
      // The tests end the driver through its input; the signals are theirs.
      handleSIGINT: false, handleSIGTERM: false, handleSIGHUP: false,
      // Generous for a loaded machine with two cores.
      timeout: 90000, protocolTimeout: 90000,
    });
  } catch (error) {
    print({ error: 'cannot start ' + options.chromium + ': ' + error.message });
    process.exit(1);
  }

  const tabs = new Map();
  let nextTab = 1;
  const tab = (request) => {
    const found = tabs.get(request.tab);
    if (!found) throw new Error('no tab ' + request.tab);
    return found;
  };
  // A headless browser shows one tab at a time and takes mouse and keyboard
  // input only in that one (input to another waits for a frame it never
  // draws): a caller switches to the tab first, and so does the driver.
  let front = null;
  const toFront = async (request) => {
    const entry = tab(request);
    if (front !== entry) {
      await entry.page.bringToFront();
      front = entry;
    }
    return entry.page;
  };

  const ops = {
    async open(request) {
      const page = await browser.newPage();
      const entry = { page, touch: Boolean(request.touch), console: [], requests: [],
                      responses: [] };
      const keep = (line) => {
        entry.console.push(line);
        if (entry.console.length > CONSOLE_KEPT) entry.console.shift();
      };
      page.on('console', (message) => keep(message.type() + ': ' + message.text()));
      page.on('request', (r) => entry.requests.push(r.url()));
      page.on('response', (r) => entry.responses.push({ url: r.url(), status: r.status() }));
      page.on('pageerror', (error) => keep('pageerror: ' + error.message));
      page.on('requestfailed', (r) => keep('requestfailed: ' + r.url() + ' ' +
                                            (r.failure() ? r.failure().errorText : '')));
      await page.setViewport(viewport(request.width, request.height, entry.touch));
      await page.evaluateOnNewDocument(recordSockets);
      const id = nextTab++;
      tabs.set(id, entry);
      front = entry;
      const response = await page.goto(request.url, { waitUntil: 'load', timeout: 60000 });
      if (!response || !response.ok())
        throw new Error('GET ' + request.url + ': ' + (response ? response.status() : 'no answer'));
      return id;
    },
    async resize(request) {
      const entry = tab(request);
      await entry.page.setViewport(viewport(request.width, request.height, entry.touch));
      return null;
    },
    async eval(request) {
      const value = await tab(request).page.evaluate(request.expression);
      return value === undefined ? null : value;
    },
    async terminal(request) {
      return tab(request).page.evaluate(readTerminal, Boolean(request.cells), screenCells.toString());
    },
    async sockets(request) {
      return tab(request).page.evaluate(() => window.__slangorTestSockets);
    },
    async type(request) {
      await (await toFront(request)).keyboard.type(request.text);
      return null;
    },
    async press(request) {
      await (await toFront(request)).keyboard.press(request.key);
      return null;
    },
    async click(request) {
      await (await toFront(request)).click(request.selector);
      return null;
    },
    async tap(request) {
      const page = await toFront(request);
      if (request.selector) await page.tap(request.selector);
      else await page.touchscreen.tap(request.x, request.y);
      return null;
    },
    async screenshot(request) {
      const options = { path: request.path, type: 'png' };
      if (request.clip) options.clip = request.clip;
      await tab(request).page.screenshot(options);
      return request.path;
    },
    async console(request) {
      return tab(request).console.slice();
    },
    async requests(request) {
      return tab(request).requests.slice();
    },
    async responses(request) {
      return tab(request).responses.slice();
    },
    async close(request) {
      const entry = tab(request);
      tabs.delete(request.tab);
      if (front === entry) front = null;
      await entry.page.close({ runBeforeUnload: false });
      return null;
    },
  };

  let closing = null;
  const quit = () => {
    if (!closing) closing = browser.close().catch(() => {});
    return closing;
  };

  print({ ready: { version: await browser.version() } });

  let queue = Promise.resolve();
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    queue = queue.then(async () => {
      let request;
      try {
        request = JSON.parse(line);
      } catch (error) {
        print({ id: null, error: 'not JSON: ' + line.slice(0, 200) });
        return;
      }
      if (request.op === 'quit') {
        await quit();
        print({ id: request.id, value: null });
        process.exit(0);
      }
      const op = Object.prototype.hasOwnProperty.call(ops, request.op) ? ops[request.op] : null;
      try {
        if (!op) throw new Error('unknown op ' + request.op);
        print({ id: request.id, value: await op(request) });
      } catch (error) {
        print({ id: request.id, error: error.message });
      }
    });
  });
  lines.on('close', () => {
    queue.then(quit).then(() => process.exit(0));
  });
}

main();
