#include "access/configuration_items.h"

#include <array>

namespace pagora {
namespace {

constexpr std::uint32_t Flags(std::string_view letters) {
  std::uint32_t flags = 0;
  for (char c : letters) {
    switch (c) {
      case 'g':
        flags |= ItemEntry::kGroup;
        break;
      case 'r':
        flags |= ItemEntry::kReadOnly;
        break;
      case 'd':
        flags |= ItemEntry::kInstance;
        break;
      case 'p':
        flags |= ItemEntry::kHidden;
        break;
      case 'a':
        flags |= ItemEntry::kAddAllowed;
        break;
      case 'm':
        flags |= ItemEntry::kRemoveAllowed;
        break;
      default:  // 'i': an item, no flag
        break;
    }
  }
  return flags;
}

constexpr std::array<std::string_view, 2> kYesNo = {"YES", "NO"};
constexpr std::array<std::string_view, 2> kLanguages = {"English", "Danish"};
constexpr std::array<std::string_view, 3> kBackupMethods = {"Never", "On Changes", "Interval"};

constexpr std::string_view kRow0Description =
    "Format specification for row 0. The syntax is:\r\n"
    "\r\n"
    "  [<text> | <color> | <date> | <date name> | <time> | <page>]+\r\n"
    "\r\n"
    "  <color>     /r | /g | /y | /b | /m | /c | /w for color codes\r\n"
    "  <time>      %h | %hh | %m | %mm | %s | %ss hour, minute or second with or without "
    "padding zeros\r\n"
    "  <date>      %d | %dd | %g | %gg | %yy | %yyyy for day, month and year (2 or 4 digits)\r\n"
    "  <date name> %[n]+ | %[w]+ for name of month or weekday, repeats decides the width of the "
    "field\r\n"
    "  <page>      %ppp page number\r\n"
    "\r\n"
    "  Example:  \"/gORLEX/wP%ppp %www %nnn %d %hh:%mm:%ss\" for \" ORLEX 139 Wed Aug  7 "
    "17:34:23\"";

// clang-format off
const std::array<ItemEntry, 106> kItems = {{
    {0, 0, "", "Main", "", std::nullopt, {}, Flags("g")},
    {0, 1, "Main", "System Info", "General system information", std::nullopt, {}, Flags("g")},
    {0, 10, "Main", "Transmission Statistics", "Transmission statistics", std::nullopt, {}, Flags("g")},
    {0, 4, "Main", "Teletext", "Teletext attributes", std::nullopt, {}, Flags("g")},
    {0, 2, "Main", "Generator", "Generator control", std::nullopt, {}, Flags("g")},
    {0, 5, "Main", "Broadcast Service", "Broadcaster service configuration (Packet 8/30)", std::nullopt, {}, Flags("g")},
    {0, 6, "Main", "Repository", "Page repository configuration", std::nullopt, {}, Flags("g")},
    {0, 8, "Main", "Default Page Timing", "Timing for individual pages", std::nullopt, {}, Flags("ga")},
    {0, 13, "Main", "Connections", "Status for current connections", std::nullopt, {}, Flags("g")},
    {0, 17, "Main", "Users", "Users access administration", std::nullopt, {}, Flags("ga")},
    {0, 20, "Main", "RAP Services", "Raw Packet services", std::nullopt, {}, Flags("ga")},
    {4, 0, "Teletext", "Page Lines", "VBI lines used for page transmission", "7-22,320-335", {}, Flags("i")},
    {4, 1, "Teletext", "Framing Code", "Framing code for teletext packets", "39", {}, Flags("i")},
    {4, 2, "Teletext", "Row 0", kRow0Description, "P%ppp", {}, Flags("i")},
    {4, 3, "Teletext", "Language", "Language to use for displaying dates", "English", kLanguages, Flags("i")},
    {4, 4, "Teletext", "Interrupt Queue Size", "Size of queue for holding interrupted pages for transmission", "30", {}, Flags("i")},
    {7, 5, "Teletext", "Max Interrupt Pages", "Maximum percentage of page capacity available for interrupted pages", "80", {}, Flags("i")},
    {7, 6, "Teletext", "Max OOS Pages", "Maximum percentage of page capacity available for out-of-sequence pages", "80", {}, Flags("i")},
    {7, 7, "Teletext", "Row Adaptive Transmission", "Enable row adaptive transmission. Has only effect on pages with the row adaptive transmission attribute enabled", "YES", kYesNo, Flags("i")},
    {7, 8, "Teletext", "Serial Transmission", "Enable serial transmission. If not, parallel transmission will be used.", "YES", kYesNo, Flags("i")},
    {4, 11, "Teletext", "Subpage Count", "Subpage count for pages in carrousel", std::nullopt, {}, Flags("g")},
    {11, 11, "Subpage Count", "", "Number of subpages for pages in carrousel", "0", {}, Flags("rid")},
    {6, 0, "Repository", "Backup Method", "Method used for making a backup of the carrousel", "Interval", kBackupMethods, Flags("i")},
    {6, 1, "Repository", "Backup Interval", "Interval between making a disk backup of updated page in seconds. Only used if Backup Method is Interval", "60", {}, Flags("i")},
    {5, 0, "Broadcast Service", "Active", "", "YES", kYesNo, Flags("i")},
    {5, 1, "Broadcast Service", "Min Interval", "Minimum interval in milliseconds between transmission of service packets", "750", {}, Flags("i")},
    {5, 2, "Broadcast Service", "Max Interval", "Maximum interval in milliseconds between transmission of service packets", "1000", {}, Flags("i")},
    {5, 3, "Broadcast Service", "Network ID", "Unique identifier for broadcast service", "0", {}, Flags("i")},
    {5, 4, "Broadcast Service", "Status Display", "Name of broadcast service or status message", "ORLEX Teletext", {}, Flags("i")},
    {5, 5, "Broadcast Service", "Initial Page", "Number of initial page followed by an eventual initial subpage", "100", {}, Flags("i")},
    {5, 6, "Broadcast Service", "Half Hour Time Offset", "The offset, in half-hour units, between local time and UTC (negative offsets are West of Greenwich), or Auto: the time zone of the machine, summer time included", "Auto", {}, Flags("i")},
    {5, 7, "Broadcast Service", "SPL1", "1st Short Program Label", "0", {}, Flags("i")},
    {5, 8, "Broadcast Service", "SPL2", "2nd Short Program Label", "0", {}, Flags("i")},
    {2, 0, "Generator", "Enable Inserter", "State of teletext inserter hardware", "YES", kYesNo, Flags("i")},
    {2, 1, "Generator", "Internal Video", "Video signal is generated by the generator card, the extern signal is not use", "NO", kYesNo, Flags("i")},
    {2, 2, "Generator", "Generator Data Shaping", "Only relevant when external video inserter is used. Controls if data output of teletext generator is shaped", "YES", kYesNo, Flags("i")},
    {2, 3, "Generator", "Bypass Video", "VBI lines are passed through untouched. Teletext generation is disabled", "NO", kYesNo, Flags("i")},
    {2, 4, "Generator", "Color Bars", "The generator card should generate a color bar test picture if the internal video generator is enabled", "YES", kYesNo, Flags("i")},
    {2, 5, "Generator", "Auto Internal Video", "Automatically switch to the internal video generator if the generator card can't synchronize to the external video source. When the external video signal returns it will automatically be used again", "NO", kYesNo, Flags("i")},
    {2, 6, "Generator", "AUX Lines", "VBI lines where lines from the AUX video signal input are inserted", "", {}, Flags("i")},
    {2, 7, "Generator", "Blank Lines", "VBI lines that should be blanked by the generator", "", {}, Flags("i")},
    {2, 3, "Generator", "Generator Status", "Status information for generator", std::nullopt, {}, Flags("g")},
    {3, 0, "Generator Status", "In Sync", "The generator card is synchronised to the selected video source", std::nullopt, {}, Flags("ri")},
    {3, 1, "Generator Status", "Sync Lost", "The generator card has been out of synchronisation with the selected video source since last time this status information was requested", std::nullopt, {}, Flags("ri")},
    {3, 2, "Generator Status", "Buffer Underflow", "The generator card has not been supplied with sufficient data one or more times since last time this status information was requested. This can be caused by a low memory condition on the host computer or a too high load on the computer", std::nullopt, {}, Flags("ri")},
    {3, 3, "Generator Status", "Is Bypassing", "The generator card is bypassing the video signal. This happens if either the bypass switch on the card is switched off or the bypass software setting is enabled", std::nullopt, {}, Flags("ri")},
    {3, 4, "Generator Status", "Has External Sync", "The generator card is able to synchronised to the external video signal. If the internal video generator is being used this indicates that the external video source could be used instead", std::nullopt, {}, Flags("ri")},
    {3, 5, "Generator Status", "IRQ Count", "Total number of interrupts serviced since the driver was started on the host computer", std::nullopt, {}, Flags("ri")},
    {3, 6, "Generator Status", "Packet Count", "Total number of teletext packets inserted since the driver was started on the host computer", std::nullopt, {}, Flags("ri")},
    {3, 7, "Generator Status", "Missing Packet Count", "Total number of blank lines inserted (due to the driver being disabled or lack of teletext packets) since the driver was started on the host computer", std::nullopt, {}, Flags("ri")},
    {8, 9, "Default Page Timing", "", "Default page set timing for this page number. All pages written to this page number will default to this settings.If a page set with out any page set timing is in transmission using this page number, this settings will be impressed on the page set.", "", {}, Flags("gdm")},
    {9, 0, "", "Min Transmit Time", "The page is never re-transmitted before this amount of time has elapsed. The interval is specified in milliseconds. If not specified the page will at least be in each carrousel round", "10000", {}, Flags("i")},
    {9, 1, "", "Max Transmit Time", "The page is always (if possible) re-transmitted before this amount of time has elapsed. The interval is specified in milliseconds. If not specified the page will not be broadcasted more than one time in each carrousel round", "", {}, Flags("i")},
    {9, 2, "", "Default Min Subpage Time", "Default minimum subpage time for subpages in page set without minimum subpage timing. The interval is specified in milliseconds. If not specified subpages without minimum subpage timing will not be visible for more than on carrousel round", "10000", {}, Flags("i")},
    {9, 3, "", "Default Max Subpage Time", "Default maximum subpage time for subpages in page set without maximum subpage timing. The interval is specified in milliseconds. If not specified subpages without maximum subpage timing will at least be visible for one carrousel round", "", {}, Flags("i")},
    {10, 0, "Transmission Statistics", "Lines", "Lines (VBI lines) in use", std::nullopt, {}, Flags("ri")},
    {10, 1, "Transmission Statistics", "Total Packets", "Total count on packets transmitted since generator software was last started", std::nullopt, {}, Flags("ri")},
    {10, 2, "Transmission Statistics", "Average Packets", "Average of packets transmitted per second", std::nullopt, {}, Flags("ri")},
    {10, 3, "Transmission Statistics", "Blank Packets", "Total count on blank packets transmitted since software was last started", std::nullopt, {}, Flags("ri")},
    {10, 4, "Transmission Statistics", "Average Blank Packets", "Average on blank packets per second", std::nullopt, {}, Flags("ri")},
    {10, 5, "Transmission Statistics", "Page Packets", "Average on packets used for page transmission per second", std::nullopt, {}, Flags("ri")},
    {10, 6, "Transmission Statistics", "Unused Packets", "Average on unused packets per second", std::nullopt, {}, Flags("ri")},
    {10, 7, "Transmission Statistics", "Pages Transmitted", "Average on pages transmitted per second including interrupted and out-of-sequence pages", std::nullopt, {}, Flags("ri")},
    {10, 8, "Transmission Statistics", "Interrupted Pages", "Average on interrupted pages transmitted per second", std::nullopt, {}, Flags("ri")},
    {10, 9, "Transmission Statistics", "OOS Pages", "Average on out-of-sequence pages transmitted per second", std::nullopt, {}, Flags("ri")},
    {10, 10, "Transmission Statistics", "Packet 8/30/0", "Average on packet 8/30/0 (Broadcast Service Packets) transmitted per second", std::nullopt, {}, Flags("ri")},
    {10, 11, "Transmission Statistics", "Forced Packet 8/30/0", "Average on packet 8/30/0 (Broadcast Service Packets) that have been forced out per second using page transmission capacity instead of using spare capacity", std::nullopt, {}, Flags("ri")},
    {10, 19, "Transmission Statistics", "External Extended Packets Statistics", "Statistics for extended packets (RAP or Packet 31) transmission from external sources", std::nullopt, {}, Flags("g")},
    {19, 0, "External Extended Packets Statistics", "Total", "Total number of external extended packets transmitted since software was last started", std::nullopt, {}, Flags("ri")},
    {19, 1, "External Extended Packets Statistics", "Average", "Average of external extended packets transmitted per second", std::nullopt, {}, Flags("ri")},
    {19, 2, "External Extended Packets Statistics", "Total Shared Page Packets", "Number of external extended packets transmitted in the page VBI line interval since software was last started", std::nullopt, {}, Flags("ri")},
    {19, 3, "External Extended Packets Statistics", "Average Shared Page Packets", "Average on external extended packets transmitted in the page VBI line interval per second", std::nullopt, {}, Flags("ri")},
    {1, 0, "System Info", "Version", "Software version", std::nullopt, {}, Flags("ri")},
    {1, 1, "System Info", "Start Time", "Date and time for last restart of the system", std::nullopt, {}, Flags("ri")},
    {1, 2, "System Info", "Pages In Carrousel", "Total count on number of page sets in carrousel", std::nullopt, {}, Flags("ri")},
    {13, 15, "Connections", "", "Name for port in use", std::nullopt, {}, Flags("gd")},
    {15, 3, "", "Connect Time", "Seconds elapsed since the connection was made", std::nullopt, {}, Flags("ri")},
    {15, 4, "", "User", "Name of user logged on. '?' means nobody has logged on", std::nullopt, {}, Flags("ri")},
    {17, 18, "Users", "", "Access privileges for users.\r\nIf the user name is removed, users currently logged on using this user name will be logged off. If a network connection is used, the users will be disconnected", std::nullopt, {}, Flags("gdm")},
    {18, 0, "", "Password", "Password for user", std::nullopt, {}, Flags("ip")},
    {18, 1, "", "Can Write Pages", "The user can only insert or change this pages\nThe format is page numbers, with commas between them or a range of pages, with a hyphen between the starting and ending page.\r\nExample: 310-319,330,340-34f", "100-8FE", {}, Flags("i")},
    {18, 2, "", "Can Read Pages", "Pages which can be read by user", "100-8FE", {}, Flags("i")},
    {18, 3, "", "Can Delete Pages", "Pages which can be removed from the carrousel by user", "100-8FE", {}, Flags("i")},
    {18, 4, "", "Can Set Page Timing For", "Pages the user is allowed to change timing for.", "100-8FE", {}, Flags("i")},
    {18, 5, "", "Can Set Default Page Timing For", "Pages the user is allowed to change default timing for.", "100-8FE", {}, Flags("i")},
    {18, 6, "", "Can Read Configuration", "The user is allowed to read configuration items", "YES", kYesNo, Flags("i")},
    {18, 7, "", "Can Write Configuration", "The user is allowed to change configuration", "NO", kYesNo, Flags("i")},
    {18, 8, "", "Can Open RAP Services", "RAP services the user may open a session on, with commas between the service names; * means every service.\r\nExample: Data,Subtitles", "", {}, Flags("i")},
    {20, 21, "RAP Services", "", "Properties for RAP services", std::nullopt, {}, Flags("gdm")},
    {21, 0, "", "Share Page Lines", "Use some of the transmission capacity used for page transmission.", "NO", kYesNo, Flags("i")},
    {21, 1, "", "Lines", "Specific VBI-lines to used. Only lines not used for page transmission is allowed. If one or more of the specified lines are used by an other RAP service, it/they will be shared among this services. ", "", {}, Flags("i")},
    {21, 1000, "", "Max Buffer Size", "Max size of the buffer in packets of 42 bytes used to hold packets before transmission", "100", {}, Flags("i")},
    {21, 1001, "", "Mean Periode", "The time interval i seconds to mean over for calculating capacity use", "10", {}, Flags("i")},
    {21, 1002, "", "Max Packets", "Maximum number of packet that can be transmitted per second.", "9999", {}, Flags("i")},
    {21, 1003, "", "Min Packets", "Minimum number of packet that can be transmitted per second. If the current packet rate is below this value the Pagora will try to force transmission of new packets.", "0", {}, Flags("i")},
    {21, 2, "", "Avg Packets", "The average number of packet currently being transmittet by this service per second", std::nullopt, {}, Flags("ri")},
    {4, 22, "Teletext", "Subtitles", "Live subtitles from subtitling workstations (the NEWFOR links of the Communication section)", std::nullopt, {}, Flags("g")},
    {22, 23, "Subtitles", "", "Newfor link, named as in the Communication section", std::nullopt, {}, Flags("gd")},
    {23, 0, "", "Address", "Where the link listens for workstations (address:port), or its serial device and baud rate", std::nullopt, {}, Flags("ri")},
    {23, 1, "", "Pages", "Subtitle pages of the link: those of its logical channels, then any other page its workstations subtitle now", std::nullopt, {}, Flags("ri")},
    {23, 2, "", "Language", "Language of the link's subtitles (ISO 639-2 code)", std::nullopt, {}, Flags("ri")},
    {23, 3, "", "Workstations", "Number of workstations connected to the link", std::nullopt, {}, Flags("ri")},
    {23, 4, "", "On Air", "YES while a subtitle from the link is on display", std::nullopt, {}, Flags("ri")},
    {23, 5, "", "Subtitles Shown", "Number of subtitles the link put on air since the system was started", std::nullopt, {}, Flags("ri")},
    {23, 6, "", "Last Display", "Date and time of the last subtitle the link put on air; empty before the first", std::nullopt, {}, Flags("ri")},
    {23, 7, "", "NAKs", "Number of messages of the link refused (answered with NAK) since the system was started", std::nullopt, {}, Flags("ri")},
}};
// clang-format on

char LowerCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerCase(a[i]) != LowerCase(b[i])) return false;
  }
  return true;
}

std::string ItemEntry::TypeLetters() const {
  std::string letters;
  if ((flags & kReadOnly) != 0) letters += 'r';
  letters += (flags & kGroup) != 0 ? 'g' : 'i';
  if ((flags & kInstance) != 0) letters += 'd';
  if ((flags & kHidden) != 0) letters += 'p';
  if ((flags & kAddAllowed) != 0) letters += 'a';
  if ((flags & kRemoveAllowed) != 0) letters += 'm';
  return letters;
}

const ConfigurationItems& ConfigurationItems::Get() {
  static const ConfigurationItems items;
  return items;
}

std::span<const ItemEntry> ConfigurationItems::Entries() const {
  return kItems;
}

ConfigurationItems::ConfigurationItems() : children_(kItems.size()) {
  for (std::size_t g = 0; g < kItems.size(); ++g) {
    const ItemEntry& group = kItems[g];
    if (!group.IsGroup()) continue;
    for (std::size_t c = 0; c < kItems.size(); ++c) {
      if (c == g) continue;
      const ItemEntry& candidate = kItems[c];
      const bool child = (group.IsInstance() || candidate.IsInstance())
                             ? candidate.handler == group.item
                             : candidate.parent == group.name;
      if (child) children_[g].push_back(c);
    }
  }
}

bool ConfigurationItems::Search(std::size_t node, std::size_t parent,
                                std::span<const std::string> path, std::size_t p,
                                Found& found) const {
  const ItemEntry& entry = kItems[node];
  const bool by_instance = entry.IsInstance() && p != 0 && parent != kNoEntry &&
                           EqualsIgnoringCase(kItems[parent].name, path[p - 1]);
  const bool matches = EqualsIgnoringCase(entry.name, path[p]) || by_instance;
  found.chain.push_back(node);
  const bool instance_before = found.instance_in_chain.has_value();
  if (matches && entry.IsInstance() && !instance_before) {
    found.instance_in_chain = found.chain.size() - 1;
    found.instance_in_path = p;
  }
  if (matches && p + 1 == path.size()) {
    found.entry = node;
    return true;
  }
  const std::size_t next = matches ? p + 1 : p;
  for (std::size_t child : children_[node]) {
    if (Search(child, node, path, next, found)) return true;
  }
  found.chain.pop_back();
  if (!instance_before) found.instance_in_chain.reset();
  return false;
}

ConfigurationItems::Found ConfigurationItems::Find(std::span<const std::string> path) const {
  Found found;
  if (path.empty()) return found;
  Search(kRoot, kNoEntry, path, 0, found);
  return found;
}

std::string ConfigurationItems::SectionOf(const Found& found,
                                          std::span<const std::string> path) const {
  std::string section;
  // The root and the item itself are not part of the name.
  for (std::size_t i = 1; i + 1 < found.chain.size(); ++i) {
    if (!section.empty()) section += '.';
    if (found.instance_in_chain == i) {
      section += path[found.instance_in_path];
    } else {
      section += kItems[found.chain[i]].name;
    }
  }
  return section;
}

}  // namespace pagora
