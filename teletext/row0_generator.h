// Makes the 32-character header text of row 0 from an operator format ("P%ppp",
// "%hh:%mm:%ss", colour codes "/g" ...) and a language for month and weekday names.
// The format is compiled once into elements; each rendering rewrites only the elements
// whose input changed.
//
// Threads: the generator thread renders; a configuration change compiles a new format
// or language on the main thread. A short lock separates the two, and rendering never
// waits for it: while a compile holds it, Render hands out the previous text.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "teletext/date_time.h"
#include "teletext/ttx_packet.h"

namespace pagora {

class Row0Generator {
 public:
  using Text = std::array<char, kHeaderTextSize>;

  struct Language {
    std::string_view name;
    std::array<std::string_view, 12> months;   // January first
    std::array<std::string_view, 7> weekdays;  // Sunday first
  };
  // "English" first, then "Danish".
  static std::span<const Language> Languages();

  // The inputs of one rendering.
  struct Values {
    DateTime time;
    std::uint32_t page_number = 0;
  };

  class ElementBase {
   public:
    explicit ElementBase(int column) : column_(column) {}
    virtual ~ElementBase() = default;
    // Writes the element into text when its input differs between current and last
    // (always when force is set).
    virtual void Render(Text& text, const Values& current, const Values& last,
                        bool force) const = 0;
    int Column() const { return column_; }

   protected:
    // Writes s at the column, cut or blank-filled to width.
    void Put(Text& text, std::string_view s, int width) const;

    int column_;
  };

  class PageNumElement final : public ElementBase {
   public:
    using ElementBase::ElementBase;
    void Render(Text& text, const Values& current, const Values& last, bool force) const override;
  };

  class TimeDateElement final : public ElementBase {
   public:
    TimeDateElement(int column, DateTime::Field field, char fill)
        : ElementBase(column), field_(field), fill_(fill) {}
    void Render(Text& text, const Values& current, const Values& last, bool force) const override;

   private:
    DateTime::Field field_;
    char fill_;
  };

  class YearElement final : public ElementBase {
   public:
    YearElement(int column, int width) : ElementBase(column), width_(width) {}
    void Render(Text& text, const Values& current, const Values& last, bool force) const override;

   private:
    int width_;
  };

  class MonthNameElement final : public ElementBase {
   public:
    MonthNameElement(int column, int width, const std::array<std::string_view, 12>& names)
        : ElementBase(column), width_(width), names_(&names) {}
    void Render(Text& text, const Values& current, const Values& last, bool force) const override;

   private:
    int width_;
    const std::array<std::string_view, 12>* names_;
  };

  class WeekdayNameElement final : public ElementBase {
   public:
    WeekdayNameElement(int column, int width, const std::array<std::string_view, 7>& names)
        : ElementBase(column), width_(width), names_(&names) {}
    void Render(Text& text, const Values& current, const Values& last, bool force) const override;

   private:
    int width_;
    const std::array<std::string_view, 7>* names_;
  };

  static constexpr std::string_view kDefaultFormat = "P%ppp";

  // Compiles kDefaultFormat with the English names.
  Row0Generator();
  Row0Generator(const Row0Generator&) = delete;
  Row0Generator& operator=(const Row0Generator&) = delete;
  ~Row0Generator();

  // False when the compiled text would be longer than 32 characters; the format is then
  // emptied and the text becomes 32 blanks. `width`, when given, receives the number of
  // characters the format gives.
  bool SetFormat(std::string_view format, int* width = nullptr);
  // Case-insensitive table lookup; on success the format is compiled again with the
  // new names. False, and nothing changes, for an unknown name.
  bool SetLanguage(std::string_view name);
  std::string_view LanguageName() const;
  std::string Format() const;

  // Renders the header text for a page number at a (local) time and copies its 32
  // characters (without parity) to out. Generator thread; never allocates or waits.
  void Render(const DateTime& time, std::uint32_t page_number,
              std::span<std::uint8_t, kHeaderTextSize> out);
  // The same, returned as a value (tests, displays).
  Text Render(const DateTime& time, std::uint32_t page_number);

 private:
  bool CompileLocked(std::string_view format);
  int last_width_ = 0;  // characters the last compiled format gives

  mutable std::mutex mutex_;  // held by compiles; Render only tries it
  std::vector<std::unique_ptr<ElementBase>> elements_;
  Values last_;
  bool force_ = true;  // every element renders at the next call
  Text text_{};
  // The last text rendered, handed out when the lock is taken; atomic characters
  // because it is read without the lock.
  std::array<std::atomic<char>, kHeaderTextSize> published_{};
  std::string format_;
  const Language* language_;
};

}  // namespace pagora
