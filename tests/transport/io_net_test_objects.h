// Small protocol objects for the message connection tests: type 13 without parts (made
// by TakeObject) and type 20 with one part holding one string, and a generator that
// knows both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/io_object_collector.h"
#include "transport/io_object_generator.h"
#include "transport/io_output_object.h"

namespace pagora::testing_io {

inline constexpr std::uint32_t kEmptyType = 13;
inline constexpr std::uint32_t kBlobType = 20;

struct TestObject : IO_InputObject {
  std::uint32_t type = 0;
  std::string bytes;
};

class EmptyCollector final : public IO_ObjectCollector {
 public:
  EmptyCollector() : IO_ObjectCollector(kEmptyType) {}
  std::unique_ptr<IO_InputObject> TakeObject() override {
    auto o = std::make_unique<TestObject>();
    o->type = kEmptyType;
    return o;
  }
};

inline constexpr IO_PartDescriptor kBlobTable[] = {{PartKind::String, 1}};

class BlobCollector final : public IO_BuildingCollector<TestObject>, public IO_PartCollector {
 public:
  BlobCollector() : IO_BuildingCollector<TestObject>(kBlobType), IO_PartCollector(kBlobTable) {
    AddPart(*this);
  }
  void BeginPart() override { Fill()->type = kBlobType; }
  bool SetString(const IO_ElementContext&, std::span<const std::uint8_t> bytes) override {
    Fill()->bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }
};

class TestGenerator : public IO_ObjectGenerator {
 public:
  TestGenerator() {
    AddCollector(std::make_unique<EmptyCollector>());
    AddCollector(std::make_unique<BlobCollector>());
  }
};

class EmptyOut final : public IO_OutputObject {
 public:
  EmptyOut() : IO_OutputObject(kEmptyType) {}
};

class BlobOut final : public IO_OutputObject, public IO_OutputPart {
 public:
  explicit BlobOut(std::string bytes)
      : IO_OutputObject(kBlobType), IO_OutputPart(kBlobTable), bytes_(std::move(bytes)) {
    AddPart(*this);
  }
  std::span<const std::uint8_t> GetString(const IO_ElementContext&) override {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
  }

 private:
  std::string bytes_;
};

}  // namespace pagora::testing_io
