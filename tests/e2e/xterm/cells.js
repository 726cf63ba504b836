// A terminal's screen as the end-to-end tests compare it with the sysop's:
// rows of cells, each its character, its colours (null for the default, the
// palette index otherwise, a bold cell of 0-7 given as its bright 8-15, as a
// PC shows it) and its attributes. Shared by render.js (@xterm/headless)
// and the browser driver, which runs it inside the page: so it stands
// alone, with nothing from outside its own body.
function screenCells(term) {
  const colour = (isDefault, isPalette, isRgb, value, bright) => {
    if (isDefault) return null;
    if (isPalette) return bright && value < 8 ? value + 8 : value;
    if (isRgb) return '#' + value.toString(16).padStart(6, '0');
    return null;
  };
  const cellJson = (cell) => {
    const bold = cell.isBold() !== 0;
    const attrs = [];
    if (bold) attrs.push('bold');
    if (cell.isDim()) attrs.push('dim');
    if (cell.isItalic()) attrs.push('italic');
    if (cell.isUnderline()) attrs.push('underline');
    if (cell.isBlink()) attrs.push('blink');
    if (cell.isInverse()) attrs.push('reverse');
    if (cell.isInvisible()) attrs.push('hidden');
    if (cell.isStrikethrough()) attrs.push('strike');
    return {
      char: cell.getChars() || ' ',
      fg: colour(cell.isFgDefault(), cell.isFgPalette(), cell.isFgRGB(), cell.getFgColor(), bold),
      bg: colour(cell.isBgDefault(), cell.isBgPalette(), cell.isBgRGB(), cell.getBgColor(), false),
      bold,
      attrs,
    };
  };
  const buffer = term.buffer.active;
  const cells = [];
  for (let y = 0; y < term.rows; y++) {
    const line = buffer.getLine(buffer.viewportY + y);
    const row = [];
    for (let x = 0; x < term.cols; x++) {
      const cell = line && line.getCell(x);
      row.push(cell ? cellJson(cell) : { char: ' ', fg: null, bg: null, bold: false, attrs: [] });
    }
    cells.push(row);
  }
  return cells;
}

module.exports = { screenCells };
