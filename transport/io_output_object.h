// The encoding side of protocol objects: a part to be encoded answers the encoder's
// questions field by field (the getters), and an object is its type number and its
// parts in order. The encoder asks twice (size pass, write pass), so a part must give
// the same answers both times. Used on the thread that encodes.
#pragma once

#include <cstdint>
#include <span>

#include "transport/io_part.h"

namespace pagora {

class IO_OutputObject;

class IO_OutputPart : public IO_Part {
 public:
  using IO_Part::IO_Part;

  // Around each walk of the part's table, in both passes.
  virtual void BeginPart() {}
  virtual void EndPart() {}

  virtual std::int8_t GetChar(const IO_ElementContext& /*ctx*/) { return 0; }
  virtual std::uint8_t GetUChar(const IO_ElementContext& /*ctx*/) { return 0; }
  virtual std::int8_t GetSChar(const IO_ElementContext& /*ctx*/) { return 0; }
  virtual std::int16_t GetShort(const IO_ElementContext& /*ctx*/) { return 0; }
  virtual std::uint16_t GetUShort(const IO_ElementContext& /*ctx*/) { return 0; }
  virtual std::int32_t GetInt(const IO_ElementContext& /*ctx*/) { return 0; }
  virtual std::uint32_t GetUInt(const IO_ElementContext& /*ctx*/) { return 0; }
  virtual std::int32_t GetLong(const IO_ElementContext& /*ctx*/) { return 0; }
  virtual std::uint32_t GetULong(const IO_ElementContext& /*ctx*/) { return 0; }
  // The bytes must stay valid until the next call to the part.
  virtual std::span<const std::uint8_t> GetString(const IO_ElementContext& /*ctx*/) { return {}; }
  virtual void BeginArray(const IO_ElementContext& /*ctx*/) {}
  virtual bool HasItem(const IO_ElementContext& /*ctx*/) { return false; }
  virtual void NextItem(const IO_ElementContext& /*ctx*/) {}
  // The embedded object of an Object field, or nullptr for an empty one.
  virtual IO_OutputObject* GetObject(const IO_ElementContext& /*ctx*/) { return nullptr; }
};

class IO_OutputObject : public IO_PartContainer<IO_OutputPart> {
 public:
  explicit IO_OutputObject(std::uint32_t type) : type_(type) {}
  virtual ~IO_OutputObject() = default;
  IO_OutputObject(const IO_OutputObject&) = delete;
  IO_OutputObject& operator=(const IO_OutputObject&) = delete;

  std::uint32_t Type() const { return type_; }

 private:
  std::uint32_t type_;
};

}  // namespace pagora
