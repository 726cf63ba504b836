// The caller's terminal: an 80 x 25 xterm.js whose line to the BBS is the
// WebSocket on /door of the server the page came from. The door's output
// arrives as bytes (UTF-8: the BBS runs web callers' doors in it); every
// key goes out as the bytes of its UTF-8 text. window.slangor and the
// body's data-state say where the call stands. The screen stays 80 x 25,
// as the door draws it; its font follows the window instead.
(function () {
  "use strict";

  // The sixteen colours of the PC text screen the door draws for, in the
  // order of the ANSI colour numbers it sends.
  const theme = {
    background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa",
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55",
    brightYellow: "#ffff55", brightBlue: "#5555ff", brightMagenta: "#ff55ff",
    brightCyan: "#55ffff", brightWhite: "#ffffff",
  };

  const term = new Terminal({
    cols: 80,
    rows: 25,
    theme: theme,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", monospace',
    fontSize: 16,
    scrollback: 0,
  });
  term.open(document.getElementById("terminal"));

  // The font the 80 x 25 cells fill the room beside the page's lines with,
  // in the window's width or its height, whichever runs out first: the
  // largest that fits. A cell's height is rounded to whole device pixels,
  // so the screen does not scale with the font exactly: the font that
  // scales the screen to the room is only where the search starts, a step
  // at a time up while the next still fits or down until one does.
  const room = document.getElementById("screen");
  const frame = document.getElementById("terminal");
  const screen = term.element.querySelector(".xterm-screen");
  const fontStep = 0.25;
  const smallestFont = 4;
  const largestFont = 200;
  function fit() {
    const style = getComputedStyle(frame);
    const across = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
    const down = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
    const width = room.clientWidth - across;
    const height = room.clientHeight - down;
    const drawn = screen.getBoundingClientRect();
    if (width <= 0 || height <= 0 || !drawn.width || !drawn.height) return;
    function fits(size) {
      term.options.fontSize = size;
      const box = screen.getBoundingClientRect();
      return box.width <= width && box.height <= height;
    }
    const scale = Math.min(width / drawn.width, height / drawn.height);
    let size = Math.floor(term.options.fontSize * scale / fontStep) * fontStep;
    size = Math.min(largestFont, Math.max(smallestFont, size));
    if (fits(size)) {
      while (size < largestFont && fits(size + fontStep)) size += fontStep;
    } else {
      while (size > smallestFont && !fits(size - fontStep)) size -= fontStep;
      size = Math.max(smallestFont, size - fontStep);
    }
    term.options.fontSize = size;
  }
  // The room changes with the window (a phone turned, too) and with the
  // lines around it, which wrap on a narrow one.
  new ResizeObserver(fit).observe(room);

  const status = document.getElementById("status");
  const again = document.getElementById("again");
  const call = { term: term, socket: null, state: "connecting" };
  window.slangor = call;

  function setState(state, text) {
    call.state = state;
    document.body.dataset.state = state;
    status.textContent = text;
  }

  function connect() {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const socket = new WebSocket(scheme + "//" + location.host + "/door");
    socket.binaryType = "arraybuffer";
    call.socket = socket;
    again.hidden = true;
    setState("connecting", "Connecting…");
    socket.addEventListener("open", function () {
      setState("open", "Connected.");
      term.focus();
    });
    socket.addEventListener("message", function (event) {
      term.write(typeof event.data === "string" ? event.data : new Uint8Array(event.data));
    });
    socket.addEventListener("close", function (event) {
      term.write("\r\n[disconnected]");
      setState("closed", "Disconnected" + (event.reason ? ": " + event.reason : "") + ".");
      again.hidden = false;
      // The terminal keeps Tab for the door, so a keyboard could never leave
      // it for the button: the button takes the keyboard instead.
      again.focus();
    });
  }

  // A new call on a clean screen, as a caller who dials again gets.
  again.addEventListener("click", function () {
    term.reset();
    connect();
    term.focus();
  });

  // A tap anywhere on the page (but the button) gives the terminal the
  // keyboard: on a phone that is what brings up the touch keyboard. Text
  // being selected on the page is left selected.
  document.addEventListener("click", function (event) {
    if (event.target.closest("button")) return;
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed) return;
    term.focus();
  });

  // The BBS takes messages of up to 4096 bytes and hangs up on a bigger one;
  // a paste of any length goes out in pieces well below that, so it is typed
  // into the door whole.
  const largestMessage = 1024;
  const encoder = new TextEncoder();
  function send(bytes) {
    const socket = call.socket;
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    for (let at = 0; at < bytes.length; at += largestMessage)
      socket.send(bytes.subarray(at, at + largestMessage));
  }
  // xterm.js sends DEL for the Backspace key, as an xterm does; a BBS caller's
  // terminal sends BS, and the door takes DEL for a cursor key of its own and
  // ignores it. The key alone is turned into BS, as a terminal program's
  // "Backspace sends ^H" does; a DEL inside a paste stays what it is.
  term.onData(function (data) { send(encoder.encode(data === "\x7f" ? "\b" : data)); });
  // Reports xterm.js makes of raw bytes rather than text.
  term.onBinary(function (data) {
    send(Uint8Array.from(data, function (c) { return c.charCodeAt(0) & 0xff; }));
  });

  connect();
})();
