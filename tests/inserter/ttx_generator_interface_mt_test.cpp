#include "inserter/ttx_generator_interface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/captured_messages.h"
#include "base/log_device.h"
#include "base/log_message.h"
#include "inserter/virtual_inserter_card.h"
#include "platform/clock.h"
#include "support/borrowed_device.h"
#include "support/wait.h"
#include "teletext/interrupt_queue.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/vbi_manager.h"

namespace pagora {
namespace {

using test_support::BorrowedDevice;
using test_support::WaitUntil;

using namespace driver;

// A card whose field writes, once `stuck` is set, stay pending until inserting stops:
// a driver whose field interrupts no longer come. The state outlives the device, which
// the card object owns; destroying the device also ends a pending write, and a write
// that ends so records it and returns without touching the device.
struct StuckWrites {
  std::mutex mutex;
  std::condition_variable changed;
  bool stuck = false;
  bool writer_waiting = false;
  bool released = false;
  bool destroyed = false;
  bool resumed_after_destruction = false;

  void Release(bool destroying) {
    {
      std::lock_guard lock(mutex);
      released = true;
      destroyed = destroyed || destroying;
    }
    changed.notify_all();
  }
};

class StuckWriteDevice final : public DeviceControl {
 public:
  StuckWriteDevice(DeviceControl& device, StuckWrites& state) : device_(device), state_(state) {}
  ~StuckWriteDevice() override { state_.Release(/*destroying=*/true); }
  bool Control(std::uint32_t code, std::span<const std::uint8_t> input,
               std::span<std::uint8_t> output, std::uint32_t& bytes_returned) override {
    if (code == kStopInserting) state_.Release(/*destroying=*/false);
    if (code == kWriteField) {
      StuckWrites& state = state_;  // `this` may be gone once the wait ends
      std::unique_lock lock(state.mutex);
      if (state.stuck && !state.released) {
        state.writer_waiting = true;
        state.changed.notify_all();
        state.changed.wait(lock, [&state] { return state.released; });
        if (state.destroyed) {
          state.resumed_after_destruction = true;
          bytes_returned = 0;
          return false;
        }
      }
    }
    return device_.Control(code, input, output, bytes_returned);
  }

 private:
  DeviceControl& device_;
  StuckWrites& state_;
};

class GeneratorInterfaceTest : public ::testing::Test {
 protected:
  GeneratorInterfaceTest() {
    vbi_.PageTransmission().SetPageLines(Sequence::Parse("7-22,320-335"));
  }

  std::unique_ptr<TTXGeneratorInterface> Make(bool with_card = true) {
    CardDeviceOpener opener = [this, with_card](const std::string&) {
      DeviceOpenResult r;
      if (with_card) {
        r.device = std::make_unique<BorrowedDevice>(card_);
      } else {
        r.error = DeviceOpenError::kNotFound;
      }
      return r;
    };
    auto g = std::make_unique<TTXGeneratorInterface>(vbi_, opener, console_);
    if (with_card) {
      EXPECT_TRUE(g->SetInsertLinesFromVbi());
    }
    return g;
  }

  // Lets the generator thread make a few more passes.
  void WaitFields(std::uint64_t n = 4) {
    const std::uint64_t target = card_.fields_on_air() + n;
    ASSERT_TRUE(WaitUntil([&] { return card_.fields_on_air() >= target; }));
  }

  void NextSecond() { clock_.Advance(1001); }

  ManualClock clock_{0, 1000};
  ScopedClock scoped_{clock_};
  testing::CapturedMessages messages_;
  TTXCarrousel carrousel_;
  InterruptQueue queue_;
  VBIManager vbi_{carrousel_, queue_};
  VirtualInserterCard card_{{}, /*fast=*/true};
  std::ostringstream console_;
};

TEST_F(GeneratorInterfaceTest, WithoutACardEverythingIsNotAvailable) {
  auto g = Make(/*with_card=*/false);
  EXPECT_FALSE(g->HasCard());
  EXPECT_EQ(messages_.Count(msg::kGeneratorCardError), 1);
  EXPECT_EQ(messages_.FirstArguments().back(), "VxD not present");
  for (int item = 0; item < TTXGeneratorInterface::kStatusItems; ++item) {
    EXPECT_EQ(g->StatusText(item), "N/A") << item;
  }
  EXPECT_FALSE(g->Start());
  EXPECT_FALSE(g->SetInsertionMode(false, true));
  EXPECT_FALSE(g->SetInternalVideo(true));
  EXPECT_FALSE(g->SetBypass(false));
  EXPECT_FALSE(g->SetColourBars(false));
  EXPECT_FALSE(g->SetBit0(false));
  EXPECT_FALSE(g->SetAuxLines(Sequence::Parse("6")));
  EXPECT_FALSE(g->SetBlankLines(Sequence::Parse("6")));
  EXPECT_FALSE(g->SetInsertLinesFromVbi());
}

TEST_F(GeneratorInterfaceTest, GoesOnAirDrivesFieldsAndGoesOffAir) {
  auto g = Make();
  ASSERT_TRUE(g->HasCard());
  // Construction set inserter mode, internal video and colour bars.
  EXPECT_TRUE(g->InserterMode());
  EXPECT_TRUE(g->InternalVideo());
  EXPECT_TRUE(g->ColourBars());
  EXPECT_EQ(card_.configuration(kInsertFirst), 0x1FFFEu);
  EXPECT_EQ(card_.configuration(kInsertSecond), 0x3FFFCu);

  ASSERT_TRUE(g->Start());
  ASSERT_TRUE(WaitUntil([&] { return g->OnAir(); }));
  WaitFields(50);
  EXPECT_EQ(g->StatusText(TTXGeneratorInterface::kInSync), "Yes");
  EXPECT_NE(g->StatusText(TTXGeneratorInterface::kPacketCount), "0");

  // A setting while on air is written between fields.
  EXPECT_TRUE(g->SetColourBars(false));
  EXPECT_FALSE(g->ColourBars());
  EXPECT_EQ(card_.encoder_register(0xCE) & 0x10, 0);
  EXPECT_FALSE(g->SetInsertionMode(true, false));  // inserter without data shaping
  EXPECT_TRUE(g->SetInsertionMode(false, false));
  EXPECT_EQ(card_.configuration(kControl) & kControlModeMask, 4u);
  EXPECT_FALSE(g->DataShaping());
  EXPECT_FALSE(g->SetAuxLines(Sequence::Parse("7")));   // an insert line
  EXPECT_FALSE(g->SetAuxLines(Sequence::Parse("23")));  // no such VBI line on the card
  EXPECT_TRUE(g->SetAuxLines(Sequence::Parse("6,318-319")));
  EXPECT_EQ(g->AuxLines().Print(), "6,318-319");

  ASSERT_TRUE(g->Stop());
  EXPECT_FALSE(g->OnAir());
  EXPECT_EQ(messages_.Count(msg::kOffAir), 1);
  EXPECT_EQ(messages_.Count(msg::kCardDriveError), 0);
}

// The stored settings replayed at start-up come before the thread runs: each goes to
// the card at once, not after a handshake that nobody answers. While the thread runs,
// the thread writes them between fields, and again nobody waits out the handshake.
TEST_F(GeneratorInterfaceTest, SettingsReachTheCardWithoutAHandshakeTimeOut) {
  auto g = Make();
  ASSERT_TRUE(g->SetColourBars(false));
  ASSERT_TRUE(g->SetInsertionMode(false, true));
  ASSERT_TRUE(g->SetBypass(true));
  ASSERT_TRUE(g->SetAuxLines(Sequence::Parse("6,318")));
  ASSERT_FALSE(g->SetBlankLines(Sequence::Parse("23,319")));  // the card has no line 23
  ASSERT_TRUE(g->SetBlankLines(Sequence::Parse("319")));
  EXPECT_EQ(g->ReconfigurationTimeouts(), 0u);
  // Written to the card, not only kept in the card object.
  EXPECT_EQ(card_.configuration(kControl) & kControlModeMask, 8u);
  EXPECT_NE(card_.configuration(kControl) & kControlBypass, 0u);
  EXPECT_EQ(card_.configuration(kAuxFirst), 1u);
  EXPECT_EQ(card_.configuration(kBlankSecond), 2u);
  EXPECT_EQ(card_.encoder_register(0xCE) & 0x10, 0);

  ASSERT_TRUE(g->Start());
  ASSERT_TRUE(WaitUntil([&] { return g->OnAir(); }));
  WaitFields();
  ASSERT_TRUE(g->SetBypass(false));
  ASSERT_TRUE(g->SetColourBars(true));
  EXPECT_EQ(card_.configuration(kControl) & kControlBypass, 0u);
  EXPECT_EQ(g->ReconfigurationTimeouts(), 0u);
  ASSERT_TRUE(g->Stop());

  // After the thread has ended the card takes settings directly again.
  ASSERT_TRUE(g->SetBypass(true));
  EXPECT_NE(card_.configuration(kControl) & kControlBypass, 0u);
  EXPECT_EQ(g->ReconfigurationTimeouts(), 0u);
}

TEST_F(GeneratorInterfaceTest, ACardErrorWhileDrivingEndsTheThread) {
  auto g = Make();
  ASSERT_TRUE(g->Start());
  ASSERT_TRUE(WaitUntil([&] { return g->OnAir(); }));
  card_.FailNextRequest(kWriteField, kResultHardware);
  ASSERT_TRUE(WaitUntil([&] { return !g->OnAir(); }));
  ASSERT_TRUE(WaitUntil([&] { return messages_.Count(msg::kOffAir) == 1; }));
  EXPECT_EQ(messages_.Count(msg::kCardDriveError), 1);
  const auto args = messages_.FirstArguments();
  EXPECT_NE(std::find(args.begin(), args.end(), "Hardware error"), args.end());
}

TEST_F(GeneratorInterfaceTest, SupervisionFollowsTheVideoSourceAndSync) {
  auto g = Make();
  g->SetAutoInternalVideo(true);
  ASSERT_TRUE(g->Start());
  ASSERT_TRUE(WaitUntil([&] { return g->OnAir(); }));

  // External video arrives: the card switches to it.
  card_.SetExternalVideo(true);
  WaitFields();
  NextSecond();
  g->Supervise();
  EXPECT_EQ(messages_.Count(msg::kExternalVideo), 1);
  EXPECT_FALSE(g->InternalVideo());

  // It goes away: sync is lost and the internal generator takes over.
  card_.SetExternalVideo(false);
  WaitFields();
  NextSecond();
  g->Supervise();
  EXPECT_EQ(messages_.Count(msg::kSyncLost), 1);
  EXPECT_EQ(messages_.Count(msg::kInternalVideo), 1);
  EXPECT_TRUE(g->InternalVideo());
  EXPECT_EQ(g->StatusText(TTXGeneratorInterface::kSyncLost), "Yes");
  EXPECT_EQ(g->StatusText(TTXGeneratorInterface::kSyncLost), "No");  // reading clears it

  // A second without a loss ends the episode; supervision acts at most once per 1001 ms.
  WaitFields();
  NextSecond();
  g->Supervise();
  card_.GlitchSync();
  WaitFields();
  g->Supervise();
  EXPECT_EQ(messages_.Count(msg::kSyncLost), 1);
  NextSecond();
  g->Supervise();
  EXPECT_EQ(messages_.Count(msg::kSyncLost), 2);
  EXPECT_EQ(messages_.Count(msg::kSyncEstablished), 1);
  ASSERT_TRUE(g->Stop());
}

TEST_F(GeneratorInterfaceTest, BlockedPacketFlowIsReportedOnceAndItsResumption) {
  auto g = Make();
  ASSERT_TRUE(g->Start());
  ASSERT_TRUE(WaitUntil([&] { return g->OnAir(); }));
  {
    std::lock_guard block(vbi_.Mutex());  // the thread stops in its next fill
    for (int second = 0; second < 3; ++second) {
      NextSecond();
      g->Supervise();
    }
    EXPECT_EQ(messages_.Count(msg::kTransmissionStopped), 1);
    EXPECT_EQ(messages_.Count(msg::kTransmissionResumed), 0);
  }
  WaitFields();
  NextSecond();
  g->Supervise();
  EXPECT_EQ(messages_.Count(msg::kTransmissionResumed), 1);
  ASSERT_TRUE(g->Stop());
}

// The page lines change disables the card while the thread runs. A card that is not
// inserting takes no fields: filling them would throw away interrupted pages, raw
// packets and first transmissions, at the speed of a loop that nothing paces.
TEST_F(GeneratorInterfaceTest, ADisabledCardIsFedNoFieldsUntilItIsEnabledAgain) {
  auto g = Make();
  ASSERT_TRUE(g->Start());
  ASSERT_TRUE(WaitUntil([&] { return g->OnAir(); }));
  WaitFields();
  ASSERT_TRUE(g->DisableCard());
  // Each answered setting is one more pass of the thread's loop; the first ones also
  // end the pass that was under way when the card stopped.
  ASSERT_TRUE(g->SetColourBars(false));
  ASSERT_TRUE(g->SetColourBars(true));
  const std::uint32_t fields = vbi_.FieldNumber();
  ASSERT_TRUE(queue_.Begin());
  ASSERT_TRUE(queue_.Reserve(1));
  TTXTransmitPage page;
  page.SetPageNumber(0x150);
  page.SetText(1, 0, std::string_view("interrupted"));
  ASSERT_TRUE(queue_.Push(page));
  queue_.Commit();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(g->SetColourBars(i % 2 == 0));
  EXPECT_EQ(vbi_.FieldNumber(), fields);
  EXPECT_EQ(queue_.Used(), 1u);
  EXPECT_TRUE(g->OnAir());

  ASSERT_TRUE(g->EnableCard());
  ASSERT_TRUE(WaitUntil([&] { return queue_.Used() == 0; }));
  WaitFields();
  ASSERT_TRUE(g->Stop());
  EXPECT_EQ(messages_.Count(msg::kCardDriveError), 0);
}

// A thread that does not end within the stop wait is inside a field write. The card
// object must outlive it: the destructor stops the card, which ends the write, and
// waits for the thread.
TEST_F(GeneratorInterfaceTest, DestroyedWhileAFieldWriteIsStuck) {
  StuckWrites writes;
  CardDeviceOpener opener = [this, &writes](const std::string&) {
    DeviceOpenResult r;
    r.device = std::make_unique<StuckWriteDevice>(card_, writes);
    return r;
  };
  auto g = std::make_unique<TTXGeneratorInterface>(vbi_, opener, console_);
  ASSERT_TRUE(g->SetInsertLinesFromVbi());
  ASSERT_TRUE(g->Start());
  ASSERT_TRUE(WaitUntil([&] { return g->OnAir(); }));
  {
    std::unique_lock lock(writes.mutex);
    writes.stuck = true;
    ASSERT_TRUE(writes.changed.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return writes.writer_waiting; }));
  }
  g.reset();  // the stop wait runs out first
  EXPECT_FALSE(writes.resumed_after_destruction);
  EXPECT_EQ(messages_.Count(msg::kOffAir), 1);
  EXPECT_EQ(messages_.Count(msg::kCardDriveError), 0);
}

TEST(GeneratorLinesTest, LineSetsAndMasks) {
  std::uint32_t first = 0, second = 0;
  ASSERT_TRUE(
      TTXGeneratorInterface::LinesToMasks(Sequence::Parse("6-8,22,318,335"), first, second));
  EXPECT_EQ(first, 0x7u | 1u << 16);
  EXPECT_EQ(second, 0x1u | 1u << 17);
  EXPECT_EQ(TTXGeneratorInterface::MasksToLines(first, second).Print(), "6-8,22,318,335");
  EXPECT_FALSE(TTXGeneratorInterface::LinesToMasks(Sequence::Parse("5"), first, second));
  EXPECT_FALSE(TTXGeneratorInterface::LinesToMasks(Sequence::Parse("336"), first, second));
  EXPECT_FALSE(TTXGeneratorInterface::LinesToMasks(Sequence::Parse("23-317"), first, second));
}

}  // namespace
}  // namespace pagora
