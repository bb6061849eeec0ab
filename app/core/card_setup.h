// Which device stands behind the card's driver name, read from pagorad.ini:
//
//   [Card]
//   Device=virtual            ; or the path of a device node, e.g. /dev/pagora0
//
//   [VirtualCard]
//   Standard=PAL              ; PAL (50 fields/s) or NTSC (59.94 fields/s)
//   Clock=RealTime            ; RealTime, or Fast: fields go on air as fast as written
//   QueueFields=4             ; fields the card buffers ahead of the air
//   T42Output=                ; file, named pipe, or "-" (standard output); empty: none
//   TSOutput=udp://127.0.0.1:5004   ; file, pipe, "-" or udp://HOST:PORT; empty: none
//   TSInitialPage=100         ; page named by the teletext descriptor
//   TSLanguage=eng
//
// Main thread, at start-up.
#pragma once

#include <string>

#include "app/ini_file.h"
#include "inserter/orlex_ttx_pnp_generator.h"
#include "inserter/ts_output.h"
#include "inserter/virtual_card_core.h"

namespace pagora {

struct CardSetup {
  std::string device = "virtual";
  VirtualCardSettings card;
  bool fast = false;
  std::string t42_output;
  std::string ts_output = "udp://127.0.0.1:5004";
  TsSettings ts;
};

CardSetup ReadCardSetup(IniFile& ini);

// Opens the virtual card with its outputs, or the named device node. An output that
// cannot be opened is reported on the console and left out.
CardDeviceOpener MakeCardDeviceOpener(const CardSetup& setup, std::ostream& console);

}  // namespace pagora
