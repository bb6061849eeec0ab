// What changing the lines of the VBI manager (the page lines, a RAP service's lines)
// needs of the inserter card: the card's insert lines made the VBI manager's lines in
// use again, and the card disabled while the page lines change. The teletext subsystem
// does not build on the card's, so its configuration groups see the card through this
// interface (inserter/configuration_generator.h extends it). Main thread only; never
// called with the VBI manager's mutex held, since the card's handshake waits for the
// generator thread, which takes it.
#pragma once

namespace pagora {

class InsertLineControl {
 public:
  virtual ~InsertLineControl() = default;

  // The card's insert lines become the VBI manager's lines in use.
  virtual bool SetInsertLinesFromVbi() = 0;
  virtual bool EnableCard() = 0;
  virtual bool DisableCard() = 0;
};

}  // namespace pagora
