#include "door/output.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "comm/channel.h"
#include "door/ansi.h"
#include "door/door_state.h"
#include "platform/console.h"

namespace slangor {

namespace {

// Every colour sequence is 7 bytes (foreground) or 5 (background).
constexpr char kForeground[16][8] = {"\x1b[0;30m", "\x1b[0;34m", "\x1b[0;32m", "\x1b[0;36m",
                                     "\x1b[0;31m", "\x1b[0;35m", "\x1b[0;33m", "\x1b[0;37m",
                                     "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
                                     "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[1;37m"};
constexpr char kBackground[8][6] = {"\x1b[40m", "\x1b[44m", "\x1b[42m", "\x1b[46m",
                                    "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m"};

constexpr std::size_t kGatherSize = OutputGatherState::Size;
// The gathered bytes (Door.OutputGather counts them).
uint8_t gatherBytes[kGatherSize];

// Copies n bytes in a few whole-register moves that may overlap: a page
// gathers most of its bytes a few at a time (a colour sequence, a line's
// text between two codes, its line end), where a call of memcpy costs more
// than the copy. Reads and writes nothing outside the n bytes.
inline void CopyShort(uint8_t* to, const uint8_t* from, std::size_t n) {
  if (n >= 16) {
    if (n > 64) {
      std::memcpy(to, from, n);
      return;
    }
    for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

void GatherInParts(const uint8_t* data, std::size_t n);
void HandOnFullGather();

inline void Gather(const uint8_t* data, std::size_t n) {
  if (n <= kGatherSize - Door.OutputGather.Count) {
    CopyShort(gatherBytes + Door.OutputGather.Count, data, n);
    Door.OutputGather.Count += n;
    return;
  }
  GatherInParts(data, n);
}

// What does not fit the gather: it is handed on in between.
void GatherInParts(const uint8_t* data, std::size_t n) {
  while (n > 0) {
    if (Door.OutputGather.Count == kGatherSize) {
      HandOnFullGather();
      // Still full: the caller reads nothing and the door is already
      // waiting for room; what does not fit is lost, as it would be to a
      // line that has gone quiet.
      if (Door.OutputGather.Count == kGatherSize) return;
    }
    std::size_t part = kGatherSize - Door.OutputGather.Count;
    if (part > n) part = n;
    std::memcpy(gatherBytes + Door.OutputGather.Count, data, part);
    Door.OutputGather.Count += part;
    data += part;
    n -= part;
  }
}

// A caller on a UTF-8 terminal gets each code page 437 character in UTF-8,
// encoded straight into the gather: as many bytes at a time as are sure to
// fit, however many of them turn into characters of three bytes.
void GatherUtf8(const uint8_t* data, std::size_t n) {
  constexpr std::size_t kMost = Utf8Encoder::MaxOut(1);
  while (n > 0) {
    if (kGatherSize - Door.OutputGather.Count < kMost) {
      HandOnFullGather();
      // Still full: lost, as in GatherInParts.
      if (kGatherSize - Door.OutputGather.Count < kMost) return;
    }
    std::size_t part = (kGatherSize - Door.OutputGather.Count) / kMost;
    if (part > n) part = n;
    Door.OutputGather.Count +=
        Door.CallerText.Out.Encode(data, part, gatherBytes + Door.OutputGather.Count);
    data += part;
    n -= part;
  }
}

// Queues a run of the door's bytes for the caller, in the caller's
// character set.
inline void GatherForCaller(const uint8_t* data, std::size_t n) {
  if (Door.Caller.IsLocal || !Channel) return;
  if (Door.CallerText.Charset == CallerCharset::Utf8)
    GatherUtf8(data, n);
  else
    Gather(data, n);
}

// Shows a run of the door's bytes locally and queues it for the caller.
void SendRun(const uint8_t* data, std::size_t n) {
  if (n == 0) return;
  LocalAnsiWrite(data, n);
  GatherForCaller(data, n);
}

// SendRun for a run of printable bytes (none below 32, and for a UTF-8
// caller none above 127) while the local interpreter is between sequences,
// where it would only put them on the screen: most of a page is such runs.
// Such a run is its own UTF-8 form, unless the encoder is inside a sequence
// of its own.
inline void SendPrintable(const uint8_t* data, std::size_t n) {
  platform::ConsolePutPrintable(data, n);
  if (Door.CallerText.Charset == CallerCharset::Utf8 &&
      Door.CallerText.Out.phase != Utf8Encoder::Phase::Text)
    GatherForCaller(data, n);
  else if (!Door.Caller.IsLocal && Channel)
    Gather(data, n);
}

template <std::size_t N>
void SendRun(const char (&text)[N]) {
  SendRun(reinterpret_cast<const uint8_t*>(text), N - 1);
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The first bar from i on, or n. The text between two codes is a few dozen
// bytes, too short for a call of memchr to pay.
std::size_t NextBar(const uint8_t* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i bar = _mm_set1_epi8('|');
  for (; i + 16 <= n; i += 16) {
    const int at = _mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), bar));
    if (at != 0) return i + std::size_t(__builtin_ctz(unsigned(at)));
  }
#endif
  while (i < n && p[i] != '|') ++i;
  return i;
}

// The bars, bytes below 32 (controls, ESC) and, for a UTF-8 caller, bytes
// above 127 of a text of at most 255 bytes, a bit each: where its runs of
// text that are only ever drawn and passed on as they are end. One pass
// over the whole text finds them all, instead of a scan that starts again
// after each code and stops a few bytes later.
class StopMap {
 public:
  StopMap(const uint8_t* p, std::size_t n, bool high) {
    if (high)
      Mark<true>(p, n);
    else
      Mark<false>(p, n);
    // The text's end is marked too, so that a search always ends at a bit.
    words_[n >> 6] |= uint64_t(1) << (n & 63);
  }

  // The first stop from i on (i at most the text's length), or the text's
  // end.
  std::size_t From(std::size_t i) const {
    std::size_t word = i >> 6;
    uint64_t bits = words_[word] & (~uint64_t(0) << (i & 63));
    while (bits == 0) bits = words_[++word];
    return word * 64 + std::size_t(__builtin_ctzll(bits));
  }

 private:
  static constexpr std::size_t kWords = 4;
  static_assert(kWords * 64 > Text::MaxLength, "a bit for every byte of a line");

  template <bool High>
  static bool IsStop(uint8_t c) {
    return c == '|' || c < 32 || (High && c > 127);
  }

#if defined(__SSE2__)
  // Sixteen bytes' stops as the low sixteen bits.
  template <bool High>
  static uint64_t Sixteen(const uint8_t* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i bars = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('|'));
    // A byte below 32 is its own unsigned minimum with 31; read as signed,
    // one above 127 is below 32 as well.
    const __m128i low = High ? _mm_cmplt_epi8(bytes, _mm_set1_epi8(32))
                             : _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(31)), bytes);
    return uint64_t(unsigned(_mm_movemask_epi8(_mm_or_si128(bars, low))));
  }
#endif

  // Each word is put together in a register and stored once: four
  // read-modify-writes of the same word in a row would wait on each other.
  template <bool High>
  void Mark(const uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
#if defined(__SSE2__)
      words_[i >> 6] = Sixteen<High>(p + i) | Sixteen<High>(p + i + 16) << 16 |
                       Sixteen<High>(p + i + 32) << 32 | Sixteen<High>(p + i + 48) << 48;
#else
      uint64_t word = 0;
      for (std::size_t j = 0; j < 64; ++j)
        if (IsStop<High>(p[i + j])) word |= uint64_t(1) << j;
      words_[i >> 6] = word;
#endif
    }
    const std::size_t from = i;
    uint64_t last = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) last |= Sixteen<High>(p + i) << (i - from);
    if (i < n && n >= 16) {
      // The last sixteen bytes, less those already marked.
      last |= (Sixteen<High>(p + n - 16) >> (16 - (n - i))) << (i - from);
      i = n;
    }
#endif
    for (; i < n; ++i)
      if (IsStop<High>(p[i])) last |= uint64_t(1) << (i - from);
    words_[from >> 6] = last;
  }

  uint64_t words_[kWords] = {};
};

// A colour code's two sequences, foreground then background, as one run:
// kForeground[fg] and kBackground[bg] side by side, in sixteen bytes so
// that one move of a register copies a pair.
constexpr std::size_t kPairLength = 12;
struct ColourPairs {
  uint8_t Bytes[16][8][16] = {};
  constexpr ColourPairs() {
    for (int fg = 0; fg < 16; ++fg)
      for (int bg = 0; bg < 8; ++bg) {
        for (int i = 0; i < 7; ++i) Bytes[fg][bg][i] = uint8_t(kForeground[fg][i]);
        for (int i = 0; i < 5; ++i) Bytes[fg][bg][7 + i] = uint8_t(kBackground[bg][i]);
      }
  }
};
constexpr ColourPairs kColourPairs;

// SetColour for a foreground (0-15) and a background (0-7) while the local
// interpreter is between sequences: what the interpreter would make of the
// two sequences, without reading them back (a dark foreground starts with
// a reset, 0, so it leaves exactly fg on black; a bright one, 1, keeps
// background and blink; a background one replaces the background bits).
inline uint8_t PairAttr(uint8_t attr, uint8_t fg, uint8_t bg) {
  attr = fg <= 7 ? fg : uint8_t((attr & 0xF0) | fg);
  return uint8_t((attr & 0x8F) | (bg << 4));
}

inline void ColourPair(uint8_t fg, uint8_t bg) {
  platform::SetConsoleAttr(PairAttr(platform::ConsoleAttr(), fg, bg));
  if (!Door.Caller.IsLocal && Channel) Gather(kColourPairs.Bytes[fg][bg], kPairLength);
}

void DropGathered(std::size_t n) {
  std::memmove(gatherBytes, gatherBytes + n, Door.OutputGather.Count - n);
  Door.OutputGather.Count -= n;
}

}  // namespace

// No guard object: a hook that ends the program from inside a flush must
// not find itself in a destructor. The end of the call resets the count.
void BeginOutputCall() { ++Door.OutputGather.CallDepth; }
void EndOutputCall() {
  if (--Door.OutputGather.CallDepth <= 0) {
    Door.OutputGather.CallDepth = 0;
    FlushOutput();
  }
}

namespace {

// The gathered bytes to the channel, waiting for room while the caller
// reads; the channel is told nothing about what comes next.
void HandOnGathered() {
  while (Door.OutputGather.Count > 0) {
    if (Door.Caller.IsLocal || !Channel) {
      Door.OutputGather.Count = 0;
      return;
    }
    const int32_t n = int32_t(Door.OutputGather.Count);
    if (Channel->ReadyToSend(n)) {
      int32_t written = 0;
      Channel->SendBlock(gatherBytes, n, written);
      if (written > 0) {
        DropGathered(std::size_t(written));
        continue;
      }
    }
    // Nobody drains the queue once the caller is gone.
    if (!Channel->Carrier()) {
      Door.OutputGather.Count = 0;
      return;
    }
    // Output from inside the wait stays gathered (door/output.h).
    if (Door.OutputGather.InRoomWait || !Door.Hooks.OutputWaitHook) return;
    Door.OutputGather.InRoomWait = true;
    // A throw ends the call in tests; the flag must not outlive it.
    struct Clear {
      ~Clear() { Door.OutputGather.InRoomWait = false; }
    } clear;
    Door.Hooks.OutputWaitHook(n);
  }
}

// A gather that filled up in the middle of an output call: more output is
// right behind it.
void HandOnFullGather() {
  if (!Door.Caller.IsLocal && Channel) Channel->OutputFollows();
  HandOnGathered();
}

}  // namespace

void FlushOutput() {
  HandOnGathered();
  // Every flush but a full gather's comes before a wait or at the end of
  // an output call: nothing may stay held back in the channel.
  if (Channel) Channel->OutputPaused();
}

void DiscardOutput() { Door.OutputGather = OutputGatherState(); }

void SendText(const Text& text) {
  BeginOutputCall();
  SendRun(reinterpret_cast<const uint8_t*>(text.c_str()), text.size());
  EndOutputCall();
}

namespace {

// The line end after a text of the given length: a line of 254 or 255
// characters keeps only what fits of it within 255.
inline void SendLineEnd(std::size_t length) {
  const std::size_t room = Text::MaxLength - length;
  const uint8_t* lineEnd = reinterpret_cast<const uint8_t*>("\r\n");
  if (room < 2 || Door.Ansi.State != AnsiNormal) {
    SendRun(lineEnd, room < 2 ? room : 2);
    return;
  }
  // What the interpreter does with CR LF between sequences.
  platform::ConsoleNewLine();
  GatherForCaller(lineEnd, 2);
}

}  // namespace

void SendLine(const Text& text) {
  BeginOutputCall();
  SendText(text);
  SendLineEnd(text.size());
  EndOutputCall();
}

namespace {

// The colour code (|00 to |23) at a stop, or -1 for any other stop.
inline int ColourCodeAt(const uint8_t* p, std::size_t at, std::size_t n) {
  if (p[at] != '|' || at + 2 >= n || !IsDigit(p[at + 1]) || !IsDigit(p[at + 2])) return -1;
  const int number = (p[at + 1] - '0') * 10 + (p[at + 2] - '0');
  return number <= 23 ? number : -1;
}

// PrintBytes for the plain runs and colour codes at the start of a text
// (nearly every line of a screen file is nothing else), while the
// interpreter is between sequences and the caller takes ANSI: the very
// cells, colours and bytes of the loop below, with the room in the gather
// made sure of once for the whole text instead of at each run. Returns
// where it stopped: the text's end, or the first stop that is no colour
// code, for the loop below to go on from.
std::size_t PrintPlain(const uint8_t* p, std::size_t n, const StopMap& stops) {
  if (Door.Ansi.State != AnsiNormal || Door.Caller.Emulation != EmulationAnsi) return 0;
  const bool toCaller = !Door.Caller.IsLocal && Channel;
  // The encoder inside a sequence of its own must see the bytes.
  if (toCaller && Door.CallerText.Charset == CallerCharset::Utf8 &&
      Door.CallerText.Out.phase != Utf8Encoder::Phase::Text)
    return 0;
  // A code of three bytes becomes twelve, written as sixteen.
  if (toCaller && kGatherSize - Door.OutputGather.Count < 4 * n + 16) return 0;
  uint8_t* const start = gatherBytes + Door.OutputGather.Count;
  uint8_t* out = start;
  // Nothing else sets the colour meanwhile.
  uint8_t attr = platform::ConsoleAttr();
  std::size_t i = 0;
  for (;;) {
    const std::size_t end = stops.From(i);
    if (end > i) {
      platform::ConsolePutPrintable(p + i, end - i);
      if (toCaller) {
        CopyShort(out, p + i, end - i);
        out += end - i;
      }
      i = end;
    }
    if (i == n) break;
    const int number = ColourCodeAt(p, i, n);
    if (number < 0) break;
    const uint8_t fg = number <= 15 ? uint8_t(number) : uint8_t(attr & 15);
    const uint8_t bg = number <= 15 ? uint8_t((attr >> 4) & 7) : uint8_t(number - 16);
    attr = PairAttr(attr, fg, bg);
    platform::SetConsoleAttr(attr);
    if (toCaller) {
      std::memcpy(out, kColourPairs.Bytes[fg][bg], 16);
      out += kPairLength;
    }
    i += 3;
  }
  Door.OutputGather.Count += std::size_t(out - start);
  return i;
}

// At most 255 bytes, as a Text holds; inside an output call.
void PrintBytes(const uint8_t* p, std::size_t n) {
  const StopMap stops(p, n, Door.CallerText.Charset == CallerCharset::Utf8);
  std::size_t i = PrintPlain(p, n, stops);
  while (i < n) {
    // Everything up to the next bar is text: printable text drawn and
    // passed on at once, anything else through the interpreter.
    if (Door.Ansi.State == AnsiNormal) {
      const std::size_t printable = stops.From(i);
      if (printable > i) {
        SendPrintable(p + i, printable - i);
        i = printable;
      }
    }
    if (i < n && p[i] != '|') {
      const std::size_t end = NextBar(p, i, n);
      SendRun(p + i, end - i);
      i = end;
    }
    if (i == n) break;
    if (i + 2 >= n) {
      // A bar too close to the end for a code is text.
      SendRun(p + i, n - i);
      break;
    }
    const uint8_t attr = platform::ConsoleAttr();
    uint8_t fg = attr & 15;
    uint8_t bg = (attr >> 4) & 7;
    const uint8_t a = p[i + 1], b = p[i + 2];
    const int number = ColourCodeAt(p, i, n);
    if (number >= 0) {
      if (number <= 15)
        fg = uint8_t(number);
      else
        bg = uint8_t(number - 16);
      // Inside the page's output call already: SetColour's own call is
      // needed only where the interpreter must read the sequences.
      if (Door.Caller.Emulation == EmulationAnsi && Door.Ansi.State == AnsiNormal)
        ColourPair(fg, bg);
      else
        SetColour(fg, bg);
    } else if (a == 'C' && b == 'L') {
      ClearScreen();
    } else if (a == 'C' && b == 'R') {
      SendLine(Text());
    } else {
      // No code: the bar is text, and the two characters after it are
      // looked at again, so a bar among them can start a code.
      SendRun(p + i, 1);
      ++i;
      continue;
    }
    i += 3;
  }
}

}  // namespace

void PrintText(const Text& text) {
  BeginOutputCall();
  PrintBytes(reinterpret_cast<const uint8_t*>(text.c_str()), text.size());
  EndOutputCall();
}

void PrintLine(const Text& text) { PrintLine(text.c_str(), text.size()); }

void PrintLine(const char* text, std::size_t length) {
  if (length > Text::MaxLength) length = Text::MaxLength;
  BeginOutputCall();
  PrintBytes(reinterpret_cast<const uint8_t*>(text), length);
  SendLineEnd(length);
  EndOutputCall();
}

void ClearScreen() {
  BeginOutputCall();
  platform::ConsoleClear();
  if (!Door.Caller.IsLocal) {
    SendRun("\x0c");
    // An xterm-family terminal takes FF as a line feed and would draw the
    // next screen below the old one; ESC[2J ESC[H clears and homes there,
    // and a BBS terminal, cleared by the FF already, only homes again. The
    // local console is cleared above and needs neither.
    if (Door.Caller.Emulation == EmulationAnsi && Channel) {
      static const char kClearHome[] = "\x1b[2J\x1b[H";
      Gather(reinterpret_cast<const uint8_t*>(kClearHome), sizeof kClearHome - 1);
    }
  }
  EndOutputCall();
}

void SetColour(uint8_t fg, uint8_t bg) {
  if (Door.Caller.Emulation != EmulationAnsi) return;
  BeginOutputCall();
  if (Door.Ansi.State == AnsiNormal && fg <= 15 && bg <= 7) {
    ColourPair(fg, bg);
  } else if (Door.Ansi.State == AnsiNormal) {
    // As ColourPair, for one of the two. Inside a sequence the bytes must
    // go through the interpreter, which then reads them otherwise.
    uint8_t attr = platform::ConsoleAttr();
    if (fg <= 7)
      attr = fg;
    else if (fg <= 15)
      attr = uint8_t((attr & 0xF0) | fg);
    if (bg <= 7) attr = uint8_t((attr & 0x8F) | (bg << 4));
    platform::SetConsoleAttr(attr);
    if (!Door.Caller.IsLocal && Channel) {
      if (fg <= 15)
        Gather(reinterpret_cast<const uint8_t*>(kForeground[fg]), sizeof kForeground[fg] - 1);
      else if (bg <= 7)
        Gather(reinterpret_cast<const uint8_t*>(kBackground[bg]), sizeof kBackground[bg] - 1);
    }
  } else {
    if (fg <= 15) SendRun(kForeground[fg]);
    if (bg <= 7) SendRun(kBackground[bg]);
  }
  EndOutputCall();
}

void MoveCursor(uint8_t x, uint8_t y) {
  if (Door.Caller.Emulation != EmulationAnsi) return;
  SendText(Text("\x1b[") + IntToStr(y) + ";" + IntToStr(x) + "H");
}

void EraseChars(uint8_t n) {
  BeginOutputCall();
  for (int i = 0; i < n; ++i) SendRun("\b \b");
  EndOutputCall();
}

}  // namespace slangor
