// The object generator of a ROZ/Uzo server connection: knows the fourteen command
// types (1 to 14) and owns their collectors. Objects it yields are TTXCommand
// subclasses; switch on TTXCommand::Type() and static_cast. Decoding thread only.
#pragma once

#include "transport/io_object_generator.h"

namespace pagora {

class TTXCommandGenerator : public IO_ObjectGenerator {
 public:
  TTXCommandGenerator();
};

}  // namespace pagora
