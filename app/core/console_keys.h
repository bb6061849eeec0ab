// Where the main loop reads the operator's keys: the terminal, or a script in tests.
// Main thread only.
#pragma once

#include <deque>

#include "platform/console.h"

namespace pagora {

class ConsoleKeys {
 public:
  virtual ~ConsoleKeys() = default;
  virtual bool KeyPressed() { return ConsoleKeyPressed(); }
  virtual int ReadKey() { return ConsoleReadKey(); }
};

// Keys queued by a test, read one per call.
class ScriptedKeys final : public ConsoleKeys {
 public:
  void Press(int key) { keys_.push_back(key); }
  bool KeyPressed() override { return !keys_.empty(); }
  int ReadKey() override {
    if (keys_.empty()) return kKeyNone;
    const int key = keys_.front();
    keys_.pop_front();
    return key;
  }

 private:
  std::deque<int> keys_;
};

}  // namespace pagora
