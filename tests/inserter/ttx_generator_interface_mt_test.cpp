#include "inserter/ttx_generator_interface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/log_device.h"
#include "app/log_message.h"
#include "inserter/virtual_inserter_card.h"
#include "platform/clock.h"
#include "teletext/interrupt_queue.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/vbi_manager.h"

namespace pagora {
namespace {

using namespace driver;

class CapturedMessages final : public LogDevice {
 public:
  CapturedMessages() { Register(this); }
  ~CapturedMessages() override { Unregister(this); }
  void Write(const LogMessage& message) override {
    std::lock_guard lock(mutex_);
    ids_.push_back(message.message_id());
    if (!message.arguments().empty()) arguments_.push_back(message.arguments()[0]);
  }
  int Count(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto i : ids_) n += i == id;
    return n;
  }
  std::vector<std::string> Arguments() const {
    std::lock_guard lock(mutex_);
    return arguments_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> ids_;
  std::vector<std::string> arguments_;
};

// Lends the test's virtual card to the card object.
class BorrowedDevice final : public DeviceControl {
 public:
  explicit BorrowedDevice(DeviceControl& device) : device_(device) {}
  bool Control(std::uint32_t code, std::span<const std::uint8_t> input,
               std::span<std::uint8_t> output, std::uint32_t& bytes_returned) override {
    return device_.Control(code, input, output, bytes_returned);
  }

 private:
  DeviceControl& device_;
};

template <typename Predicate>
bool WaitFor(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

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
    ASSERT_TRUE(WaitFor([&] { return card_.fields_on_air() >= target; }));
  }

  void NextSecond() { clock_.Advance(1001); }

  ManualClock clock_{0, 1000};
  ScopedClock scoped_{clock_};
  CapturedMessages messages_;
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
  EXPECT_EQ(messages_.Arguments().back(), "VxD not present");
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
  ASSERT_TRUE(WaitFor([&] { return g->OnAir(); }));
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

TEST_F(GeneratorInterfaceTest, ACardErrorWhileDrivingEndsTheThread) {
  auto g = Make();
  ASSERT_TRUE(g->Start());
  ASSERT_TRUE(WaitFor([&] { return g->OnAir(); }));
  card_.FailNextRequest(kWriteField, kResultHardware);
  ASSERT_TRUE(WaitFor([&] { return !g->OnAir(); }));
  ASSERT_TRUE(WaitFor([&] { return messages_.Count(msg::kOffAir) == 1; }));
  EXPECT_EQ(messages_.Count(msg::kCardDriveError), 1);
  const auto args = messages_.Arguments();
  EXPECT_NE(std::find(args.begin(), args.end(), "Hardware error"), args.end());
}

TEST_F(GeneratorInterfaceTest, SupervisionFollowsTheVideoSourceAndSync) {
  auto g = Make();
  g->SetAutoInternalVideo(true);
  ASSERT_TRUE(g->Start());
  ASSERT_TRUE(WaitFor([&] { return g->OnAir(); }));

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
  ASSERT_TRUE(WaitFor([&] { return g->OnAir(); }));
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
