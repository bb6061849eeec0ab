#include "inserter/orlex_ttx_pnp_generator.h"

#include <gtest/gtest.h>

#include <sstream>

#include "inserter/card_error.h"
#include "inserter/virtual_card_core.h"

namespace pagora {
namespace {

using namespace driver;

// Hands the card object a device that forwards to a core the test can inspect.
class CoreDevice final : public DeviceControl {
 public:
  explicit CoreDevice(VirtualCardCore& core) : core_(core) {}
  bool Control(std::uint32_t code, std::span<const std::uint8_t> input,
               std::span<std::uint8_t> output, std::uint32_t& bytes_returned) override {
    ++requests;
    return core_.Control(code, input, output, bytes_returned);
  }
  int requests = 0;

 private:
  VirtualCardCore& core_;
};

class CardObjectTest : public ::testing::Test {
 protected:
  std::unique_ptr<ORLEXTTxPnPGenerator> Open(int& error) {
    return std::make_unique<ORLEXTTxPnPGenerator>(
        [this](const std::string& name) {
          device_name_ = name;
          DeviceOpenResult r;
          auto device = std::make_unique<CoreDevice>(core_);
          device_ = device.get();
          r.device = std::move(device);
          return r;
        },
        console_, error);
  }
  VirtualCardCore core_;
  CoreDevice* device_ = nullptr;
  std::string device_name_;
  std::ostringstream console_;
};

TEST_F(CardObjectTest, ConstructionOpensTheCardAndSetsUpTheEncoder) {
  int error = -1;
  auto card = Open(error);
  ASSERT_EQ(error, 0) << CardErrorText(error);
  EXPECT_EQ(device_name_, "\\\\.\\vidrv3p");
  EXPECT_EQ(console_.str(),
            "Using PCI 2K/XP...\nRetrieving version info...\n"
            "Driver version: 0x10000 - \"Pagora virtual inserter card\"\n"
            "Video Standard is PAL\n");
  EXPECT_TRUE(card->HasInternalGenerator());
  EXPECT_FALSE(card->IsNtsc());
  EXPECT_EQ(card->encoder().version(), 5u);
  EXPECT_EQ(core_.encoder_register(0xBC), 0x10);
  EXPECT_EQ(core_.encoder_register(0xCC), 25 << 2);
  EXPECT_EQ(core_.encoder_register(0xCE), 0x80 | 0x40);
}

TEST_F(CardObjectTest, ErrorsOfConstruction) {
  std::ostringstream console;
  int error = -1;
  ORLEXTTxPnPGenerator missing(
      [](const std::string&) {
        DeviceOpenResult r;
        r.error = DeviceOpenError::kNotFound;
        return r;
      },
      console, error);
  EXPECT_EQ(error, 22);
  EXPECT_NE(console.str().find("Failed to open driver \"\\\\.\\vidrv3p\""), std::string::npos);

  core_.FailNextRequest(kOpenCard, kResultInUse);
  Open(error);
  EXPECT_EQ(error, 2);
  EXPECT_EQ(CardErrorText(error), "Device in use");
}

TEST(CardErrorTest, DriverResultsAndTexts) {
  const struct {
    std::uint32_t result;
    int error;
    const char* text;
  } cases[] = {{0, 0, ""},
               {1, 98, "Parameter error"},
               {2, 3, "Not available"},
               {3, 1, "Device not present"},
               {4, 2, "Device in use"},
               {5, 14, "IRQ allocation failed"},
               {6, 5, "Timeout error"},
               {7, 4, "No I2C acknowledge"},
               {8, 27, "Busy"},
               {9, 97, "Hardware error"},
               {10, 99, "Internal error"}};
  for (const auto& c : cases) {
    EXPECT_EQ(CardErrorFromDriverResult(c.result), c.error) << c.result;
    EXPECT_EQ(CardErrorText(c.error), c.text) << c.result;
  }
  EXPECT_EQ(CardErrorText(50), "Unknown internal error");
  EXPECT_EQ(CardErrorText(26), "Out of resources");
}

TEST_F(CardObjectTest, MaskRulesAndControlWord) {
  int error = -1;
  auto card = Open(error);
  ASSERT_EQ(error, 0);
  EXPECT_FALSE(card->SetInsertMasks(0x20000, 0));
  EXPECT_FALSE(card->SetInsertMasks(0, 0x40000));
  EXPECT_TRUE(card->SetInsertMasks(0x1FFFE, 0x3FFFC));
  EXPECT_FALSE(card->SetAuxMasks(0x00002, 0));  // line 7 is an insert line
  EXPECT_TRUE(card->SetAuxMasks(0x00001, 0x00001));
  EXPECT_FALSE(card->SetBlankMasks(0, 0x00001));  // line 318 is an AUX line
  EXPECT_TRUE(card->SetBlankMasks(0, 0x00002));
  EXPECT_FALSE(card->SetBit0(true));
  EXPECT_TRUE(card->SetBit0(false));
  EXPECT_FALSE(card->SetInsertionMode(12));
  EXPECT_TRUE(card->SetInsertionMode(8));
  EXPECT_TRUE(card->SetInternalVideo(true));
  ASSERT_EQ(card->WriteConfiguration(), 0);
  EXPECT_EQ(core_.configuration(kControl), 8u | kControlInternalVideo);
  EXPECT_EQ(core_.configuration(kInsertSecond), 0x3FFFCu);
  EXPECT_EQ(core_.configuration(kBlankSecond), 0x2u);
}

TEST_F(CardObjectTest, I2CLimitsAndUnchangedRegisters) {
  int error = -1;
  auto card = Open(error);
  ASSERT_EQ(error, 0);
  std::uint8_t buffer[300] = {};
  const int before = device_->requests;
  EXPECT_EQ(card->I2CRead(kEncoderChipAddress, buffer, 300), 98);
  EXPECT_EQ(card->I2CWrite(kEncoderChipAddress, buffer, 257), 98);
  EXPECT_EQ(device_->requests, before);  // refused before any request

  const std::uint64_t writes = core_.i2c_writes();
  ASSERT_EQ(card->WriteConfiguration(), 0);
  ASSERT_EQ(card->WriteConfiguration(), 0);
  EXPECT_EQ(core_.i2c_writes(), writes);  // nothing changed, nothing written
  card->SetColourBars(true);
  ASSERT_EQ(card->WriteConfiguration(), 0);
  EXPECT_EQ(core_.i2c_writes(), writes + 1);
  EXPECT_EQ(core_.encoder_register(0xCE) & 0x10, 0x10);
}

}  // namespace
}  // namespace pagora
