// Configuration commands change the transmission while a field thread fills fields, as
// the generator thread does on air. Run under ThreadSanitizer, this shows that every
// handler reaches the transmission only through the VBI manager's mutex or the
// components' own synchronisation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "access/configuration_rig.h"
#include "teletext/ttx_packet.h"

namespace pagora {
namespace {

TEST(ConfigurationThreadsTest, CommandsWhileFieldsAreFilled) {
  testing::ConfigurationRig rig;
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> fields{0};
  std::thread field_thread([&] {
    std::vector<std::uint8_t> slots(64 * kVbiSlotSize);
    bool first = true;
    while (!stop.load()) {
      rig.vbi.FillField(slots, first);
      first = !first;
      fields.fetch_add(1);
      std::this_thread::yield();  // the card paces the real thread
    }
  });
  const char* const commands[] = {
      "SET Page Lines=8-20,321-333",
      "SET Row 0=/gNEWS/wP%ppp %hh:%mm:%ss",
      "SET Language=Danish",
      "SET Serial Transmission=NO",
      "SET Max Interrupt Pages=50",
      "SET Max OOS Pages=12.5",
      "SET Row Adaptive Transmission=YES",
      "SET Framing Code=40",
      "SET Broadcast Service.Active=YES",
      "SET Min Interval=100",
      "SET Status Display=Evening",
      "SET Initial Page=1a0 2",
      "SET Serial Transmission=YES",
      "SET Page Lines=7-22,320-335",
      "GET Transmission Statistics.Average Packets",
      "GET Lines",
      "GET Page Lines",
  };
  for (int round = 0; round < 20; ++round) {
    for (const char* command : commands) {
      const std::string reply = rig.Run(command);
      EXPECT_NE(reply, "Overlapping or unsupported lines") << command;
    }
  }
  // Keep the commands running until the thread has filled fields among them.
  while (fields.load() < 100) rig.Run("SET Framing Code=39");
  stop.store(true);
  field_thread.join();
  EXPECT_EQ(rig.Run("GET Page Lines"), "7-22,320-335");
  EXPECT_EQ(rig.Run("GET Serial Transmission"), "YES");
  EXPECT_EQ(rig.Run("GET Max OOS Pages"), "12.5");
}

}  // namespace
}  // namespace pagora
