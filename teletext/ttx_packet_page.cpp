/*
 * Stores a teletext page as packets behind a handle, and walks those packets in two orders.
 * Getters read the shared block directly. Setters go through Mutable(), which copies the block
 * first if another handle also holds it. A packet exists when its presence bit is set, and
 * PresenceIndex() maps row and designation code to that bit for storage, comparison and the
 * iterators. Bytes of an absent row are leftovers and must not be read as content. Link methods
 * edit X/27/0 inside the page, while the placeholder methods rewrite row bytes into clock times
 * just before sending.
 */
#include "teletext/ttx_packet_page.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "teletext/hamming.h"

namespace pagora {
namespace {

// 0x20 has a single bit set, so a blank already carries odd parity and also has bit 7 clear. The
// same blank therefore fits pages in either of those parity states.
constexpr PacketData MakeBlankPacket() {
  PacketData p{};
  p.fill(0x20);
  return p;
}

// The block every empty page shares until it is modified. Its own reference keeps
// the count above zero, so it is never freed; the union keeps it from being destroyed
// at exit while static pages elsewhere may still release their references to it.
union EmptyBlock {
  constexpr EmptyBlock() : block() {}
  ~EmptyBlock() {}
  TTXPageData block;
};
// constinit rules out dynamic initialization, so a static page constructed in another source file
// finds the block ready whatever the initialization order.
constinit EmptyBlock g_empty;

// This is 0x1B with its odd parity bit set. A row with bit 7 cleared can't contain it, so
// placeholders are lost once parity is stripped.
constexpr std::uint8_t kPlaceholderByte = 0x9B;
// Index into extensions_, not a presence bit: (27 - 26) * 16 = 16. The matching presence bit is
// kPageRowCount higher, at 42.
constexpr int kX27Slot = (27 - kFirstExtensionRow) * kDesignationCodeCount;  // X/27/0

bool IsPageRow(int row) {
  return row >= 0 && row < kPageRowCount;
}

}  // namespace

const PacketData kBlankPacket = MakeBlankPacket();

// Rows 0 to 25 return before the designation code is looked at. X/27/0 gives 26 + 1 * 16 + 0 = 42
// and X/28/15 gives 26 + 32 + 15 = 73, the last bit. A failed Hamming decode can be passed
// straight in as the code, since a negative value yields -1.
int PresenceIndex(int row, int designation_code) {
  if (IsPageRow(row)) return row;
  if (row < kFirstExtensionRow || row > kLastExtensionRow) return -1;
  if (designation_code < 0 || designation_code >= kDesignationCodeCount) return -1;
  return kPageRowCount + (row - kFirstExtensionRow) * kDesignationCodeCount + designation_code;
}

// refs_ is left out of the list on purpose, so the copy starts with its default count of 1 instead
// of the source's count. The extension buffers are cloned one by one because unique_ptr can't be
// copied, and empty slots stay empty.
TTXPageData::TTXPageData(const TTXPageData& other)
    : rows_(other.rows_),
      control_(other.control_),
      magazine_(other.magazine_),
      parity_(other.parity_),
      present_(other.present_) {
  for (int i = 0; i < kExtensionPacketCount; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    if (other.extensions_[slot])
      extensions_[slot] = std::make_unique<PacketData>(*other.extensions_[slot]);
  }
}

// ---------------------------------------------------------------------------------------
// Handle, sharing and copy on write

TTXPacketPage::TTXPacketPage() : data_(&g_empty.block) {
  data_->refs_.fetch_add(1, std::memory_order_relaxed);
}

// Relaxed order is enough for taking a reference, because the handle being copied already keeps
// the block alive. No move constructor exists, so moving a handle also copies it and data_ is
// never null.
TTXPacketPage::TTXPacketPage(const TTXPacketPage& other) : data_(other.data_) {
  data_->refs_.fetch_add(1, std::memory_order_relaxed);
}

// The qualified call bypasses virtual dispatch, so an override of Assign() in a derived class does
// not run on plain assignment.
TTXPacketPage& TTXPacketPage::operator=(const TTXPacketPage& other) {
  TTXPacketPage::Assign(other);
  return *this;
}

TTXPacketPage::~TTXPacketPage() {
  Release(data_);
}

void TTXPacketPage::Release(TTXPageData* data) {
  // The last handle frees the block; acq_rel orders every write made through other
  // handles before the delete.
  if (data->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete data;
}

void TTXPacketPage::Assign(const TTXPacketPage& other) {
  // Covers self-assignment as well as two handles that already share a block.
  if (data_ == other.data_) return;
  other.data_->refs_.fetch_add(1, std::memory_order_relaxed);
  Release(data_);
  data_ = other.data_;
}

// The in-place path keeps the allocation and leaves the old row bytes where they are. Clearing the
// presence bits is what hides them, and MutableRow() blanks a row before it is used again.
void TTXPacketPage::Clear() {
  if (data_ != &g_empty.block && data_->refs_.load(std::memory_order_acquire) == 1) {
    TTXPageData& d = *data_;
    for (auto& ext : d.extensions_) ext.reset();
    d.control_ = ControlBlock();
    d.magazine_ = 1;
    d.parity_ = ParityState::kSevenBit;
    d.present_.reset();
    return;
  }
  // Taking the reference before releasing also works when the handle is already on the empty
  // block: its count goes up by one and down again.
  g_empty.block.refs_.fetch_add(1, std::memory_order_relaxed);
  Release(data_);
  data_ = &g_empty.block;
}

// Every modifying method must write through this reference and not through data_ directly. Spans
// and references obtained earlier may still point to the old block, which can be freed here, so
// fetch them again after a modification.
TTXPageData& TTXPacketPage::Mutable() {
  // A count of 1 means this handle is the only one: nobody else can reach the block.
  // The shared empty block always has a count above 1 (its own reference).
  if (data_->refs_.load(std::memory_order_acquire) != 1) {
    // The copy is made before the old block is released, so a failed allocation leaves the page
    // unchanged. If the other handles let go in the meantime, Release() simply frees the old block
    // and the copy was merely unneeded.
    auto* copy = new TTXPageData(*data_);
    Release(data_);
    data_ = copy;
  }
  return *data_;
}

// The caller must have checked that row is 0 to 25. An absent row is blanked first because its
// bytes may be zeros from construction or text left by Clear() or DeletePacket().
std::uint8_t* TTXPacketPage::MutableRow(int row) {
  TTXPageData& d = Mutable();
  auto& bytes = d.rows_[static_cast<std::size_t>(row)];
  if (!d.present_.test(static_cast<std::size_t>(row))) {
    bytes = kBlankPacket;
    d.present_.set(static_cast<std::size_t>(row));
  }
  return bytes.data();
}

// ---------------------------------------------------------------------------------------
// Addressing

std::uint32_t TTXPacketPage::PageNumber() const {
  return data_->control_.PageNumber(data_->magazine_);
}

bool TTXPacketPage::SetPageNumber(std::uint32_t page_number) {
  const std::uint32_t magazine = (page_number >> 8) & 0x0Fu;
  // The upper limit is needed because the mask drops higher digits: 0x1100 would otherwise pass as
  // magazine 1. Tens and units are not checked here, so hexadecimal digits are accepted, and 0x1FF
  // sets magazine 1 with page byte 0xFF.
  if (magazine < 1 || magazine > 8 || page_number > 0x8FF) return false;
  TTXPageData& d = Mutable();
  d.magazine_ = static_cast<std::uint8_t>(magazine);
  d.control_.SetPageByte(static_cast<std::uint8_t>(page_number & 0xFFu));
  return true;
}

int TTXPacketPage::Magazine() const {
  return data_->magazine_;
}

bool TTXPacketPage::SetMagazine(int magazine) {
  if (magazine < 1 || magazine > 8) return false;
  Mutable().magazine_ = static_cast<std::uint8_t>(magazine);
  return true;
}

std::uint16_t TTXPacketPage::Subcode() const {
  return data_->control_.Subcode();
}
void TTXPacketPage::SetSubcode(std::uint16_t subcode) {
  Mutable().control_.SetSubcode(subcode);
}
std::uint8_t TTXPacketPage::ControlBits() const {
  return data_->control_.ControlBits();
}
void TTXPacketPage::SetControlBits(std::uint8_t word) {
  Mutable().control_.SetControlBits(word);
}
bool TTXPacketPage::Bit(ControlBit bit) const {
  return data_->control_.Bit(bit);
}
void TTXPacketPage::SetBit(ControlBit bit, bool on) {
  Mutable().control_.SetBit(bit, on);
}
std::uint8_t TTXPacketPage::NationalOption() const {
  return data_->control_.NationalOption();
}
void TTXPacketPage::SetNationalOption(std::uint8_t option) {
  Mutable().control_.SetNationalOption(option);
}
// The reference points into the block and is only good until the page is next modified, reassigned
// or destroyed.
const ControlBlock& TTXPacketPage::Control() const {
  return data_->control_;
}
// Replaces the page's tens and units together with the rest of the control block, but not the
// magazine, which is stored separately.
void TTXPacketPage::SetControl(const ControlBlock& control) {
  Mutable().control_ = control;
}
ParityState TTXPacketPage::Parity() const {
  return data_->parity_;
}
// Changes the label only. StripParity() and AddOddParity() are the methods that convert the row
// bytes along with it.
void TTXPacketPage::SetParity(ParityState state) {
  Mutable().parity_ = state;
}

// ---------------------------------------------------------------------------------------
// Packets

bool TTXPacketPage::IsPacketPresent(int row, int designation_code) const {
  const int index = PresenceIndex(row, designation_code);
  return index >= 0 && data_->present_.test(static_cast<std::size_t>(index));
}

std::span<const std::uint8_t, kPacketDataSize> TTXPacketPage::Packet(int row,
                                                                     int designation_code) const {
  const int index = PresenceIndex(row, designation_code);
  if (index < 0 || !data_->present_.test(static_cast<std::size_t>(index))) return kBlankPacket;
  if (index < kPageRowCount) return data_->rows_[static_cast<std::size_t>(index)];
  // Dereferencing relies on the rule that a set extension bit has a buffer behind it. SetPacket(),
  // SetLink(), DeletePacket() and Clear() change both together.
  return *data_->extensions_[static_cast<std::size_t>(index - kPageRowCount)];
}

// Row bytes are stored as given, without adapting them to the page's parity state, so the caller
// must supply the matching form.
bool TTXPacketPage::SetPacket(int row, std::span<const std::uint8_t, kPacketDataSize> bytes) {
  if (IsPageRow(row)) {
    TTXPageData& d = Mutable();
    std::copy(bytes.begin(), bytes.end(), d.rows_[static_cast<std::size_t>(row)].begin());
    d.present_.set(static_cast<std::size_t>(row));
    return true;
  }
  // For extension rows the designation code comes from the packet's own first byte. Testing the
  // index before Mutable() means a rejected packet doesn't cost a shared page its sharing.
  const int index = PresenceIndex(row, Hamming84Decode(bytes[0]));
  if (index < 0) return false;
  TTXPageData& d = Mutable();
  auto& slot = d.extensions_[static_cast<std::size_t>(index - kPageRowCount)];
  if (!slot) slot = std::make_unique<PacketData>();
  std::copy(bytes.begin(), bytes.end(), slot->begin());
  d.present_.set(static_cast<std::size_t>(index));
  return true;
}

bool TTXPacketPage::SetChar(int row, int column, std::uint8_t byte) {
  if (!IsPageRow(row) || column < 0 || column >= static_cast<int>(kPacketDataSize)) return false;
  MutableRow(row)[column] = byte;
  return true;
}

// Cut-off text still returns true: five bytes at column 38 store two. Empty input writes no
// characters but still makes the row present. Bytes go in without parity being added.
bool TTXPacketPage::SetText(int row, int column, std::span<const std::uint8_t> bytes) {
  if (!IsPageRow(row) || column < 0 || column >= static_cast<int>(kPacketDataSize)) return false;
  const std::size_t room = kPacketDataSize - static_cast<std::size_t>(column);
  const std::size_t n = std::min(room, bytes.size());
  std::uint8_t* dest = MutableRow(row) + column;
  std::copy_n(bytes.begin(), n, dest);
  return true;
}

bool TTXPacketPage::SetText(int row, int column, std::string_view text) {
  return SetText(row, column,
                 std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                               text.size()));
}

void TTXPacketPage::DeletePacket(int row, int designation_code) {
  // Leaving early keeps a shared block shared when there is nothing to delete.
  if (!IsPacketPresent(row, designation_code)) return;
  const int index = PresenceIndex(row, designation_code);
  TTXPageData& d = Mutable();
  d.present_.reset(static_cast<std::size_t>(index));
  if (index >= kPageRowCount)
    d.extensions_[static_cast<std::size_t>(index - kPageRowCount)].reset();
}

// The presence test comes first because an absent row can still hold old text. Masking bit 7 gives
// the same answer with or without parity: 0x20 and 0xA0 both count as blank.
bool TTXPacketPage::RowHasVisibleContent(int row) const {
  if (!IsPageRow(row) || !IsPacketPresent(row)) return false;
  for (std::uint8_t b : data_->rows_[static_cast<std::size_t>(row)]) {
    const unsigned c = b & 0x7Fu;
    if (c == 27 || c == 29 || c >= 33) return true;
  }
  return false;
}

int TTXPacketPage::PresentPacketCount() const {
  return static_cast<int>(data_->present_.count());
}

const std::bitset<kPresenceBitCount>& TTXPacketPage::PresenceSet() const {
  return data_->present_;
}

// Absent rows are converted too, which is harmless as they are blanked before reuse. Extension
// packets are left alone. The pagora:: prefix is required, since the member of the same name hides
// the free function.
void TTXPacketPage::StripParity() {
  TTXPageData& d = Mutable();
  for (auto& row : d.rows_) pagora::StripParity(row);
  d.parity_ = ParityState::kSevenBit;
}

void TTXPacketPage::AddOddParity() {
  TTXPageData& d = Mutable();
  for (auto& row : d.rows_) pagora::AddOddParity(row);
  d.parity_ = ParityState::kOddParity;
}

// ---------------------------------------------------------------------------------------
// Packet X/27/0

bool TTXPacketPage::HasX270() const {
  return IsPacketPresent(27, 0) && Hamming84Decode(Packet(27, 0)[0]) == 0;
}

bool TTXPacketPage::LinkControlFlag() const {
  if (!HasX270()) return false;
  // The six links of 6 bytes fill bytes 1 to 36, which puts the flag in byte 37. A negative value
  // means the byte failed to decode, and that reads as flag off.
  const int v = Hamming84Decode(Packet(27, 0)[37]);
  return v >= 0 && (v & 8) != 0;
}

bool TTXPacketPage::GetLink(int index, PageLink& link) const {
  if (index < 0 || index >= kPageLinkCount || !HasX270()) return false;
  // Link 5 starts at 1 + 5 * 6 = 31 and ends at byte 36.
  const auto bytes = Packet(27, 0)
                         .subspan(1 + static_cast<std::size_t>(index) * kPageLinkSize)
                         .first<kPageLinkSize>();
  return DecodePageLink(bytes, link);
}

// Changes the 6 bytes of this link and no others in an existing packet. In a newly created one the
// link control flag is off, because byte 37 is a coded 0.
bool TTXPacketPage::SetLink(int index, const PageLink& link) {
  if (index < 0 || index >= kPageLinkCount) return false;
  TTXPageData& d = Mutable();
  auto& slot = d.extensions_[kX27Slot];
  if (!slot) {
    // A new X/27/0: designation code 0, every other byte a coded 0.
    slot = std::make_unique<PacketData>();
    slot->fill(Hamming84Nibble(0));
    d.present_.set(kPageRowCount + kX27Slot);
  }
  EncodePageLink(link, std::span<std::uint8_t, kPacketDataSize>(*slot)
                           .subspan(1 + static_cast<std::size_t>(index) * kPageLinkSize)
                           .first<kPageLinkSize>());
  return true;
}

void TTXPacketPage::ConvertRelativeMagazines() {
  if (!LinkControlFlag()) return;
  const std::uint32_t own = static_cast<std::uint32_t>(Magazine()) & 7u;
  for (int i = 0; i < kPageLinkCount; ++i) {
    PageLink link;
    if (!GetLink(i, link)) continue;  // undecodable: no defined conversion, left alone
    // With own magazine 3, a link to magazine 1 becomes 1 ^ 3 = 2, and a second run gives 2 ^ 3 =
    // 1 again.
    const std::uint32_t mag = ((link.page >> 8) & 7u) ^ own;
    link.page = (mag << 8) | (link.page & 0xFFu);
    SetLink(i, link);
  }
}

// ---------------------------------------------------------------------------------------
// Time placeholders

bool TTXPacketPage::HasTimePlaceholder() const {
  // Only in odd parity rows does 0x9B mark a placeholder. In data kept as delivered it may be an
  // ordinary byte.
  if (data_->parity_ != ParityState::kOddParity) return false;
  for (int row = 1; row <= 24; ++row) {
    if (!data_->present_.test(static_cast<std::size_t>(row))) continue;
    const auto& bytes = data_->rows_[static_cast<std::size_t>(row)];
    if (std::find(bytes.begin(), bytes.end(), kPlaceholderByte) != bytes.end()) return true;
  }
  return false;
}

void TTXPacketPage::FillTimePlaceholders() {
  const std::int64_t ms = Clock::Now().UtcEpochMs();
  // 90,000,000 ms is 1500 minutes, which gives 60, or 01:00. Adding 1440 before the second
  // remainder keeps the result in 0 to 1439 for times before the epoch as well.
  const std::int64_t minute_of_day = ((ms / 60000) % 1440 + 1440) % 1440;
  FillTimePlaceholders(static_cast<int>(minute_of_day));
}

namespace {
constexpr int kLastPlaceholderColumn = 35;  // the five characters must fit into the row
}  // namespace

void TTXPacketPage::FillTimePlaceholders(int utc_minute_of_day) {
  for (int row = 1; row <= 24; ++row) {
    if (!IsPacketPresent(row)) continue;
    // Read through the const view so that a page without placeholders stays shared.
    const auto packet = Packet(row);
    const auto fillable = packet.first<kLastPlaceholderColumn + 1>();
    if (std::find(fillable.begin(), fillable.end(), kPlaceholderByte) == fillable.end()) continue;
    // MutableRow() may replace the block, which leaves packet and fillable pointing at the old
    // one. They are not used after this call and are fetched anew for the next row.
    FillTimePlaceholdersInRow(
        std::span<std::uint8_t, kPacketDataSize>(MutableRow(row), kPacketDataSize),
        utc_minute_of_day);
  }
}

void TTXPacketPage::FillTimePlaceholdersInRow(std::span<std::uint8_t, kPacketDataSize> row,
                                              int utc_minute_of_day) {
  std::uint8_t* bytes = row.data();
  for (int col = 0; col <= kLastPlaceholderColumn; ++col) {
    if (bytes[col] != kPlaceholderByte) continue;
    // Parity is masked off so that sign and digits compare as plain ASCII. The furthest read is
    // column 38 and the furthest write column 39, both for a placeholder at column 35.
    const auto at = [bytes](int c) { return static_cast<char>(bytes[c] & 0x7F); };
    const char sign = at(col + 1);
    const char d1 = at(col + 2);
    const char d2 = at(col + 3);
    int direction = 0;
    if (sign == 'W' || sign == '+') direction = 1;
    if (sign == 'E' || sign == '-') direction = -1;
    const bool digits = d1 >= '0' && d1 <= '9' && d2 >= '0' && d2 <= '9';
    const int half_hours = digits ? (d1 - '0') * 10 + (d2 - '0') : -1;
    char text[5] = {'?', '?', ':', '?', '?'};
    if (direction != 0 && half_hours >= 0 && half_hours <= 24) {
      // At 23:30 (1410), "W03" adds 90 minutes: 1500 wraps to 60 and prints "01:00". At 00:00,
      // "E24" gives -720, which the added 1440 turns into 720, "12:00".
      const int minutes = ((utc_minute_of_day + direction * half_hours * 30) % 1440 + 1440) % 1440;
      text[0] = static_cast<char>('0' + minutes / 600);
      text[1] = static_cast<char>('0' + minutes / 60 % 10);
      text[3] = static_cast<char>('0' + minutes % 60 / 10);
      text[4] = static_cast<char>('0' + minutes % 10);
    }
    for (int i = 0; i < 5; ++i) bytes[col + i] = OddParity(static_cast<std::uint8_t>(text[i]));
  }
}

// ---------------------------------------------------------------------------------------

bool TTXPacketPage::ContentEquals(const TTXPacketPage& other) const {
  if (data_ == other.data_) return true;
  const TTXPageData& a = *data_;
  const TTXPageData& b = *other.data_;
  if (a.magazine_ != b.magazine_ || a.parity_ != b.parity_ || !(a.control_ == b.control_) ||
      a.present_ != b.present_) {
    return false;
  }
  // The presence sets are known to be equal here, so testing one page's bit proves that both have
  // the packet and its buffer.
  for (int i = 0; i < kPresenceBitCount; ++i) {
    if (!a.present_.test(static_cast<std::size_t>(i))) continue;
    const PacketData& pa = i < kPageRowCount
                               ? a.rows_[static_cast<std::size_t>(i)]
                               : *a.extensions_[static_cast<std::size_t>(i - kPageRowCount)];
    const PacketData& pb = i < kPageRowCount
                               ? b.rows_[static_cast<std::size_t>(i)]
                               : *b.extensions_[static_cast<std::size_t>(i - kPageRowCount)];
    if (pa != pb) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Iterators

namespace {

struct OrderEntry {
  int row;
  int code;
  // False for the header and rows 1 to 24, which are sent as blanks when absent unless the
  // iterator skips all absent packets.
  bool skip_when_absent;
};

// Position 0 is the header, 1 to 48 the extensions, 49 to 72 rows 1 to 24, and 73 row 25. The
// entries must add up to kEndPosition: too many fail to compile, while too few leave zeroed
// entries that would send the header again.
constexpr std::array<OrderEntry, PagePacketIterator::kEndPosition> MakeOrder() {
  std::array<OrderEntry, PagePacketIterator::kEndPosition> order{};
  std::size_t i = 0;
  order[i++] = {0, 0, false};
  // Every extension packet the page holds goes out ahead of the display rows: links
  // (X/27), page enhancement data (X/28), then the enhancements (X/26) they describe.
  // An absent one is skipped; a blank stand-in would not even carry a valid designation.
  for (int row : {27, 28, 26}) {
    for (int code = 0; code < kDesignationCodeCount; ++code) order[i++] = {row, code, true};
  }
  for (int row = 1; row <= 24; ++row) order[i++] = {row, 0, false};
  order[i++] = {25, 0, true};
  return order;
}

constexpr std::array<OrderEntry, PagePacketIterator::kEndPosition> kOrder = MakeOrder();

// Row and designation code of a presence-bit index.
int IndexRow(int index) {
  return index < kPageRowCount
             ? index
             : kFirstExtensionRow + (index - kPageRowCount) / kDesignationCodeCount;
}
int IndexCode(int index) {
  return index < kPageRowCount ? 0 : (index - kPageRowCount) % kDesignationCodeCount;
}

}  // namespace

// The walk already stands on the header afterwards, so read Bytes() before the first Next(). The
// row-adaptive switch keeps its setting. The iterator stores a plain pointer and holds no
// reference to the block.
void PagePacketIterator::Reset(const TTXPacketPage& page, bool page_row_adaptive) {
  page_ = &page;
  page_row_adaptive_ = page_row_adaptive;
  position_ = 0;
}

bool PagePacketIterator::Next() {
  if (AtEnd()) return false;
  // Read once per step, so a change made by another thread takes effect from the next call and not
  // halfway through a skip.
  const bool skip_all = page_row_adaptive_ && RowAdaptive();
  ++position_;
  while (position_ < kEndPosition) {
    const OrderEntry& e = kOrder[static_cast<std::size_t>(position_)];
    if (!(e.skip_when_absent || skip_all) || page_->IsPacketPresent(e.row, e.code)) return true;
    ++position_;
  }
  return false;
}

int PagePacketIterator::Row() const {
  return AtEnd() ? -1 : kOrder[static_cast<std::size_t>(position_)].row;
}

int PagePacketIterator::DesignationCode() const {
  return AtEnd() ? -1 : kOrder[static_cast<std::size_t>(position_)].code;
}

std::span<const std::uint8_t, kPacketDataSize> PagePacketIterator::Bytes() const {
  if (AtEnd()) return kBlankPacket;
  const OrderEntry& e = kOrder[static_cast<std::size_t>(position_)];
  return page_->Packet(e.row, e.code);
}

void SeqPacketIterator::Reset(const TTXPacketPage& page) {
  page_ = &page;
  index_ = -1;
}

bool SeqPacketIterator::First() {
  index_ = -1;
  return Next();
}

bool SeqPacketIterator::Last() {
  // Starts one past the last bit so that Prev() tests bit 73 first.
  index_ = kPresenceBitCount;
  return Prev();
}

bool SeqPacketIterator::Next() {
  if (page_ == nullptr) return false;
  const auto& present = page_->PresenceSet();
  for (int i = std::max(index_ + 1, 0); i < kPresenceBitCount; ++i) {
    if (present.test(static_cast<std::size_t>(i))) {
      index_ = i;
      return true;
    }
  }
  // Parking past the end lets a following Prev() return to the last packet, while further Next()
  // calls keep returning false.
  index_ = kPresenceBitCount;
  return false;
}

bool SeqPacketIterator::Prev() {
  if (page_ == nullptr) return false;
  const auto& present = page_->PresenceSet();
  for (int i = std::min(index_ - 1, kPresenceBitCount - 1); i >= 0; --i) {
    if (present.test(static_cast<std::size_t>(i))) {
      index_ = i;
      return true;
    }
  }
  index_ = -1;
  return false;
}

// Scans the bits after the current one on each call, so it reflects packets added or deleted
// during the walk.
bool SeqPacketIterator::IsLast() const {
  if (!Valid()) return false;
  const auto& present = page_->PresenceSet();
  for (int i = index_ + 1; i < kPresenceBitCount; ++i) {
    if (present.test(static_cast<std::size_t>(i))) return false;
  }
  return true;
}

int SeqPacketIterator::Row() const {
  return Valid() ? IndexRow(index_) : -1;
}
int SeqPacketIterator::DesignationCode() const {
  return Valid() ? IndexCode(index_) : -1;
}

// Valid() checks only the index range. If the current packet has been deleted since the last step,
// Packet() yields blanks.
std::span<const std::uint8_t, kPacketDataSize> SeqPacketIterator::Bytes() const {
  if (!Valid()) return kBlankPacket;
  return page_->Packet(IndexRow(index_), IndexCode(index_));
}

}  // namespace pagora
