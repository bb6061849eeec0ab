// The console of the service program: single key presses read without echo from
// standard input while it is a terminal (the operator's Escape, "D" and "S" keys), and
// text written to standard output and standard error.
// Key input and the raw mode belong to the main thread; writing may come from any
// thread (each call writes its text in one piece).
#pragma once

#include <string_view>

namespace pagora {

inline constexpr int kKeyNone = -1;
inline constexpr int kKeyEscape = 27;
// A cursor or function key: the terminal's whole escape sequence is read as this one
// code, so that it does not count as an Escape press (the Win32 console gave such keys
// as a 0xE0 prefix and a scan code, which the main loop ignored).
inline constexpr int kKeyExtended = 0xE0;

// Standard input is a terminal.
bool ConsoleIsTerminal();

// Switches the terminal on standard input to single key presses without echo. Ctrl-C
// still raises SIGINT. The previous settings come back at ConsoleEndRawMode(), at
// normal exit, and when a signal that ends the program arrives. False, changing
// nothing, when standard input is not a terminal of which this process is in the
// foreground.
bool ConsoleBeginRawMode();
void ConsoleEndRawMode();

// Restores the terminal settings saved by ConsoleBeginRawMode(); does nothing when raw
// mode is not on. Async-signal-safe: signal handlers call it before the program ends.
void ConsoleRestoreTerminal() noexcept;

// A key is waiting. Always false while standard input is not a terminal, and while the
// process is in the background of its terminal (reading would stop it).
bool ConsoleKeyPressed();

// The next key, without waiting: a byte value (Escape is 27), kKeyExtended for a
// cursor or function key, or kKeyNone when no key is waiting or standard input is not
// a terminal.
int ConsoleReadKey();

void ConsoleWrite(std::string_view text);       // standard output
void ConsoleWriteError(std::string_view text);  // standard error

}  // namespace pagora
