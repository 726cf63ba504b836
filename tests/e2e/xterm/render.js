#!/usr/bin/env node
// Renders a caller's bytes in a real terminal emulator (xterm.js, headless)
// and prints the screen's cells as JSON, for the end-to-end tests.
//
//   node render.js [--charset cp437|utf8] [--cols 80] [--rows 24] < bytes
//
// The bytes are what the caller received with the telnet commands already
// taken out. With cp437 (the default) each byte of 128-255 is a code page 437
// character, decoded here to Unicode (xterm.js reads UTF-8 or strings); bytes
// below 128 are ASCII and the controls a terminal acts on (ESC, CR, LF, FF).
// With utf8 the bytes go to the emulator as they are.
//
// The output is one JSON object:
//   {"cols": 80, "rows": 24, "cursor": [x, y],
//    "cells": [[{"char": "S", "fg": 13, "bg": null, "bold": true, "attrs": [...]}, ...], ...]}
// fg and bg are null for the terminal's default colour, 0-15 for the PC
// colours (a bold cell in one of the dark colours 0-7 reports its bright
// colour 8-15, as a terminal that shows bold as bright draws it, the way the
// tests' parse_cells reports a tmux screen), a palette index above 15 as it
// is, and "#rrggbb" for a direct colour. attrs names the other attributes
// that are on, with parse_cells's names. cursor is 0-based.

'use strict';

const { Terminal } = require('@xterm/headless');
const { screenCells } = require('./cells.js');

// Code page 437, 128-255, sixteen characters a line.
const CP437_HIGH =
  '\u00c7\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00c4\u00c5' +
  '\u00c9\u00e6\u00c6\u00f4\u00f6\u00f2\u00fb\u00f9\u00ff\u00d6\u00dc\u00a2\u00a3\u00a5\u20a7\u0192' +
  '\u00e1\u00ed\u00f3\u00fa\u00f1\u00d1\u00aa\u00ba\u00bf\u2310\u00ac\u00bd\u00bc\u00a1\u00ab\u00bb' +
  '\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255d\u255c\u255b\u2510' +
  '\u2514\u2534\u252c\u251c\u2500\u253c\u255e\u255f\u255a\u2554\u2569\u2566\u2560\u2550\u256c\u2567' +
  '\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256b\u256a\u2518\u250c\u2588\u2584\u258c\u2590\u2580' +
  '\u03b1\u00df\u0393\u03c0\u03a3\u03c3\u00b5\u03c4\u03a6\u0398\u03a9\u03b4\u221e\u03c6\u03b5\u2229' +
  '\u2261\u00b1\u2265\u2264\u2320\u2321\u00f7\u2248\u00b0\u2219\u00b7\u221a\u207f\u00b2\u25a0\u00a0';

// All 256 bytes: ASCII and the controls as they are, then the table above.
const CP437 = [];
for (let b = 0; b < 128; b++) CP437.push(String.fromCharCode(b));
for (const ch of CP437_HIGH) CP437.push(ch);
if (CP437.length !== 256) throw new Error('the code page 437 table has ' + CP437.length + ' entries');

function decodeCp437(bytes) {
  let text = '';
  for (const b of bytes) text += CP437[b];
  return text;
}

function parseArgs(argv) {
  const options = { charset: 'cp437', cols: 80, rows: 24 };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    const value = argv[i + 1];
    if (name === '--charset' && (value === 'cp437' || value === 'utf8')) {
      options.charset = value;
    } else if ((name === '--cols' || name === '--rows') && /^[1-9][0-9]*$/.test(value || '')) {
      options[name.slice(2)] = Number(value);
    } else {
      process.stderr.write('usage: render.js [--charset cp437|utf8] [--cols N] [--rows N] < bytes\n');
      process.exit(2);
    }
    i++;
  }
  return options;
}

function render(options, input) {
  const term = new Terminal({ cols: options.cols, rows: options.rows, allowProposedApi: true,
                              scrollback: 0 });
  const data = options.charset === 'cp437' ? decodeCp437(input) : new Uint8Array(input);
  term.write(data, () => {
    const buffer = term.buffer.active;
    const cells = screenCells(term);
    process.stdout.write(JSON.stringify({
      cols: options.cols, rows: options.rows, cursor: [buffer.cursorX, buffer.cursorY], cells,
    }) + '\n');
  });
}

const options = parseArgs(process.argv.slice(2));
const chunks = [];
process.stdin.on('data', (chunk) => chunks.push(chunk));
process.stdin.on('end', () => render(options, Buffer.concat(chunks)));
