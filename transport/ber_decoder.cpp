#include "transport/ber_decoder.h"

#include <cstdint>
#include <vector>

namespace pagora {

namespace {

constexpr std::uint8_t kUniversal = 0x00;
constexpr std::uint32_t kTagEndOfContents = 0;
constexpr std::uint32_t kTagInteger = 2;
constexpr std::uint32_t kTagOctetString = 4;
constexpr std::uint32_t kTagSequence = 16;

// One decoding: the source, the listener, the skip depth and the end of the innermost
// definite-length contents, beyond which nothing is read.
class DecodingRun {
 public:
  DecodingRun(BER_ByteSource& source, BER_DecoderNotify& notify)
      : source_(source), notify_(notify), limit_(source.Consumed() + source.Remaining()) {}

  bool DecodeElement() {
    BER_ElementHeader header;
    return ReadHeader(header) && ProcessElement(header);
  }

  bool ReadHeader(BER_ElementHeader& header) {
    std::uint8_t b = 0;
    if (!Read(b)) return false;
    header.cls = static_cast<std::uint8_t>(b & 0xC0);
    header.constructed = static_cast<std::uint8_t>(b & 0x20);
    header.tag = b & 0x1Fu;
    if (header.tag == 0x1F) {
      // High tag number: base-128 groups, most significant first, bit 7 on all but the
      // last; only the low 32 bits are kept.
      header.tag = 0;
      do {
        if (!Read(b)) return false;
        header.tag = (header.tag << 7) | (b & 0x7Fu);
      } while ((b & 0x80) != 0);
    }
    if (!Read(b)) return false;
    header.indefinite = false;
    header.length = 0;
    if ((b & 0x80) == 0) {
      header.length = b;
    } else if (b == 0x80) {
      if (header.constructed == 0) return false;
      header.indefinite = true;
    } else if (b == 0xFF) {
      return false;
    } else {
      std::uint32_t length = 0;
      for (int n = b & 0x7F; n > 0; --n) {
        if (!Read(b)) return false;
        // A length beyond 32 bits cannot be satisfied by any source.
        if (length > 0x00FFFFFFu) return false;
        length = (length << 8) | b;
      }
      if (length == 0) return false;
      header.length = length;
    }
    return true;
  }

 private:
  std::size_t Left() const { return limit_ - source_.Consumed(); }

  bool Read(std::uint8_t& b) { return Left() > 0 && source_.ReadByte(b); }

  bool SkipContent(std::uint32_t length) { return length <= Left() && source_.SkipBytes(length); }

  bool ProcessElement(const BER_ElementHeader& h) {
    // Definite contents longer than what is left of the source or of the enclosing
    // element cannot end where they must.
    if (!h.indefinite && h.length > Left()) return false;
    const bool universal = h.cls == kUniversal;
    if (universal && h.tag == kTagEndOfContents) return false;  // only legal where awaited
    if (skip_depth_ > 0) return Skip(h);
    if (universal) {
      switch (h.tag) {
        case kTagInteger:
          if (!IsValidInteger(h)) return false;
          switch (notify_.OnInteger()) {
            case BER_Action::Skip:
              return SkipContent(h.length);
            case BER_Action::DecodeInteger:
              return DecodeInteger(h.length);
            default:
              return false;
          }
        case kTagOctetString:
          return OctetString(h, true);
        case kTagSequence:
          if (h.constructed == 0) return false;
          return Sequence(h, true);
        default:
          break;
      }
    }
    switch (notify_.OnOtherElement(h)) {
      case BER_Action::Skip:
        return Skip(h);
      case BER_Action::DecodeInteger:
        return IsValidInteger(h) && DecodeInteger(h.length);
      case BER_Action::ReadString:
        return OctetString(h, false);
      case BER_Action::Parse:
        if (h.constructed == 0) return false;
        return Sequence(h, false);
      default:
        return false;
    }
  }

  static bool IsValidInteger(const BER_ElementHeader& h) {
    return h.constructed == 0 && !h.indefinite && h.length > 0;
  }

  bool DecodeInteger(std::uint32_t length) {
    std::uint8_t b = 0;
    if (!Read(b)) return false;
    const bool negative = (b & 0x80) != 0;
    std::uint32_t value = negative ? (0xFFFFFF00u | b) : b;
    for (std::uint32_t i = 1; i < length; ++i) {
      if (!Read(b)) return false;
      value = (value << 8) | b;  // longer contents keep their low 32 bits
    }
    if (negative) return notify_.OnNegativeInteger(static_cast<std::int32_t>(value));
    return notify_.OnNonNegativeInteger(value);
  }

  bool OctetString(const BER_ElementHeader& h, bool ask) {
    if (h.constructed != 0) {
      BER_Action action = BER_Action::Parse;
      if (ask) action = h.indefinite ? notify_.OnIndefiniteString() : notify_.OnConstructedString();
      return SkipOrParse(h, action);
    }
    switch (ask ? notify_.OnPrimitiveString() : BER_Action::ReadString) {
      case BER_Action::Skip:
        return SkipContent(h.length);
      case BER_Action::ReadString:
        return ReadString(h.length);
      default:
        return false;
    }
  }

  bool ReadString(std::uint32_t length) {
    // The bound is checked before any storage is reserved.
    if (length > Left()) return false;
    if (const std::uint8_t* bytes = source_.TakeContiguous(length)) {
      return notify_.OnStringValue({bytes, length});
    }
    buffer_.resize(length);
    if (!source_.ReadBytes(buffer_)) return false;
    return notify_.OnStringValue(buffer_);
  }

  bool Sequence(const BER_ElementHeader& h, bool ask) {
    BER_Action action = BER_Action::Parse;
    if (ask) action = h.indefinite ? notify_.OnIndefiniteSequence() : notify_.OnSequenceBegin();
    // Parsed definite contents report their end here, indefinite ones at their
    // end-of-contents marker.
    return SkipOrParse(h, action) &&
           (h.indefinite || action != BER_Action::Parse || notify_.OnSequenceEnd());
  }

  // Constructed contents as the notification chose; any other answer fails.
  bool SkipOrParse(const BER_ElementHeader& h, BER_Action action) {
    switch (action) {
      case BER_Action::Skip:
        return Skip(h);
      case BER_Action::Parse:
        return h.indefinite ? ParseIndefinite() : ParseDefinite(h.length);
      default:
        return false;
    }
  }

  bool Skip(const BER_ElementHeader& h) {
    return h.indefinite ? SkipIndefinite() : SkipContent(h.length);
  }

  // Elements until exactly `length` bytes are consumed; nothing beyond is read.
  bool ParseDefinite(std::uint32_t length) {
    if (length > Left() || nesting_ >= BER_Decoder::kMaxNesting) return false;
    ++nesting_;
    const std::size_t saved_limit = limit_;
    limit_ = source_.Consumed() + length;
    bool ok = true;
    while (ok && source_.Consumed() < limit_) ok = DecodeElement();
    ok = ok && source_.Consumed() == limit_;
    limit_ = saved_limit;
    --nesting_;
    return ok;
  }

  // Elements up to the end-of-contents marker.
  bool ParseIndefinite() {
    if (nesting_ >= BER_Decoder::kMaxNesting) return false;
    ++nesting_;
    bool ok = true;
    for (;;) {
      BER_ElementHeader h;
      if (!ReadHeader(h)) {
        ok = false;
        break;
      }
      if (h.cls == kUniversal && h.constructed == 0 && h.tag == kTagEndOfContents) {
        ok = !h.indefinite && h.length == 0 && (skip_depth_ > 0 || notify_.OnEndOfContents());
        break;
      }
      if (!ProcessElement(h)) {
        ok = false;
        break;
      }
    }
    --nesting_;
    return ok;
  }

  bool SkipIndefinite() {
    ++skip_depth_;
    const bool ok = ParseIndefinite();
    --skip_depth_;
    return ok;
  }

  BER_ByteSource& source_;
  BER_DecoderNotify& notify_;
  std::size_t limit_;
  int skip_depth_ = 0;
  int nesting_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

bool BER_Decoder::ReadHeader(BER_ByteSource& source, BER_ElementHeader& header) {
  BER_DecoderNotify idle;
  return DecodingRun(source, idle).ReadHeader(header);
}

bool BER_Decoder::DecodeElement(BER_ByteSource& source, BER_DecoderNotify& notify) {
  return DecodingRun(source, notify).DecodeElement();
}

}  // namespace pagora
