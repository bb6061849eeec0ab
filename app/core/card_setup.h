// Which device stands behind the card's driver name, read from pagorad.ini:
//
//   [Card]
//   Device=virtual            ; or the path of a device node, e.g. /dev/pagora0
//
//   [VirtualCard]
//   Standard=PAL              ; PAL (50 fields/s) or NTSC (59.94 fields/s)
//   Clock=RealTime            ; RealTime; Fast: fields go on air as fast as written;
//                             ; Output: as fast as the reader of a pipe output takes them
//   QueueFields=4             ; fields the card buffers ahead of the air, 1 to 50
//   T42Output=                ; file, named pipe, or "-" (standard output); empty: none
//   T42LinesPerField=16       ; packets in every field of the T42 output, 1 to 32
//   TSOutput=udp://127.0.0.1:5004   ; file, pipe, "-" or udp://HOST:PORT; empty: none
//   TSInitialPage=100         ; page named by the teletext descriptor
//   TSLanguage=eng            ; ISO 639-2 code of the teletext descriptor
//   TSServiceName=Pagora      ; service name in the SDT
//
// Main thread, at start-up.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/ini_file.h"
#include "inserter/orlex_ttx_pnp_generator.h"
#include "inserter/ts_output.h"
#include "inserter/virtual_card_core.h"
#include "inserter/virtual_inserter_card.h"

namespace pagora {

struct CardSetup {
  std::string device = "virtual";
  VirtualCardSettings card;
  VirtualCardClock clock = VirtualCardClock::kRealTime;
  std::string t42_output;
  std::size_t t42_lines_per_field = 16;
  std::string ts_output = "udp://127.0.0.1:5004";
  TsSettings ts;
  // A line for each value that cannot work: section, key, value, why, and what is used
  // instead (the default, or no TS output for NTSC video).
  std::vector<std::string> refused;
};

// Reads the settings; a value that cannot work is refused into CardSetup::refused.
CardSetup ReadCardSetup(IniFile& ini);

// Opens the virtual card with its outputs, or the named device node. The refused values
// are reported on the console first. An output that cannot be opened is reported with
// its key and value, and the card is not opened: the start-up fails. With Clock=Output
// pipes and standard output are written waiting for their readers; without such an
// output a console line says so and the card keeps real time. When the reader of
// standard output closes it, a line on standard error says so and reader_gone is
// called (on the card's thread): the program ends like a filter.
CardDeviceOpener MakeCardDeviceOpener(const CardSetup& setup, std::ostream& console,
                                      std::function<void()> reader_gone = {});

}  // namespace pagora
