// The decoding side of protocol objects: a part collector receives the decoded values
// of one part field by field (the setters), and an object collector builds one object
// type from its part collectors and hands the finished object over. Used on the thread
// that decodes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "transport/io_part.h"

namespace pagora {

// Base of every decoded object; the receiver owns it.
class IO_InputObject {
 public:
  virtual ~IO_InputObject() = default;
};

class IO_ObjectCollector;

// A part to be filled. A setter that refuses its value (returns false) makes the
// decoding of the object fail; the defaults accept and ignore everything.
class IO_PartCollector : public IO_Part {
 public:
  using IO_Part::IO_Part;

  virtual void BeginPart() {}
  virtual void EndPart() {}

  virtual bool SetChar(const IO_ElementContext& /*ctx*/, std::int8_t /*v*/) { return true; }
  virtual bool SetUChar(const IO_ElementContext& /*ctx*/, std::uint8_t /*v*/) { return true; }
  virtual bool SetSChar(const IO_ElementContext& /*ctx*/, std::int8_t /*v*/) { return true; }
  virtual bool SetShort(const IO_ElementContext& /*ctx*/, std::int16_t /*v*/) { return true; }
  virtual bool SetUShort(const IO_ElementContext& /*ctx*/, std::uint16_t /*v*/) { return true; }
  virtual bool SetInt(const IO_ElementContext& /*ctx*/, std::int32_t /*v*/) { return true; }
  virtual bool SetUInt(const IO_ElementContext& /*ctx*/, std::uint32_t /*v*/) { return true; }
  virtual bool SetLong(const IO_ElementContext& /*ctx*/, std::int32_t /*v*/) { return true; }
  virtual bool SetULong(const IO_ElementContext& /*ctx*/, std::uint32_t /*v*/) { return true; }
  // The bytes are valid only during the call.
  virtual bool SetString(const IO_ElementContext& /*ctx*/,
                         std::span<const std::uint8_t> /*bytes*/) {
    return true;
  }
  virtual void BeginStruct(const IO_ElementContext& /*ctx*/) {}
  virtual void EndStruct(const IO_ElementContext& /*ctx*/) {}
  virtual void BeginArray(const IO_ElementContext& /*ctx*/) {}
  virtual void EndArray(const IO_ElementContext& /*ctx*/) {}
  // The collector that fills the embedded object of an Object field, prepared for it
  // (BeginObject is not called), or nullptr to refuse the field.
  virtual IO_ObjectCollector* GetObjectCollector(const IO_ElementContext& /*ctx*/) {
    return nullptr;
  }
};

// Builds objects of one type number. Its part list gives the part collectors in wire
// order; a type with fields usually derives from IO_PartCollector too and lists itself.
class IO_ObjectCollector : public IO_PartContainer<IO_PartCollector> {
 public:
  explicit IO_ObjectCollector(std::uint32_t type) : type_(type) {}
  virtual ~IO_ObjectCollector() = default;
  IO_ObjectCollector(const IO_ObjectCollector&) = delete;
  IO_ObjectCollector& operator=(const IO_ObjectCollector&) = delete;

  std::uint32_t Type() const { return type_; }

  // Starts a new object; one left from before is destroyed.
  virtual void BeginObject() {}
  // The finished object, or nullptr; the collector forgets it.
  virtual std::unique_ptr<IO_InputObject> TakeObject() { return nullptr; }
  // The decoding of the current object failed: the object must not be handed over.
  virtual void AbortObject() {}

 private:
  std::uint32_t type_;
};

// A collector that builds a fresh ObjectT at BeginObject, discards it at AbortObject
// and hands it over at TakeObject. Fill() is the object under construction (nullptr
// outside BeginObject ... TakeObject).
template <class ObjectT>
class IO_BuildingCollector : public IO_ObjectCollector {
 public:
  using IO_ObjectCollector::IO_ObjectCollector;

  void BeginObject() override { object_ = std::make_unique<ObjectT>(); }
  std::unique_ptr<IO_InputObject> TakeObject() override { return std::move(object_); }
  void AbortObject() override { object_.reset(); }

 protected:
  ObjectT* Fill() { return object_.get(); }

 private:
  std::unique_ptr<ObjectT> object_;
};

}  // namespace pagora
