// The caller's terminal: an 80 x 25 xterm.js whose line to the BBS is the
// WebSocket on /door of the server the page came from. The door's output
// arrives as bytes (UTF-8: the BBS runs web callers' doors in it); every
// key goes out as the bytes of its UTF-8 text. window.slangor and the
// body's data-state say where the call stands.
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

  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const socket = new WebSocket(scheme + "//" + location.host + "/door");
  socket.binaryType = "arraybuffer";

  const status = document.getElementById("status");
  const call = { term: term, socket: socket, state: "connecting" };
  window.slangor = call;

  function setState(state, text) {
    call.state = state;
    document.body.dataset.state = state;
    status.textContent = text;
  }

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
  });

  // The BBS takes messages of up to 4096 bytes and hangs up on a bigger one;
  // a paste of any length goes out in pieces well below that, so it is typed
  // into the door whole.
  const largestMessage = 1024;
  const encoder = new TextEncoder();
  function send(bytes) {
    if (socket.readyState !== WebSocket.OPEN) return;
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
})();
