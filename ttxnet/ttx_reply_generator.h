// The object generator of a ROZ/Uzo client: knows what the server sends, Page (15,
// IO_TTXTransmitPage_NS_::IObj), PageSet (16, IO_MultiTTXTransmitPage_NS_::IObj),
// Reply (17, IO_TTXReply_NS_::IObj) and GenericReply (18, IO_TTXGenericReply_NS_::IObj).
// Decoding thread only.
#pragma once

#include "transport/io_object_generator.h"

namespace pagora {

class TTXReplyGenerator : public IO_ObjectGenerator {
 public:
  TTXReplyGenerator();
};

}  // namespace pagora
