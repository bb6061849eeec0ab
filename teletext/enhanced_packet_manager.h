// The raw packet services known to the inserter and the VBI lines they hold. A service
// either has lines of its own (one EnhancedPacketLineProvider per line, shared by every
// service naming that line) or shares the spare capacity of the page lines.
//
// Threads: main thread (configuration, RAP server). Every operation takes the VBIManager
// mutex, so the generator thread never meets a half-changed handler or provider list.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "teletext/sequence.h"

namespace pagora {

class EnhancedPacketHandler;
class EnhancedPacketLineProvider;
class VBIManager;

class EnhancedPacketManager {
 public:
  explicit EnhancedPacketManager(VBIManager& vbi);
  // Frees the lines of every handler (withdrawing sharing handlers from the page
  // transmission) and deletes the handlers.
  ~EnhancedPacketManager();
  EnhancedPacketManager(const EnhancedPacketManager&) = delete;
  EnhancedPacketManager& operator=(const EnhancedPacketManager&) = delete;

  // Refused (the handler is deleted) when a handler of the same name, compared without
  // regard to case, exists, or when its lines cannot be allocated: a line set that is
  // not well-formed, overlaps itself or the page lines, or reaches kVbiLineLimit.
  bool AddHandler(std::unique_ptr<EnhancedPacketHandler> handler);
  // Frees the handler's lines and deletes it; false when there is none of that name.
  bool RemoveHandler(std::string_view name);

  // Moves a handler to other lines (or into or out of the page lines): frees its lines,
  // takes the new ones, and on refusal (as AddHandler refuses) takes the old ones again
  // and answers false. False too when there is no handler of that name.
  bool SetHandlerLines(std::string_view name, bool share_page_lines, const Sequence& lines);

  EnhancedPacketHandler* FindHandler(std::string_view name) const;
  EnhancedPacketHandler* Handler(std::size_t index) const;
  std::size_t HandlerCount() const;
  // The lines of the handlers that hold lines of their own, appended in handler order
  // (not normalised). Services sharing the page lines hold none.
  Sequence Lines() const;

 private:
  bool AllocateLines(EnhancedPacketHandler& handler);
  bool FreeLines(EnhancedPacketHandler& handler);
  EnhancedPacketLineProvider* ProviderOfLine(std::uint32_t line) const;

  VBIManager* vbi_;
  std::vector<std::unique_ptr<EnhancedPacketHandler>> handlers_;
  // The providers this manager created; the VBIManager owns them.
  std::vector<EnhancedPacketLineProvider*> providers_;
};

}  // namespace pagora
